// The echo canceller on calls that sound like real ones: voices in several languages through loudspeakers
// and rooms, noise, music, drifting clocks, the user's own voice coming back. Each call is judged on its
// worst turn and on the other side's first turn, not on an average that a good stretch can carry.
#include "calls/CallCanceller.h"
#include "calls/CallScore.h"
#include "calls/Speech.h"
#include "calls/StockChains.h"
#include "calls/SyntheticCall.h"

#include <QMap>
#include <QTest>

#include <cmath>

using namespace brelta::testcalls;

namespace {

constexpr int kRate = 16000;
constexpr double kLongCallSeconds = 600;

// Per figure's name, how many dB the canceller reaches today where it falls short.
using Shortfalls = QMap<QString, double>;
const QStringList kFigures{QStringLiteral("far alone"),
                           QStringLiteral("far alone, worst turn"),
                           QStringLiteral("far alone, first turn"),
                           QStringLiteral("far alone, worst turn over the noise"),
                           QStringLiteral("user alone"),
                           QStringLiteral("user alone, worst turn"),
                           QStringLiteral("double talk, far end"),
                           QStringLiteral("double talk, user")};

// A figure and what it must reach; `shortToday` holds the figures the canceller misses today, by name.
struct Judge
{
    Shortfalls shortToday;

    void atLeast(const char *name, const std::optional<double> &value, double target)
    {
        if (value)
            meets(name, *value >= target, QStringLiteral("%1 dB down, wanted %2").arg(*value, 0, 'f', 1).arg(target));
    }
    void atMost(const char *name, const std::optional<double> &value, double target)
    {
        if (value)
            meets(name, *value <= target,
                  QStringLiteral("%1 dB, wanted at most %2").arg(*value, 0, 'f', 1).arg(target));
    }
    void within(const char *name, const std::optional<double> &value, double target)
    {
        if (value)
            meets(name, std::abs(*value) <= target,
                  QStringLiteral("%1 dB, wanted within %2").arg(*value, 0, 'f', 1).arg(target));
    }
    void meets(const char *name, bool met, const QString &figures)
    {
        const QString key = QLatin1String(name);
        const QString message = key + QStringLiteral(": ") + figures;
        if (shortToday.contains(key)) {
            const QString known =
                QStringLiteral("%1 is short today (%2 dB)").arg(key).arg(shortToday.value(key), 0, 'f', 1);
            QEXPECT_FAIL("", qPrintable(known), Continue);
        }
        QVERIFY2(met, qPrintable(message));
    }
};

} // namespace

class TestEchoCalls : public QObject
{
    Q_OBJECT

private:
    SpeechBank m_speech{kRate};

private Q_SLOTS:
    // A seed makes one call, whose microphone is the sum of its parts, with the echo as late and as loud
    // as the recipe says.
    void callsAreSeededAndKeepTheirParts()
    {
        CallRecipe recipe = *standardCall(QStringLiteral("Bluetooth output 400 ms"));
        recipe.seconds = 12;
        recipe.microphoneNoiseDbfs = -50;
        recipe.smallLoudspeaker = false; // its band would take some of the level the check below looks for
        const SyntheticCall call = makeCall(recipe, m_speech);
        QCOMPARE(makeCall(recipe, m_speech).microphone, call.microphone);
        CallRecipe other = recipe;
        other.seed += 1;
        QVERIFY(makeCall(other, m_speech).microphone != call.microphone);

        for (std::size_t i = 0; i < call.microphone.size(); i += 97)
            QCOMPARE_LE(
                std::abs(call.microphone[i] - (call.user[i] + call.farEcho[i] + call.otherEcho[i] + call.noise[i])),
                1e-6f);

        // The echo's lag behind the reference: the peak of their cross-correlation, 1 ms steps then samples.
        const auto correlation = [&call](std::size_t lag) {
            double sum = 0;
            for (std::size_t i = lag; i < call.farEcho.size(); i += 2)
                sum += double(call.farEcho[i]) * call.reference[i - lag];
            return std::abs(sum);
        };
        const auto peakIn = [&](std::size_t from, std::size_t to, std::size_t step) {
            std::size_t best = from;
            for (std::size_t lag = from; lag <= to; lag += step)
                if (correlation(lag) > correlation(best))
                    best = lag;
            return best;
        };
        const std::size_t coarse = peakIn(0, std::size_t(kRate * 0.6), std::size_t(kRate / 1000));
        const std::size_t lag = peakIn(coarse > 16 ? coarse - 16 : 0, coarse + 16, 1);
        QCOMPARE_LE(std::abs(double(lag) / kRate * 1000 - 401), 1.0); // the latency and the direct path's 1 ms
        const double echoDb = 10 * std::log10(energyOf(call.farEcho) / energyOf(call.reference));
        QVERIFY2(std::abs(echoDb - recipe.echoDb) < 3, qPrintable(QString::number(echoDb)));
    }

    // The measure itself, on one call: the microphone passed through untouched leaves all the echo, the
    // microphone without the echo leaves none of it, and blanking leaves none of the user.
    void measureTellsEchoFromUser()
    {
        CallRecipe recipe = *standardCall(QStringLiteral("microphone noise -45 dBFS"));
        recipe.seconds = 20;
        recipe.interruptShare = 1;
        const SyntheticCall call = makeCall(recipe, m_speech);

        const CallScore untouched = scoreCall(call, call.microphone);
        QVERIFY(untouched.farAlone && untouched.farFirstTurn && untouched.doubleTalkFarWorstTurn);
        // The echo stands above the microphone's noise as it came, and nothing of it is left without it.
        QVERIFY2(*untouched.farAloneWorstTurnOverNoise > 10, qPrintable(untouched.summary()));
        QVERIFY2(std::abs(*untouched.farAlone) < 0.5, qPrintable(untouched.summary()));
        QVERIFY2(*untouched.doubleTalkFarWorstTurn < 1, qPrintable(untouched.summary()));
        QVERIFY2(std::abs(*untouched.userAlone) < 0.2, qPrintable(untouched.summary()));

        std::vector<float> echoFree = call.user;
        for (std::size_t i = 0; i < echoFree.size(); ++i)
            echoFree[i] += call.noise[i];
        const CallScore ideal = scoreCall(call, echoFree);
        QVERIFY2(*ideal.farAlone > 60 && *ideal.farAloneWorstTurn > 60 && *ideal.doubleTalkFarWorstTurn > 60,
                 qPrintable(ideal.summary()));
        QVERIFY2(*ideal.farAloneWorstTurnOverNoise < -60, qPrintable(ideal.summary()));
        QVERIFY2(std::abs(*ideal.userAlone) < 0.1 && std::abs(*ideal.doubleTalkUserWorstTurn) < 0.1,
                 qPrintable(ideal.summary()));

        // Blanking the other side's turns whole keeps the far end out, and the user talking over it too.
        std::vector<float> blanked = call.microphone;
        for (const Stretch &turn : call.farTurns)
            std::fill(blanked.begin() + std::ptrdiff_t(turn.from), blanked.begin() + std::ptrdiff_t(turn.to), 0.0f);
        const CallScore gated = scoreCall(call, blanked);
        QVERIFY2(*gated.farAlone > 60 && *gated.doubleTalkFarWorstTurn > 60, qPrintable(gated.summary()));
        QVERIFY2(*gated.doubleTalkUserWorstTurn < -20, qPrintable(gated.summary()));

        // Halving the echo and keeping the user: 6 dB down, where a level comparison would see much less.
        std::vector<float> half = echoFree;
        for (std::size_t i = 0; i < half.size(); ++i)
            half[i] += 0.5f * (call.farEcho[i] + call.otherEcho[i]);
        const CallScore halved = scoreCall(call, half);
        QVERIFY2(std::abs(*halved.doubleTalkFarWorstTurn - 6.02) < 0.5, qPrintable(halved.summary()));
        QVERIFY2(std::abs(*halved.doubleTalkUserWorstTurn) < 0.5, qPrintable(halved.summary()));
    }

    void callsCome_data()
    {
        QTest::addColumn<QString>("call");
        // Per call, the figures today's canceller misses, and by how much.
        QTest::addColumn<Shortfalls>("shortToday");
        const QMap<QString, Shortfalls> shortToday{
            {"small loudspeaker, dry room, other voices", {{"double talk, far end", 13.8}}},
            {"room RT60 0.2 s with a direct path", {{"double talk, far end", 13.9}, {"double talk, user", -3.0}}},
            {"room RT60 0.4 s, reflections only", {{"double talk, far end", 17.7}}},
            {"room RT60 0.6 s, reflections only",
             {{"far alone", 34.5},
              {"far alone, worst turn", 29.4},
              {"far alone, first turn", 29.4},
              {"double talk, far end", 13.1},
              {"double talk, user", -24.2}}},
            {"room RT60 0.8 s with a direct path",
             {{"far alone", 31.7}, {"double talk, far end", 11.4}, {"double talk, user", -5.2}}},
            // With a noisy microphone what is left of the far end lies 14 dB under the microphone's own noise.
            {"microphone noise -45 dBFS", {{"far alone", 33.5}, {"double talk, far end", 17.7}}},
            {"microphone noise -35 dBFS",
             {{"far alone", 23.6}, {"far alone, worst turn", 22.0}, {"double talk, far end", 12.5}}},
            {"far-end noise -45 dBFS", {{"double talk, far end", 13.9}}},
            {"far-end noise -55 dBFS", {{"double talk, far end", 15.8}}},
            {"far-end noise -65 dBFS", {{"double talk, far end", 11.6}}},
            {"quiet far end -30 dBFS", {{"far alone", 36.6}, {"double talk, far end", 6.8}}},
            {"music on the output", {{"double talk, far end", 15.5}}},
            {"volume down 10 dB mid-call",
             {{"far alone", 31.7}, {"far alone, worst turn", 27.6}, {"double talk, far end", 8.0}}},
            {"volume up 10 dB mid-call", {{"far alone", 23.1}, {"far alone, worst turn", 15.5}}},
            {"clock drift +100 ppm",
             {{"far alone", 37.9}, {"far alone, worst turn", 25.8}, {"double talk, far end", 13.2}}},
            {"clock drift -100 ppm",
             {{"far alone", 38.5},
              {"far alone, worst turn", 28.1},
              {"far alone, first turn", 28.1},
              {"double talk, far end", 15.8}}},
            {"Bluetooth output 250 ms", {{"double talk, far end", 11.9}}},
            {"Bluetooth output 400 ms", {{"double talk, far end", 11.8}, {"double talk, user", -4.5}}},
            {"user opens and talks over the far end", {{"double talk, far end", 4.7}, {"double talk, user", -5.6}}},
            {"10-minute call", {{"double talk, far end", 18.8}}},
            {"30-minute call", {{"double talk, far end", 12.1}}},
        };
        for (const QString &name : shortToday.keys())
            if (!standardCall(name))
                qFatal("no call is called \"%s\"", qPrintable(name));
        // Calls longer than ten minutes run on their own (test_echocalls_long, label echocalls_long).
        const bool longCalls = qEnvironmentVariableIsSet("BRELTA_LONG_CALLS");
        for (const CallRecipe &recipe : standardCalls())
            if (longCalls == (recipe.seconds > kLongCallSeconds))
                QTest::newRow(qPrintable(recipe.name)) << recipe.name << shortToday.value(recipe.name);
    }

    void callsCome()
    {
        QFETCH(QString, call);
        QFETCH(Shortfalls, shortToday);
        for (const QString &name : shortToday.keys())
            QVERIFY2(kFigures.contains(name), qPrintable(QStringLiteral("no figure is called \"%1\"").arg(name)));
        const SyntheticCall made = makeCall(*standardCall(call), m_speech);
        const std::vector<float> output = cancelCall(made);
        QCOMPARE(output.size(), made.microphone.size());
        const CallScore score = scoreCall(made, output);
        qInfo("%s (%.0f s; %s): %s", qPrintable(call), made.seconds(), qPrintable(made.voices),
              qPrintable(score.summary()));
        // The libraries' own chains on the same call, for the log: what ours is read against.
        const int rate = made.recipe.sampleRate;
        qInfo("  webrtc-audio-processing, full chain: %s",
              qPrintable(scoreCall(made, webrtcFullChain(made.reference, made.microphone, rate)).summary()));
        qInfo("  speexdsp canceller + preprocessor: %s",
              qPrintable(scoreCall(made, speexChain(made.reference, made.microphone, rate)).summary()));

        // Every call has the user alone and both talking; every call whose output reaches the microphone
        // has the other side alone, from its first turn on.
        QVERIFY(score.userAlone && score.userAloneWorstTurn);
        QVERIFY(score.doubleTalkUserWorstTurn);
        if (made.recipe.room)
            QVERIFY(score.farAlone && score.farAloneWorstTurn && score.farFirstTurn && score.doubleTalkFarWorstTurn);

        Judge judge{shortToday};
        judge.atLeast("far alone", score.farAlone, 40);
        judge.atLeast("far alone, worst turn", score.farAloneWorstTurn, 30);
        judge.atLeast("far alone, first turn", score.farFirstTurn, 30);
        judge.atMost("far alone, worst turn over the noise", score.farAloneWorstTurnOverNoise, 0);
        judge.within("user alone", score.userAlone, 1);
        judge.within("user alone, worst turn", score.userAloneWorstTurn, 1);
        judge.atLeast("double talk, far end", score.doubleTalkFarWorstTurn, 20);
        judge.within("double talk, user", score.doubleTalkUserWorstTurn, 3);
    }
};

QTEST_GUILESS_MAIN(TestEchoCalls)
#include "tst_echocalls.moc"
