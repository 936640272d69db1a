/*
 * Checks how a lead is read back from JSON: wholeNumber takes a double only when it is
 * non-negative and below 2^63, so it fits a qint64, and LeadAudio::fromJson rejects a line whose
 * time field is pushed past that range. The second test first reads the unaltered line, then
 * corrupts a single field and reads it again.
 */
#include "recording/web/StartLead.h"

#include <QJsonArray>
#include <QTest>

using namespace brelta::recording;

// What the recorder's process reads of a lead that the program handed over: a line that could have been
// damaged on its way, never trusted.
class TestLeadAudio : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void numbersInRangeOnly_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("a time") << 1.7e12 << true;
        QTest::newRow("zero") << 0.0 << true;
        // This is 2^63 − 1024, the last double before 2^63. It still fits a qint64, and the
        // comparison below shows it comes back unchanged.
        QTest::newRow("the largest double below 2^63") << 9223372036854774784.0 << true;
        // 2^63 is one more than the largest qint64, so it must be refused rather than wrapped or
        // clamped.
        QTest::newRow("2^63") << 9223372036854775808.0 << false;
        QTest::newRow("1e19") << 1e19 << false;
        QTest::newRow("1e300") << 1e300 << false;
        QTest::newRow("negative") << -1.0 << false;
    }

    void numbersInRangeOnly()
    {
        QFETCH(double, value);
        QFETCH(bool, accepted);
        const std::optional<qint64> read = wholeNumber(QJsonValue(value));
        QCOMPARE(read.has_value(), accepted);
        if (accepted)
            QCOMPARE(double(*read), value);
    }

    // A start time of 2^63 or more cannot be a time: the lead is refused as unreadable, not read as some
    // other time.
    void aLeadWhoseTimesAreOutOfRangeIsRefused_data()
    {
        QTest::addColumn<QString>("field");
        QTest::newRow("the microphone's start") << QStringLiteral("microphoneStartMs");
        QTest::newRow("the samples before the seam") << QStringLiteral("timedSamples");
        QTest::newRow("a reference block's date") << QStringLiteral("at");
    }

    void aLeadWhoseTimesAreOutOfRangeIsRefused()
    {
        QFETCH(QString, field);
        LeadAudio lead;
        lead.microphoneStartMs = 1700000000000;
        lead.microphone = QByteArray(960, '\1');
        lead.timedSamples = 240;
        lead.reference.push_back({1700000000010, std::vector<float>(160, 0.25f), true});
        QJsonObject line = lead.toJson();
        QString error;
        // Reading the intact line first shows that only the damaged field makes the second read
        // fail.
        const LeadAudio intact = LeadAudio::fromJson(line, &error);
        QCOMPARE(error, QString());
        QCOMPARE(intact.microphoneStartMs, lead.microphoneStartMs);
        QCOMPARE(intact.reference.size(), std::size_t(1));

        // "at" sits inside each reference block. Since Qt's JSON types are values, the block and
        // array are edited as copies and written back into the line.
        if (field == QLatin1String("at")) {
            QJsonArray blocks = line.value(QStringLiteral("reference")).toArray();
            QJsonObject block = blocks.at(0).toObject();
            block.insert(field, 1e19);
            blocks.replace(0, block);
            line.insert(QStringLiteral("reference"), blocks);
        } else {
            line.insert(field, 1e19);
        }
        const LeadAudio damaged = LeadAudio::fromJson(line, &error);
        QVERIFY2(!error.isEmpty(), qPrintable(field));
        // A refused lead is also left empty, not half filled.
        QVERIFY(damaged.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestLeadAudio)

#include "tst_leadaudio.moc"
