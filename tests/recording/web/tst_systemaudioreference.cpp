#include "recording/web/SystemAudioReference.h"

#include "testsupport/AudioFixtures.h"
#include "testsupport/CheckedWait.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTest>
#include <QThread>

#include <cmath>
#include <memory>
#include <vector>

using namespace brelta::recording;
using namespace brelta::testsupport;

// The echo reference's own capture, against the test's private sound server.
class TestSystemAudioReference : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void capturesTheDefaultOutputsMonitor()
    {
        SystemAudioReference reference({});
        const auto started = awaitTask(reference.start(), std::chrono::seconds(10));
        QVERIFY(started.finished);
        QVERIFY(started.value.value_or(false));
        QCOMPARE(reference.sourceName(), QStringLiteral("speakers.monitor"));
        QVERIFY(!sourceOutputIndex(QStringLiteral("Echo reference")).isEmpty());
        reference.stop();
        QTRY_VERIFY_WITH_TIMEOUT(sourceOutputIndex(QStringLiteral("Echo reference")).isEmpty(), 5000);
    }

    // The blocks are dated by when they played, not by when this thread got round to them: a thread busy
    // for a while (a page loading) would otherwise date a whole stretch of the reference at once, late, and
    // put the far end out of the echo canceller's reach.
    void blocksKeepTheirTimeBehindABusyThread()
    {
        SystemAudioReference reference({});
        std::vector<qint64> ends;
        QObject::connect(&reference, &SystemAudioReference::blockReady, &reference,
                         [&ends](const brelta::platform::PcmBuffer &, qint64 endMs) { ends.push_back(endMs); });
        const auto started = awaitTask(reference.start(), std::chrono::seconds(10));
        QVERIFY(started.value.value_or(false));
        QTRY_VERIFY_WITH_TIMEOUT(!ends.empty(), 5000);
        const std::size_t before = ends.size();
        const qint64 busyFrom = QDateTime::currentMSecsSinceEpoch();
        QThread::msleep(600); // the blocks of these 600 ms queue up meanwhile
        QTRY_VERIFY_WITH_TIMEOUT(ends.size() >= before + 10, 5000);
        reference.stop();
        // The blocks of the busy span are spread over it, 50 ms apart as they played (the dating is refined by a
        // few milliseconds as more reads come), with the first of them well before its end.
        const qint64 spread = ends[before + 9] - ends[before];
        QVERIFY2(std::abs(spread - 450) <= 30,
                 qPrintable(QStringLiteral("ten blocks dated over %1 ms instead of 450").arg(spread)));
        QVERIFY2(ends[before] < busyFrom + 300,
                 qPrintable(QStringLiteral("the first block after the busy span is dated %1 ms into it")
                                .arg(ends[before] - busyFrom)));
    }

    // A recording can end (or its recorder go) while the reference is still opening a capture, as it does
    // after every switch of output: the opening is abandoned at once and leaves no stream on the server.
    void endingWhileACaptureOpensAbandonsIt_data()
    {
        QTest::addColumn<bool>("destroy");
        QTest::newRow("stopped") << false;
        QTest::newRow("destroyed") << true;
    }

    void endingWhileACaptureOpensAbandonsIt()
    {
        QFETCH(bool, destroy);
        auto reference = std::make_unique<SystemAudioReference>(SystemAudioReference::Options{});
        QCoro::Task<bool> starting = reference->start(); // suspended while the server answers
        if (destroy)
            reference.reset();
        else
            reference->stop();
        const auto started = awaitTask(std::move(starting), std::chrono::seconds(2));
        QVERIFY2(started.finished, "the abandoned start still waits for the server");
        QVERIFY(started.value.has_value());
        QCOMPARE(*started.value, false);
        if (reference)
            QVERIFY(!reference->isCapturing());
        // Give a start that was not really abandoned the time to open its stream.
        QTest::qWait(500);
        QCOMPARE(sourceOutputIndex(QStringLiteral("Echo reference")), QString());
    }
};

QTEST_GUILESS_MAIN(TestSystemAudioReference)

#include "tst_systemaudioreference.moc"
