#include "platform/audio/EchoCanceller.h"

#include "CallVoices.h"

#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <ctime>
#include <limits>
#include <random>

using namespace brelta::platform;
using brelta::testsupport::CallVoices;
using brelta::testsupport::takeAll;

namespace {

constexpr int kRate = 16000;

struct Span
{
    std::size_t from = 0;
    std::size_t to = 0; // exclusive
};

double energy(const std::vector<float> &samples, Span span)
{
    double sum = 0;
    for (std::size_t i = span.from; i < std::min(span.to, samples.size()); ++i)
        sum += double(samples[i]) * samples[i];
    return sum;
}

// 10 log10 of the energy ratio over the spans; +infinity when `denominator` is silent there.
double ratioDb(const std::vector<float> &numerator, const std::vector<float> &denominator,
               const std::vector<Span> &spans)
{
    double top = 0;
    double bottom = 0;
    for (const Span &span : spans) {
        top += energy(numerator, span);
        bottom += energy(denominator, span);
    }
    if (bottom <= 0)
        return std::numeric_limits<double>::infinity();
    return 10 * std::log10((top + 1e-20) / bottom);
}

// What a fuzzer would feed: stretches of anything a broken capture or a hostile file could hold, one kind at
// a time for a random number of frames, so that the canceller has time to learn from some and be misled by
// the next.
class ArbitraryStream
{
public:
    explicit ArbitraryStream(std::mt19937 &random) : m_random(random) {}

    std::vector<float> frame()
    {
        if (m_left-- <= 0) {
            m_kind = int(m_random() % 7);
            m_left = 1 + int(m_random() % 300);
            m_amplitude = m_random() % 2 ? 1.0f : level();
            m_hz = 20.0f + 7980.0f * level();
        }
        std::vector<float> frame(kFrame, 0.0f);
        for (float &sample : frame) {
            ++m_at;
            switch (m_kind) {
            case 0: // silence
                break;
            case 1: // noise up to full scale
                sample = m_amplitude * (2 * level() - 1);
                break;
            case 2: // a tone
                sample = m_amplitude * std::sin(6.2831853f * m_hz * float(m_at) / kRate);
                break;
            case 3: // a square wave on the rails
                sample = (m_at / (1 + int(m_hz) % 40)) % 2 ? 1.0f : -1.0f;
                break;
            case 4: // samples no capture should give
                sample = m_random() % 3 == 0 ? std::numeric_limits<float>::quiet_NaN() : (2 * level() - 1) * 1e6f;
                break;
            case 5: // clicks
                sample = m_random() % 50 == 0 ? 2 * level() - 1 : 0.0f;
                break;
            default: // a loud hum with a quiet one
                sample = m_amplitude
                         * (0.9f * std::sin(6.2831853f * 150 * float(m_at) / kRate)
                            + 0.1f * std::sin(6.2831853f * m_hz * float(m_at) / kRate));
                break;
            }
        }
        return frame;
    }

    static constexpr std::size_t kFrame = kRate / 100;

private:
    float level() { return std::uniform_real_distribution<float>(0.0f, 1.0f)(m_random); }

    std::mt19937 &m_random;
    int m_kind = 0;
    int m_left = 0;
    int m_at = 0;
    float m_amplitude = 0;
    float m_hz = 0;
};

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

std::size_t samplesFor(double seconds)
{
    return std::size_t(std::lround(seconds * kRate));
}

// A call as the microphone hears it: the other side's voice from the speakers, leaking into the microphone
// late and quieter, and the user speaking in turns with it and once over it.
struct Scene
{
    std::vector<float> reference; // what the speakers played
    std::vector<float> user;      // the user alone
    std::vector<float> microphone;
    std::vector<Span> farOnly; // after the first second
    std::vector<Span> userOnly;
    std::vector<Span> doubleTalk;
};

void place(std::vector<float> &track, const std::vector<float> &clip, std::size_t at, float gain = 1.0f)
{
    if (track.size() < at + clip.size())
        track.resize(at + clip.size(), 0.0f);
    for (std::size_t i = 0; i < clip.size(); ++i)
        track[at + i] += clip[i] * gain;
}

} // namespace

class TestEchoCanceller : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    CallVoices m_voices;

    // The echo trails the reference by `echoDelayMs` (negative: the microphone's timeline runs early and the
    // echo leads), at `echoGain`.
    Scene makeScene(int echoDelayMs, float echoGain) const
    {
        Scene scene;
        const std::size_t far1At = samplesFor(0.3);
        const std::size_t user1At = far1At + m_voices.far1.size() + samplesFor(0.8);
        const std::size_t far2At = user1At + m_voices.user1.size() + samplesFor(0.8);
        const std::size_t user2At = far2At + samplesFor(1.0);
        place(scene.reference, m_voices.far1, far1At);
        place(scene.reference, m_voices.far2, far2At);
        place(scene.user, m_voices.user1, user1At);
        place(scene.user, m_voices.user2, user2At);
        const std::size_t total = std::max(scene.reference.size(), scene.user.size()) + samplesFor(1.0);
        scene.reference.resize(total, 0.0f);
        scene.user.resize(total, 0.0f);

        scene.microphone = scene.user;
        const std::ptrdiff_t delay =
            std::ptrdiff_t(samplesFor(std::abs(echoDelayMs) / 1000.0)) * (echoDelayMs < 0 ? -1 : 1);
        for (std::size_t i = 0; i < total; ++i) {
            const std::ptrdiff_t source = std::ptrdiff_t(i) - delay;
            if (source >= 0 && source < std::ptrdiff_t(total))
                scene.microphone[i] += scene.reference[std::size_t(source)] * echoGain;
        }

        // Spans on the microphone's timeline, kept clear of each other's echo by a margin.
        const std::size_t margin = samplesFor(0.2);
        const auto echoOf = [&](std::size_t at, std::size_t length) {
            return Span{std::size_t(std::ptrdiff_t(at) + delay), std::size_t(std::ptrdiff_t(at + length) + delay)};
        };
        const Span echo1 = echoOf(far1At, m_voices.far1.size());
        const Span echo2 = echoOf(far2At, m_voices.far2.size());
        const Span user2{user2At, user2At + m_voices.user2.size()};
        scene.farOnly = {Span{std::max(echo1.from, samplesFor(1.0)), echo1.to}, Span{echo2.from, user2.from - margin}};
        if (echo2.to > user2.to + margin)
            scene.farOnly.push_back(Span{user2.to + margin, echo2.to});
        scene.userOnly = {Span{user1At, user1At + m_voices.user1.size()}};
        scene.doubleTalk = {Span{user2.from, std::min(user2.to, echo2.to)}};
        return scene;
    }

    static std::vector<float> cancel(const Scene &scene, EchoCanceller &canceller, std::size_t piece)
    {
        std::vector<float> output;
        for (std::size_t at = 0; at < scene.microphone.size(); at += piece) {
            const std::size_t length = std::min(piece, scene.microphone.size() - at);
            canceller.addReference(std::span(scene.reference).subspan(at, length));
            canceller.addMicrophone(std::span(scene.microphone).subspan(at, length));
            const std::vector<float> ready = canceller.takeOutput();
            output.insert(output.end(), ready.begin(), ready.end());
        }
        const std::vector<float> rest = canceller.finish();
        output.insert(output.end(), rest.begin(), rest.end());
        return output;
    }

private Q_SLOTS:
    void initTestCase() { QCOMPARE(m_voices.make(m_dir.path(), kRate), QString()); }

    void removesTheOtherSideAndKeepsTheUser_data()
    {
        QTest::addColumn<int>("echoDelayMs");
        QTest::addColumn<double>("echoGain");
        QTest::newRow("50 ms late at -6 dB") << 50 << 0.5;
        QTest::newRow("150 ms late at -6 dB") << 150 << 0.5;
        QTest::newRow("400 ms late at -12 dB") << 400 << 0.25;
        // The two captures' dates may miss by a few milliseconds either way.
        QTest::newRow("echo 5 ms ahead of the reference") << -5 << 0.5;
    }

    void removesTheOtherSideAndKeepsTheUser()
    {
        QFETCH(int, echoDelayMs);
        QFETCH(double, echoGain);
        const Scene scene = makeScene(echoDelayMs, float(echoGain));
        EchoCanceller canceller;
        const std::vector<float> output = cancel(scene, canceller, 4800);
        QCOMPARE(output.size(), scene.microphone.size());

        const double farRemoved = -ratioDb(output, scene.microphone, scene.farOnly);
        const double userChange = ratioDb(output, scene.microphone, scene.userOnly);
        const double doubleTalkUser = ratioDb(output, scene.user, scene.doubleTalk);
        const auto statistics = canceller.statistics();
        qInfo("far end removed %.1f dB, user-only %+.2f dB, user in double talk %+.1f dB, echo found at %.1f ms",
              farRemoved, userChange, doubleTalkUser, statistics.echoDelayMs.value_or(-1));
        QVERIFY2(farRemoved >= 40, qPrintable(QString::number(farRemoved)));
        QVERIFY2(std::abs(userChange) <= 1.0, qPrintable(QString::number(userChange)));
        // Talking over the other side, the user stays in the recording.
        QVERIFY2(doubleTalkUser > -12, qPrintable(QString::number(doubleTalkUser)));
        QVERIFY(statistics.echoDelayMs);
        QVERIFY2(std::abs(*statistics.echoDelayMs - echoDelayMs) <= 2.0,
                 qPrintable(QString::number(*statistics.echoDelayMs)));
        QVERIFY(statistics.converged);
    }

    // In headphones, the output carries the user's own voice after the microphone heard it: a headset's
    // sidetone, or the other side playing the user back. That is not an echo of the output, and the user stays.
    void theMicrophonesOwnSoundPlayedBackIsNoEcho_data()
    {
        QTest::addColumn<int>("laterMs");
        QTest::addColumn<double>("gain");
        QTest::newRow("a headset's sidetone, 20 ms later at -6 dB") << 20 << 0.5;
        QTest::newRow("the other side playing the user back 300 ms later at -10 dB") << 300 << 0.32;
        QTest::newRow("played back 240 ms later") << 240 << 0.32;
    }

    void theMicrophonesOwnSoundPlayedBackIsNoEcho()
    {
        QFETCH(int, laterMs);
        QFETCH(double, gain);
        Scene scene = makeScene(0, 0.0f);
        const std::size_t later = samplesFor(laterMs / 1000.0);
        for (std::size_t i = later; i < scene.reference.size(); ++i)
            scene.reference[i] += float(gain) * scene.user[i - later];
        EchoCanceller canceller;
        const std::vector<float> output = cancel(scene, canceller, 1600);
        const double userChange = ratioDb(output, scene.user, scene.userOnly);
        const double doubleTalkUser = ratioDb(output, scene.user, scene.doubleTalk);
        qInfo("user-only %+.2f dB, user in double talk %+.2f dB", userChange, doubleTalkUser);
        QVERIFY2(std::abs(userChange) <= 1.0, qPrintable(QString::number(userChange)));
        QVERIFY2(std::abs(doubleTalkUser) <= 1.0, qPrintable(QString::number(doubleTalkUser)));
        QVERIFY(!canceller.statistics().echoDelayMs);
    }

    void outputDoesNotDependOnHowTheStreamsAreCut()
    {
        const Scene scene = makeScene(50, 0.5f);
        EchoCanceller whole;
        EchoCanceller pieces;
        const std::vector<float> once = cancel(scene, whole, scene.microphone.size());
        const std::vector<float> cut = cancel(scene, pieces, 777);
        QCOMPARE(cut.size(), once.size());
        QVERIFY(cut == once);
    }

    void followsTheEchoAcrossABreak()
    {
        // A recording resumed after a pause: the streams restart 200 ms further apart than before.
        const Scene before = makeScene(50, 0.5f);
        const Scene after = makeScene(250, 0.5f);
        EchoCanceller canceller;
        canceller.addReference(before.reference);
        canceller.addMicrophone(before.microphone);
        std::vector<float> output = canceller.takeOutput();
        canceller.markBreak();
        canceller.addReference(after.reference);
        canceller.addMicrophone(after.microphone);
        const std::vector<float> rest = canceller.finish();
        output.insert(output.end(), rest.begin(), rest.end());

        const std::size_t offset = before.microphone.size();
        const std::vector<float> secondHalf(output.begin() + std::ptrdiff_t(offset), output.end());
        const double farRemoved = -ratioDb(secondHalf, after.microphone, after.farOnly);
        const double userChange = ratioDb(secondHalf, after.microphone, after.userOnly);
        QVERIFY2(farRemoved >= 40, qPrintable(QString::number(farRemoved)));
        QVERIFY2(std::abs(userChange) <= 1.0, qPrintable(QString::number(userChange)));
        QVERIFY(canceller.statistics().echoDelayMs);
        QVERIFY2(std::abs(*canceller.statistics().echoDelayMs - 250) <= 2.0,
                 qPrintable(QString::number(*canceller.statistics().echoDelayMs)));
    }

    void withoutReferenceSoundTheMicrophonePassesUnchanged()
    {
        const Scene scene = makeScene(50, 0.5f);
        EchoCanceller canceller;
        canceller.addMicrophone(scene.user);
        canceller.addReferenceSilence(std::int64_t(scene.user.size()) / 2); // the rest is missing at the end
        std::vector<float> output = canceller.takeOutput();
        const std::vector<float> rest = canceller.finish();
        output.insert(output.end(), rest.begin(), rest.end());
        QCOMPARE(output.size(), scene.user.size());
        const Span all{0, scene.user.size()};
        QVERIFY(std::abs(ratioDb(output, scene.user, {all})) < 0.5);
        QCOMPARE(canceller.statistics().blankedFrames, std::int64_t(0));
        QVERIFY(!canceller.statistics().echoDelayMs);
    }

    void referenceLaggingBehindHoldsTheOutputBack()
    {
        EchoCanceller canceller;
        const std::vector<float> second(std::size_t(kRate), 0.0f);
        for (int i = 0; i < 4; ++i)
            canceller.addMicrophone(second);
        // Nothing is known of what played while the microphone heard these seconds.
        QVERIFY(canceller.takeOutput().empty());
        for (int i = 0; i < 4; ++i)
            canceller.addReference(second);
        // The frames are decided with the window after them in view: the last seconds wait for what follows.
        const std::size_t ready = canceller.takeOutput().size();
        QVERIFY2(ready >= second.size() && ready < 4 * second.size(), qPrintable(QString::number(ready)));
        canceller.endReference();
        QCOMPARE(ready + canceller.finish().size(), 4 * second.size());
    }

    void badSamplesCountAsSilence()
    {
        EchoCanceller canceller;
        std::vector<float> microphone(std::size_t(kRate / 2), 0.1f);
        microphone[10] = std::numeric_limits<float>::quiet_NaN();
        microphone[20] = std::numeric_limits<float>::infinity();
        microphone[30] = 1e9f;
        canceller.addMicrophone(microphone);
        canceller.addReference(microphone);
        std::vector<float> output = canceller.takeOutput();
        const std::vector<float> rest = canceller.finish();
        output.insert(output.end(), rest.begin(), rest.end());
        QCOMPARE(output.size(), microphone.size());
        for (const float sample : output)
            QVERIFY(std::isfinite(sample) && std::abs(sample) <= 1.0f);
        QVERIFY_THROWS_EXCEPTION(std::logic_error, canceller.addMicrophone(microphone));
    }

    // Arbitrary pairs of frames, cut into arbitrary pieces, with breaks, gaps and stalls among them: whatever
    // comes in, what comes out is as long, finite and within full scale, and each piece costs bounded work.
    void arbitraryInputStaysWithinFullScale_data()
    {
        QTest::addColumn<unsigned>("seed");
        for (unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u})
            QTest::addRow("seed %u", seed) << seed;
    }

    void arbitraryInputStaysWithinFullScale()
    {
        QFETCH(unsigned, seed);
        std::mt19937 random(seed);
        ArbitraryStream far(random);
        ArbitraryStream own(random);
        EchoCanceller canceller;
        std::vector<float> reference;
        // The microphone hears the reference 40 ms late, at a gain that changes now and then, over its own.
        std::vector<float> echoLine(ArbitraryStream::kFrame * 4, 0.0f);
        float echoGain = 0;
        std::size_t fed = 0;
        std::size_t putOut = 0;
        double worstPieceCpu = 0;
        float bad = 0;
        const auto check = [&putOut, &bad](const std::vector<float> &samples) {
            for (const float sample : samples) {
                if (!std::isfinite(sample) || std::abs(sample) > 1.0f) {
                    bad = sample;
                    return false;
                }
            }
            putOut += samples.size();
            return true;
        };
        for (int frame = 0; frame < 3000; ++frame) {
            const std::vector<float> played = far.frame();
            std::vector<float> microphone = own.frame();
            if (random() % 200 == 0)
                echoGain = std::uniform_real_distribution<float>(0.0f, 3.0f)(random);
            for (std::size_t i = 0; i < played.size(); ++i) {
                const float echo = echoLine[i];
                if (std::isfinite(echo) && std::isfinite(microphone[i]))
                    microphone[i] = std::clamp(microphone[i] + echoGain * echo, -1.0f, 1.0f);
            }
            echoLine.erase(echoLine.begin(), echoLine.begin() + std::ptrdiff_t(played.size()));
            echoLine.insert(echoLine.end(), played.begin(), played.end());
            reference.insert(reference.end(), played.begin(), played.end());
            fed += microphone.size();
            canceller.addMicrophone(microphone);
            switch (random() % 300) {
            case 0:
                canceller.markBreak();
                break;
            case 1:
                canceller.addReferenceGap(std::int64_t(random() % 4000));
                break;
            case 2:
                canceller.markMicrophoneStall(canceller.microphoneSamples(), std::int64_t(random() % 2000));
                break;
            default:
                break;
            }
            // The reference arrives in pieces of its own size, the microphone in frames.
            if (random() % 4 == 0 || reference.size() > 8000) {
                canceller.addReference(reference);
                reference.clear();
            }
            const double before = threadCpuSeconds();
            const std::vector<float> ready = canceller.takeOutput();
            worstPieceCpu = std::max(worstPieceCpu, threadCpuSeconds() - before);
            QVERIFY2(check(ready), qPrintable(QStringLiteral("a sample of %1").arg(bad)));
        }
        QVERIFY2(check(canceller.finish()), qPrintable(QStringLiteral("a sample of %1").arg(bad)));
        QCOMPARE(putOut, fed);
        // Today a piece takes about a millisecond; a second of the thread's own time is far beyond anything a
        // busy machine adds and still catches a loop that runs away.
        QVERIFY2(worstPieceCpu < 1.0, qPrintable(QString::number(worstPieceCpu)));
    }

    void unsupportedSettingsAreRefused_data()
    {
        QTest::addColumn<int>("sampleRate");
        QTest::addColumn<int>("maxLagMs");
        QTest::addColumn<int>("maxLeadMs");
        QTest::newRow("44100 Hz") << 44100 << 1000 << 0;
        QTest::newRow("no rate") << 0 << 1000 << 0;
        QTest::newRow("negative lag") << 16000 << -1 << 0;
        QTest::newRow("a lag of a minute") << 16000 << 60000 << 0;
        // What leads the output by half a second is the user's voice coming back, never an echo.
        QTest::newRow("a lead of half a second") << 16000 << 1000 << 500;
        // Both streams come from one sound server: its dates never put an echo 50 ms ahead of what played.
        QTest::newRow("a lead of 50 ms") << 16000 << 1000 << 50;
    }

    void unsupportedSettingsAreRefused()
    {
        QFETCH(int, sampleRate);
        QFETCH(int, maxLagMs);
        QFETCH(int, maxLeadMs);
        EchoCancellerOptions options;
        options.sampleRate = sampleRate;
        options.maxEchoLag = std::chrono::milliseconds(maxLagMs);
        options.maxEchoLead = std::chrono::milliseconds(maxLeadMs);
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, EchoCanceller{options});
    }

    void gate_data()
    {
        QTest::addColumn<int>("convergedBefore"); // echo-only frames with 24 dB removed, in a row, first
        QTest::addColumn<double>("microphoneDbfs");
        QTest::addColumn<double>("cancelledDbfs");
        QTest::addColumn<double>("referenceDbfs");
        QTest::addColumn<bool>("kept");
        // The echo sits 6 dB below the reference: the converging frames teach the gate as much.
        QTest::newRow("no reference sound, not converged") << 0 << -20.0 << -20.0 << -70.0 << true;
        QTest::newRow("reference sound before convergence") << 0 << -20.0 << -21.0 << -20.0 << false;
        QTest::newRow("49 frames are not enough") << 49 << -20.0 << -21.0 << -20.0 << false;
        QTest::newRow("converged, user over the other side") << 50 << -18.0 << -22.0 << -20.0 << true;
        QTest::newRow("converged, exactly 12 dB down") << 50 << -18.0 << -30.0 << -20.0 << true;
        QTest::newRow("converged, echo well removed") << 50 << -26.0 << -50.0 << -20.0 << false;
        QTest::newRow("converged, echo poorly removed") << 50 << -26.0 << -34.0 << -20.0 << false;
        QTest::newRow("converged, output far louder than the microphone") << 50 << -90.0 << -45.0 << -20.0 << false;
        QTest::newRow("converged, no reference sound") << 50 << -20.0 << -60.0 << -70.0 << true;
    }

    void gate()
    {
        QFETCH(int, convergedBefore);
        QFETCH(double, microphoneDbfs);
        QFETCH(double, cancelledDbfs);
        QFETCH(double, referenceDbfs);
        QFETCH(bool, kept);
        EchoGate gate;
        // Echo alone is blanked before convergence and after it.
        for (int i = 0; i < convergedBefore; ++i)
            QCOMPARE(gate.update({-26, -50, -20, -20}), EchoGate::Decision::Blank);
        QCOMPARE(gate.hasConverged(), convergedBefore >= 50);
        QCOMPARE(gate.update({microphoneDbfs, cancelledDbfs, referenceDbfs, referenceDbfs}) == EchoGate::Decision::Keep,
                 kept);
    }

    void couplingFollowsTheEvidence_data()
    {
        // Steps: "c+"/"c-" a correlation over reference sound found the echo or not; "h+<n>" n frames in which
        // the expected echo was heard, "h-<n>" n in which it was missing, "q<n>" n in which it would be too
        // quiet to hear; "r" the streams slipped.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<int>("state");
        const int unknown = int(EchoCoupling::State::Unknown);
        const int coupled = int(EchoCoupling::State::Coupled);
        const int uncoupled = int(EchoCoupling::State::Uncoupled);
        QTest::newRow("nothing known yet") << QStringList{} << unknown;
        QTest::newRow("a peak couples") << QStringList{"c+"} << coupled;
        QTest::newRow("no peak over reference sound: headphones") << QStringList{"c-"} << uncoupled;
        QTest::newRow("a peak after none couples again") << QStringList{"c-", "c+"} << coupled;
        QTest::newRow("one miss keeps the coupling") << QStringList{"c+", "c-"} << coupled;
        QTest::newRow("two misses drop a peak never heard") << QStringList{"c+", "c-", "c-"} << uncoupled;
        QTest::newRow("misses keep an echo that was heard") << QStringList{"c+", "h+1", "c-", "c-", "c-"} << coupled;
        QTest::newRow("49 frames without the echo keep it") << QStringList{"c+", "h+1", "h-49"} << coupled;
        // The echo missing where it is expected may only have moved: the correlation decides.
        QTest::newRow("50 frames without the echo wait for the correlation")
            << QStringList{"c+", "h+1", "h-50"} << coupled;
        QTest::newRow("50 frames without the echo and no peak: headphones on")
            << QStringList{"c+", "h+1", "h-50", "c-"} << uncoupled;
        QTest::newRow("50 frames without the echo and a peak: it moved")
            << QStringList{"c+", "h+1", "h-50", "c+", "c-"} << coupled;
        QTest::newRow("an echo heard again starts the count over")
            << QStringList{"c+", "h-49", "h+1", "h-49"} << coupled;
        QTest::newRow("an echo too quiet to hear says nothing") << QStringList{"c+", "h+1", "q200"} << coupled;
        QTest::newRow("slipped streams know nothing") << QStringList{"c+", "r"} << unknown;
    }

    void couplingFollowsTheEvidence()
    {
        QFETCH(QStringList, steps);
        QFETCH(int, state);
        EchoCoupling coupling;
        for (const QString &step : steps) {
            if (step == QLatin1String("c+") || step == QLatin1String("c-"))
                coupling.correlated(step == QLatin1String("c+"));
            else if (step == QLatin1String("r"))
                coupling.reset();
            for (int i = 0; step.startsWith(QLatin1Char('h')) && i < step.mid(2).toInt(); ++i)
                coupling.heard(-20, step[1] == QLatin1Char('+') ? -21 : -40);
            for (int i = 0; step.startsWith(QLatin1Char('q')) && i < step.mid(1).toInt(); ++i)
                coupling.heard(-60, -120);
        }
        QCOMPARE(int(coupling.state()), state);
    }

    void gateCountsOnlyFramesInARowThatHeldEcho()
    {
        EchoGate gate;
        // Quiet frames show nothing about the canceller, however much it took away, and break no run.
        for (int i = 0; i < 49; ++i)
            gate.update({-30, -55, -20, -20});
        for (int i = 0; i < 100; ++i)
            gate.update({-70, -100, -20, -20});
        QVERIFY(!gate.hasConverged());
        // A loud frame with little removed starts the count over.
        gate.update({-30, -35, -20, -20});
        for (int i = 0; i < 49; ++i)
            gate.update({-30, -55, -20, -20});
        QVERIFY(!gate.hasConverged());
        gate.update({-30, -55, -20, -20});
        QVERIFY(gate.hasConverged());
        QVERIFY(gate.echoGainDb());
        QCOMPARE(qRound(*gate.echoGainDb()), -10);
        gate.restartConvergence();
        QVERIFY(!gate.hasConverged());
        QVERIFY(gate.echoGainDb()); // what the echo's level is survives a restart, not a reset
        gate.reset();
        QVERIFY(!gate.echoGainDb());
    }

    // A noisy microphone caps what the canceller can be seen to remove: taking the echo down to the noise
    // shows it as well as 20 dB would, and frames of noise alone show nothing.
    void gateConvergesDownToTheMicrophonesNoise()
    {
        EchoGate gate;
        for (int i = 0; i < 100; ++i)
            gate.update({.microphone = -38, .cancelled = -38.5, .reference = -20, .microphoneNoise = -38});
        QVERIFY(!gate.hasConverged());
        for (int i = 0; i < 50; ++i)
            gate.update({.microphone = -26, .cancelled = -37, .reference = -20, .microphoneNoise = -38});
        QVERIFY(gate.hasConverged());
        // Without the noise known, the same frames show too little.
        EchoGate unaware;
        for (int i = 0; i < 100; ++i)
            unaware.update({.microphone = -26, .cancelled = -37, .reference = -20});
        QVERIFY(!unaware.hasConverged());
    }
};

QTEST_GUILESS_MAIN(TestEchoCanceller)
#include "tst_echocanceller.moc"
