// The other side's words, not only its level: an offline recogniser listens to what the echo canceller left
// of a call, at a speaking level whatever the residual's, and the far end's words must be gone from its turns
// alone and nearly gone where both talk, while the user's words stay. Calls whose far end speaks English (the
// recogniser's language); the user's words are judged where the user speaks it too.
#include "calls/CallCanceller.h"
#include "calls/Speech.h"
#include "calls/SyntheticCall.h"
#include "calls/WordRecogniser.h"
#include "calls/WordScore.h"

#include <QMap>
#include <QTest>

using namespace brelta::testcalls;

namespace {

constexpr int kRate = 16000;

// Per judgement's name, where the canceller falls short today: the far end's words that get through, or the
// user's kept, of those the recogniser hears in the far end's echo or the user's voice ("2 of 13").
using Shortfalls = QMap<QString, QString>;
const QStringList kJudgements{QStringLiteral("far alone"), QStringLiteral("double talk, far end"),
                              QStringLiteral("user")};

QString textOf(const WordTally &tally)
{
    return QStringLiteral("%1 of %2 words").arg(tally.heard).arg(tally.of);
}

// A judgement and whether it holds; `shortToday` holds those the canceller misses today, by name.
struct Judge
{
    Shortfalls shortToday;

    void meets(const char *name, bool met, const WordTally &tally, const QString &wanted)
    {
        const QString key = QLatin1String(name);
        if (shortToday.contains(key)) {
            const QString known = QStringLiteral("%1 is short today (%2 words)").arg(key, shortToday.value(key));
            QEXPECT_FAIL("", qPrintable(known), Continue);
        }
        QVERIFY2(met, qPrintable(QStringLiteral("%1: %2, wanted %3").arg(key, textOf(tally), wanted)));
    }
};

// Half of a tally's words or more heard again: the recogniser found the words where they were.
bool mostOf(const WordTally &tally)
{
    return tally.of > 0 && 2 * tally.heard >= tally.of;
}

} // namespace

class TestEchoWords : public QObject
{
    Q_OBJECT

private:
    SpeechBank m_speech{kRate};
    std::optional<WordRecogniser> m_recogniser;

private Q_SLOTS:
    void initTestCase() { m_recogniser.emplace(kRate); }

    // Calls the canceller is measured on by level too (test_echocalls), each hard in its own way.
    void callsKeepNoFarWords_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<bool>("userSpeaksEnglish");
        // Per call, where today's canceller falls short, with its figure.
        QTest::addColumn<Shortfalls>("shortToday");
        QTest::newRow("dry room") << QStringLiteral("small loudspeaker, dry room, other voices") << true
                                  << Shortfalls{{"double talk, far end", "3 of 12"}};
        QTest::newRow("reverberant room")
            << QStringLiteral("room RT60 0.4 s, reflections only") << false << Shortfalls{};
        QTest::newRow("far-end noise") << QStringLiteral("far-end noise -55 dBFS") << true << Shortfalls{};
        QTest::newRow("double talk, the far end going on after it")
            << QStringLiteral("the far end's turn right after double talk") << false
            << Shortfalls{{"double talk, far end", "2 of 8"}};
    }

    void callsKeepNoFarWords()
    {
        QFETCH(QString, call);
        QFETCH(bool, userSpeaksEnglish);
        QFETCH(Shortfalls, shortToday);
        for (const QString &name : shortToday.keys())
            QVERIFY2(kJudgements.contains(name), qPrintable(QStringLiteral("no judgement is called \"%1\"").arg(name)));
        const SyntheticCall made = makeCall(*standardCall(call), m_speech);
        const WordScore score = scoreWords(made, cancelCall(made), *m_recogniser);
        qInfo("%s (%.0f s; %s): %s", qPrintable(call), made.seconds(), qPrintable(made.voices),
              qPrintable(score.summary()));
        QVERIFY(score.far);
        QCOMPARE(score.user.has_value(), userSpeaksEnglish);
        // The far end's words are there to be heard: the microphone gives most of them where the far end
        // talks alone, and some where the user talks over it.
        QVERIFY2(mostOf(score.far->aloneMicrophone) && score.far->doubleTalkMicrophone.heard > 0,
                 qPrintable(score.summary()));

        Judge judge{shortToday};
        judge.meets("far alone", score.far->alone.heard == 0, score.far->alone, QStringLiteral("none"));
        // Where both talk, a word or two in ten that the microphone gives.
        const int allowed = score.far->doubleTalkMicrophone.heard / 10;
        judge.meets("double talk, far end", score.far->doubleTalk.heard <= allowed, score.far->doubleTalk,
                    QStringLiteral("at most %1").arg(allowed));
        if (score.user)
            judge.meets("user", score.user->heard * 10 >= score.user->of * 9, *score.user,
                        QStringLiteral("nine in ten or more"));
    }
};

QTEST_GUILESS_MAIN(TestEchoWords)
#include "tst_echowords.moc"
