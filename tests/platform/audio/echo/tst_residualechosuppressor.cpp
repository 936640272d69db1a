#include "platform/audio/echo/ResidualEchoSuppressor.h"

#include "EchoTestSignals.h"

#include <QTest>

#include <cmath>
#include <numbers>

using namespace brelta::platform::echo;
using brelta::platform::echo::testing::noise;

namespace {

constexpr int kRate = 16000;
constexpr int kFrame = 160;
using Trust = ResidualEchoSuppressor::Trust;

std::vector<float> tone(std::size_t length, double hz, float amplitude)
{
    std::vector<float> samples(length);
    for (std::size_t n = 0; n < length; ++n)
        samples[n] = amplitude * float(std::sin(2 * std::numbers::pi * hz * double(n) / kRate));
    return samples;
}

std::vector<float> sum(const std::vector<float> &a, const std::vector<float> &b, float bGain = 1.0f)
{
    std::vector<float> result(a.size());
    for (std::size_t n = 0; n < a.size(); ++n)
        result[n] = a[n] + bGain * b[n];
    return result;
}

// Frame by frame through the suppressor from `fromFrame` on; the output lined up with the input again (it comes
// out one frame late).
struct Run
{
    ResidualEchoSuppressor suppressor{kFrame};
    std::vector<float> output;

    void frames(const std::vector<float> &microphone, const std::vector<float> &linear,
                const std::vector<float> &reference, const ResidualEchoSuppressor::Frame &flags)
    {
        output.assign(microphone.size(), 0.0f);
        for (std::size_t from = 0; from + kFrame <= microphone.size(); from += kFrame) {
            ResidualEchoSuppressor::Frame frame = flags;
            frame.microphone = std::span(microphone).subspan(from, kFrame);
            frame.linear = std::span(linear).subspan(from, kFrame);
            frame.reference = std::span(reference).subspan(from, kFrame);
            const std::span<const float> late = suppressor.update(frame);
            if (from >= kFrame)
                std::copy(late.begin(), late.end(), output.begin() + std::ptrdiff_t(from - kFrame));
        }
    }
};

// The energy of `signal`'s part along `part` over [from, to), against `part`'s own: how much of it is left.
double keptDb(const std::vector<float> &signal, const std::vector<float> &part, std::size_t from, std::size_t to)
{
    double along = 0;
    double own = 0;
    for (std::size_t n = from; n < to; ++n) {
        along += double(signal[n]) * part[n];
        own += double(part[n]) * part[n];
    }
    return 20 * std::log10(std::max(std::abs(along) / own, 1e-9));
}

double energyDb(const std::vector<float> &samples, std::size_t from, std::size_t to)
{
    double energy = 0;
    for (std::size_t n = from; n < to; ++n)
        energy += double(samples[n]) * samples[n];
    return 10 * std::log10(std::max(energy, 1e-20));
}

} // namespace

class TestResidualEchoSuppressor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // After frames of echo alone show what the linear stages leave (here a fortieth of the echo), the far end
    // alone loses what is left of it, while a user talking over it, far louder than that, comes through as it
    // went in.
    void takesOutWhatTheLinearStagesLeaveAndKeepsTheUser()
    {
        const std::size_t learn = 200 * kFrame;
        const std::size_t length = 400 * kFrame;
        const std::vector<float> reference = noise(length, 1, 0.2f);
        std::vector<float> echo(reference);
        for (float &sample : echo)
            sample *= 0.5f;
        const std::vector<float> user = noise(length, 2, 0.05f);
        const std::vector<float> residual = sum(std::vector<float>(length, 0.0f), echo, 0.025f);

        Run run;
        run.frames(echo, residual, reference, {.echoAlone = true, .trust = Trust::Linear});
        QVERIFY(run.suppressor.learnt());
        const double before = energyDb(residual, learn, length);
        const double after = energyDb(run.output, learn, length);
        QVERIFY2(before - after >= 40, qPrintable(QStringLiteral("%1 dB down").arg(before - after)));

        // The same suppressor goes on with the user talking over the far end.
        const std::vector<float> microphone = sum(echo, user);
        const std::vector<float> linear = sum(residual, user);
        ResidualEchoSuppressor::Frame talking{.trust = Trust::Linear, .userMayTalk = true};
        std::vector<float> output(length, 0.0f);
        for (std::size_t from = 0; from + kFrame <= length; from += kFrame) {
            talking.microphone = std::span(microphone).subspan(from, kFrame);
            talking.linear = std::span(linear).subspan(from, kFrame);
            talking.reference = std::span(reference).subspan(from, kFrame);
            const std::span<const float> late = run.suppressor.update(talking);
            if (from >= kFrame)
                std::copy(late.begin(), late.end(), output.begin() + std::ptrdiff_t(from - kFrame));
        }
        const double userKept = keptDb(output, user, learn, length - kFrame);
        QVERIFY2(std::abs(userKept) < 0.5, qPrintable(QStringLiteral("user %1 dB").arg(userKept)));
    }

    // Where nothing vouches for the linear stages (here they removed nothing, and nothing was learnt), the bands
    // the reference fills go and the user's voice beside them stays.
    void withoutTrustTakesOutTheBandsTheReferenceFills()
    {
        const std::size_t length = 100 * kFrame;
        const std::vector<float> reference = tone(length, 500, 0.3f);
        std::vector<float> echo(reference);
        for (float &sample : echo)
            sample *= 0.5f;
        const std::vector<float> user = tone(length, 3000, 0.05f);
        const std::vector<float> microphone = sum(echo, user);

        Run run;
        run.frames(microphone, microphone, reference, {.trust = Trust::EchoPath});
        const std::size_t from = 10 * kFrame;
        const std::size_t to = length - kFrame;
        const double echoKept = keptDb(run.output, echo, from, to);
        const double userKept = keptDb(run.output, user, from, to);
        QVERIFY2(echoKept < -40, qPrintable(QStringLiteral("echo %1 dB").arg(echoKept)));
        QVERIFY2(std::abs(userKept) < 1, qPrintable(QStringLiteral("user %1 dB").arg(userKept)));
    }

    // The far end's steady noise alone plays while the user starts to talk softly, and the first frames are taken
    // for echo alone (the canceller took the noise's echo out): what the linear stages left there is the user,
    // far above any echo that noise could make, and is not learnt as echo. When the far end talks again over the
    // user, the user comes through within 1 dB.
    void aUserTakenForEchoAloneIsNotLearntAsEcho()
    {
        const std::size_t learn = 200 * kFrame;
        const std::size_t misjudged = learn + 20 * kFrame;
        const std::size_t farTalksAgain = misjudged + 30 * kFrame;
        const std::size_t length = farTalksAgain + 100 * kFrame;
        std::vector<float> reference = noise(length, 6, 0.2f);
        const std::vector<float> farNoise = noise(length, 7, 0.002f);
        std::copy(farNoise.begin() + std::ptrdiff_t(learn), farNoise.begin() + std::ptrdiff_t(farTalksAgain),
                  reference.begin() + std::ptrdiff_t(learn));
        std::vector<float> echo(reference);
        for (float &sample : echo)
            sample *= 0.5f;
        std::vector<float> user = noise(length, 8, 0.01f);
        std::fill(user.begin(), user.begin() + std::ptrdiff_t(learn), 0.0f);
        const std::vector<float> residual = sum(std::vector<float>(length, 0.0f), echo, 0.025f);
        const std::vector<float> microphone = sum(echo, user);
        const std::vector<float> linear = sum(residual, user);

        ResidualEchoSuppressor suppressor{kFrame};
        std::vector<float> output(length, 0.0f);
        for (std::size_t from = 0; from + kFrame <= length; from += kFrame) {
            const bool userHeard = from >= misjudged;
            const ResidualEchoSuppressor::Frame frame{.microphone = std::span(microphone).subspan(from, kFrame),
                                                      .linear = std::span(linear).subspan(from, kFrame),
                                                      .reference = std::span(reference).subspan(from, kFrame),
                                                      .echoAlone = !userHeard,
                                                      .trust = Trust::Linear,
                                                      .userMayTalk = userHeard};
            const std::span<const float> late = suppressor.update(frame);
            if (from >= kFrame)
                std::copy(late.begin(), late.end(), output.begin() + std::ptrdiff_t(from - kFrame));
        }
        const double userKept = keptDb(output, user, farTalksAgain, length - kFrame);
        QVERIFY2(std::abs(userKept) < 1, qPrintable(QStringLiteral("user %1 dB").arg(userKept)));
    }

    // Nothing to take out: each frame comes out one frame late as it went in, whatever the reference holds.
    void passesWhereThereIsNoEcho_data()
    {
        QTest::addColumn<int>("trust");
        QTest::newRow("nothing reaches the microphone") << int(Trust::NoEcho);
        QTest::newRow("nothing plays") << int(Trust::EchoPath);
    }

    void passesWhereThereIsNoEcho()
    {
        QFETCH(int, trust);
        const std::size_t length = 50 * kFrame;
        const std::vector<float> microphone = noise(length, 3, 0.1f);
        const std::vector<float> reference =
            Trust(trust) == Trust::NoEcho ? noise(length, 4, 0.3f) : std::vector<float>(length, 0.0f);
        Run run;
        run.frames(microphone, microphone, reference, {.trust = Trust(trust)});
        for (std::size_t n = kFrame; n < length - kFrame; ++n)
            QVERIFY2(std::abs(run.output[n] - microphone[n]) < 1e-4f, qPrintable(QString::number(n)));
    }

    // A path that changed: what was learnt goes.
    void resetForgetsWhatWasLearnt()
    {
        const std::size_t length = 60 * kFrame;
        const std::vector<float> reference = noise(length, 5, 0.2f);
        Run run;
        run.frames(reference, reference, reference, {.echoAlone = true, .trust = Trust::Linear});
        QVERIFY(run.suppressor.learnt());
        run.suppressor.reset();
        QVERIFY(!run.suppressor.learnt());
    }
};

QTEST_GUILESS_MAIN(TestResidualEchoSuppressor)
#include "tst_residualechosuppressor.moc"
