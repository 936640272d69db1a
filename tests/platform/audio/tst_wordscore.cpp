// The word check itself (calls/WordScore), on one short call with outputs made up from its parts: words, not
// levels, decide whether the far end is heard, and a user blanked is a user lost.
#include "calls/Speech.h"
#include "calls/SyntheticCall.h"
#include "calls/WordRecogniser.h"
#include "calls/WordScore.h"

#include <QTest>

#include <cmath>

using namespace brelta::testcalls;

namespace {

constexpr int kRate = 16000;

// Half of a tally's words or more heard again: the recogniser found the words where they were.
bool mostOf(const WordTally &tally)
{
    return tally.of > 0 && 2 * tally.heard >= tally.of;
}

} // namespace

class TestWordScore : public QObject
{
    Q_OBJECT

private:
    SpeechBank m_speech{kRate};
    std::optional<WordRecogniser> m_recogniser;

    SyntheticCall shortCall(std::optional<double> microphoneNoiseDbfs = std::nullopt)
    {
        CallRecipe recipe = *standardCall(QStringLiteral("small loudspeaker, dry room, other voices"));
        recipe.seconds = 20;
        recipe.interruptShare = 1;
        recipe.microphoneNoiseDbfs = microphoneNoiseDbfs;
        return makeCall(recipe, m_speech);
    }

private Q_SLOTS:
    void initTestCase() { m_recogniser.emplace(kRate); }

    void wordsDecide_data()
    {
        // The echo left in the output against what the microphone heard of it; none: taken out.
        QTest::addColumn<std::optional<double>>("echoDb");
        QTest::addColumn<std::optional<double>>("microphoneNoiseDbfs");
        QTest::addColumn<bool>("farHeard");
        // Whether the user's words must all be there: not where the whole echo lies over them.
        QTest::addColumn<bool>("userClear");
        using Db = std::optional<double>;
        QTest::newRow("the microphone as it came") << Db(0) << Db() << true << false;
        QTest::newRow("the echo taken out") << Db() << Db() << false << true;
        // A recogniser, like a listener who turns the volume up, understands a residual 40 dB down...
        QTest::newRow("the echo 40 dB down") << Db(-40) << Db() << true << true;
        // ...until it sinks under the microphone's own noise.
        QTest::newRow("the echo 40 dB down, under the microphone's noise") << Db(-40) << Db(-45) << false << true;
    }

    void wordsDecide()
    {
        QFETCH(std::optional<double>, echoDb);
        QFETCH(std::optional<double>, microphoneNoiseDbfs);
        QFETCH(bool, farHeard);
        QFETCH(bool, userClear);
        const SyntheticCall call = shortCall(microphoneNoiseDbfs);
        std::vector<float> output(call.microphone.size(), 0.0f);
        const float echoGain = echoDb ? float(std::pow(10.0, *echoDb / 20)) : 0.0f;
        for (std::size_t i = 0; i < output.size(); ++i)
            output[i] = call.user[i] + call.noise[i] + echoGain * (call.farEcho[i] + call.otherEcho[i]);

        const WordScore score = scoreWords(call, output, *m_recogniser);
        qInfo("%s", qPrintable(score.summary()));
        QVERIFY(score.far && score.user);
        // The far end's words are there to be heard: the microphone gives most of them, with the user in it
        // or fitted out.
        QVERIFY2(mostOf(score.far->aloneMicrophone) && mostOf(score.far->doubleTalkMicrophone),
                 qPrintable(score.summary()));
        if (farHeard) {
            QVERIFY2(mostOf(score.far->alone) && mostOf(score.far->doubleTalk), qPrintable(score.summary()));
        } else {
            QCOMPARE(score.far->alone.heard, 0);
            QCOMPARE(score.far->doubleTalk.heard, 0);
        }
        QVERIFY2(score.user->of > 0, qPrintable(score.summary()));
        if (userClear)
            QVERIFY2(score.user->heard * 10 >= score.user->of * 9, qPrintable(score.summary()));
    }

    // What was heard before does not change what is heard now: every stretch is heard on its own.
    void sameSoundSameWords()
    {
        const SyntheticCall call = shortCall(-45);
        const auto part = [](const std::vector<float> &track, double from, double seconds) {
            return std::span(track).subspan(std::size_t(from * kRate), std::size_t(seconds * kRate));
        };
        const auto text = [](const std::vector<HeardWord> &words) {
            QStringList said;
            for (const HeardWord &word : words)
                said << QStringLiteral("%1@%2").arg(word.word).arg(word.from, 0, 'f', 2);
            return said.join(QLatin1Char(' '));
        };
        const QString first = text(m_recogniser->listen(part(call.microphone, 2, 6), 2));
        QVERIFY(!first.isEmpty());
        for (const std::vector<float> *between : {&call.noise, &call.farEcho, &call.user}) {
            m_recogniser->listen(part(*between, 8, 10), 8);
            QCOMPARE(text(m_recogniser->listen(part(call.microphone, 2, 6), 2)), first);
        }
    }

    void blankedUserIsLost()
    {
        const SyntheticCall call = shortCall();
        const WordScore blanked = scoreWords(call, std::vector<float>(call.microphone.size(), 0.0f), *m_recogniser);
        QVERIFY(blanked.far && blanked.user);
        QVERIFY2(blanked.user->of > 0, qPrintable(blanked.summary()));
        QCOMPARE(blanked.user->heard, 0);
        QCOMPARE(blanked.far->alone.heard, 0);
    }

    // Only English is listened for: a call whose sides speak other languages has no words checked.
    void otherLanguagesAreNotChecked()
    {
        CallRecipe recipe = *standardCall(QStringLiteral("room RT60 0.6 s, reflections only")); // French, Italian
        recipe.seconds = 5;
        const SyntheticCall call = makeCall(recipe, m_speech);
        const WordScore score = scoreWords(call, call.microphone, *m_recogniser);
        QVERIFY2(!score.far && !score.user, qPrintable(score.summary()));
    }
};

QTEST_GUILESS_MAIN(TestWordScore)
#include "tst_wordscore.moc"
