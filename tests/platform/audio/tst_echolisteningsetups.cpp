#include "platform/audio/EchoCanceller.h"

#include "CallVoices.h"

#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <numbers>
#include <optional>
#include <random>

using namespace brelta::platform;
using brelta::testsupport::CallVoices;
using brelta::testsupport::takeAll;

// The ways a user listens to a call, each through the echo canceller on files: what the microphone picks up
// of the other side depends on them, and the recording must hold the user and nothing of the other side in
// every one.
namespace {

constexpr int kRate = 16000;
constexpr double kEchoDelay = 0.05;

struct Span
{
    double from = 0; // seconds on the microphone's timeline
    double to = 0;
};

std::size_t at(double seconds)
{
    return std::size_t(std::max(0.0, std::round(seconds * kRate)));
}

float gainOf(double decibels)
{
    return float(std::pow(10.0, decibels / 20));
}

double energy(const std::vector<float> &samples, const std::vector<Span> &spans)
{
    double sum = 0;
    for (const Span &span : spans)
        for (std::size_t i = at(span.from); i < std::min(at(span.to), samples.size()); ++i)
            sum += double(samples[i]) * samples[i];
    return sum;
}

double decibels(double numerator, double denominator)
{
    return 10 * std::log10(std::max(numerator, 1e-20) / std::max(denominator, 1e-20));
}

// How a listener hears the call.
struct Setup
{
    std::optional<double> leakDb;    // the far end in the microphone against the speakers; none: headphones
    double userDb = 0;               // the user's voice against the fixture's
    std::optional<double> musicDbfs; // a quiet chord under the far end, all along
    double pauseSeconds = 0.8;       // between the far end's first turn, the user's and the far end's second
    bool headphonesMidCall = false;  // the leak stops after the user's first turn
    bool outputSwitched = false;     // the reference capture restarts in the far end's first turn, 2 s lost
    bool longDoubleTalk = false;     // the user talks over the far end's whole second turn
    // From a moment on: the leak (the volume turned up) and how much later (or, negative, earlier) the echo
    // comes (the captures slipped, as the sound server's do under load, by about one of its 23 ms blocks).
    std::optional<double> leakLaterDb;
    double echoLaterMs = 0;
    enum class Moment { MidFirstTurn, EarlyInFirstTurn, LateInFirstTurn, NearTheEndOfFirstTurn, UsersTurn, DoubleTalk };
    Moment changesAt = Moment::MidFirstTurn;
    // At that moment the microphone's capture stalls, as a browser's does under load, and fills one block of
    // 23.25 ms with silence: all it hears after comes that much later. The canceller is told where.
    bool microphoneStalls = false;
    bool room = false; // the echo comes back from the room's walls too, up to 70 ms later
    // A reverberant room with no direct path: the echo is the room's diffuse tail alone, decaying by 60 dB over
    // so many seconds (RT60), with `leakDb` its whole energy.
    double diffuseRt60 = 0;
    // Added to the echo's delay throughout: 0.0625 ms puts it halfway between two steps of the delay finder.
    double echoDelayOffsetMs = 0;
    // Slips in a row, as a heavily loaded sound server makes them: from so many seconds into the far end's
    // first turn on, the echo comes so many milliseconds later (negative: earlier) than just before.
    std::vector<std::pair<double, double>> slips;
    // The user's own voice comes back on the output this much later (the other side records its speakers
    // without echo cancellation), at `returnedVoiceDb`.
    std::optional<double> returnedVoiceDb;
    double returnedVoiceMs = 300;
};

// A call as the microphone hears it: the far end's first turn, the user's turn, then the far end again with
// the user talking over it.
struct Scene
{
    std::vector<float> reference;
    std::vector<float> user;
    std::vector<float> microphone;
    std::optional<Span> referenceGap;
    std::optional<std::pair<std::size_t, std::size_t>> microphoneStall; // where, how many samples
    std::vector<Span> farOnly;     // the microphone holds the far end alone, after its first second
    std::vector<Span> userOnly;    // the microphone holds the user alone, whatever plays
    std::vector<Span> doubleTalk;  // the microphone holds both
    std::optional<Span> firstTurn; // the far end's first turn, from its first word
};

void place(std::vector<float> &track, const std::vector<float> &clip, double seconds, float gain = 1.0f)
{
    const std::size_t from = at(seconds);
    if (track.size() < from + clip.size())
        track.resize(from + clip.size(), 0.0f);
    for (std::size_t i = 0; i < clip.size(); ++i)
        track[from + i] += clip[i] * gain;
}

double lengthOf(const std::vector<float> &clip)
{
    return double(clip.size()) / kRate;
}

// What is left of the far end, and what of the user, in double talk: each 20 ms of the output is split into
// its part along the user's voice as the canceller passes it with nothing playing (`userThrough`: the same
// filtering, so that only what the echo changes counts) and the rest.
struct DoubleTalkFigures
{
    double echoDownDb = 0;
    double userChangeDb = 0;
};

DoubleTalkFigures doubleTalkFigures(const std::vector<float> &output, const std::vector<float> &userThrough,
                                    const Scene &scene)
{
    double echo = 0;
    double rest = 0;
    double userIn = 0;
    double userOut = 0;
    const std::size_t block = kRate / 50;
    for (const Span &span : scene.doubleTalk) {
        for (std::size_t from = at(span.from); from + block <= std::min(at(span.to), output.size()); from += block) {
            double cross = 0;
            double own = 0;
            for (std::size_t i = from; i < from + block; ++i) {
                cross += double(output[i]) * userThrough[i];
                own += double(userThrough[i]) * userThrough[i];
            }
            const double along = own > 1e-12 ? cross / own : 0;
            for (std::size_t i = from; i < from + block; ++i) {
                const double leak = double(scene.microphone[i]) - scene.user[i];
                const double left = double(output[i]) - along * userThrough[i];
                echo += leak * leak;
                rest += left * left;
            }
            userIn += own;
            userOut += along * along * own;
        }
    }
    return {decibels(echo, rest), decibels(userOut, userIn)};
}

} // namespace

Q_DECLARE_METATYPE(Setup)

class TestEchoListeningSetups : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    CallVoices m_voices;

    Scene makeScene(const Setup &setup) const
    {
        Scene scene;
        std::vector<float> far2 = m_voices.far2;
        std::vector<float> user2 = m_voices.user2;
        if (setup.longDoubleTalk) {
            place(far2, m_voices.far1, lengthOf(m_voices.far2) + 0.3);
            place(user2, m_voices.user1, lengthOf(m_voices.user2) + 0.3);
        }
        const double far1At = 0.3;
        const double user1At = far1At + lengthOf(m_voices.far1) + setup.pauseSeconds;
        const double far2At = user1At + lengthOf(m_voices.user1) + setup.pauseSeconds;
        const double user2At = far2At + 1.0;
        const double far2End = far2At + lengthOf(far2);
        const double user2End = user2At + lengthOf(user2);
        const float userGain = gainOf(setup.userDb);
        place(scene.reference, m_voices.far1, far1At);
        place(scene.reference, far2, far2At);
        place(scene.user, m_voices.user1, user1At, userGain);
        place(scene.user, user2, user2At, userGain);
        const std::size_t total = std::max(scene.reference.size(), scene.user.size()) + at(1.0);
        scene.reference.resize(total, 0.0f);
        scene.user.resize(total, 0.0f);
        if (setup.returnedVoiceDb) {
            const std::size_t back = at(setup.returnedVoiceMs / 1000);
            for (std::size_t i = back; i < total; ++i)
                scene.reference[i] += scene.user[i - back] * gainOf(*setup.returnedVoiceDb);
        }
        if (setup.musicDbfs) {
            // A major chord: steady, tonal and nothing like a voice.
            const float amplitude = gainOf(*setup.musicDbfs) * float(std::sqrt(2.0 / 3.0));
            for (std::size_t i = 0; i < total; ++i) {
                const double t = double(i) / kRate;
                for (const double hz : {220.0, 277.2, 329.6})
                    scene.reference[i] += amplitude * float(std::sin(2 * std::numbers::pi * hz * t));
            }
        }

        // The echo stops where the user puts headphones on.
        const double leakEnds = setup.headphonesMidCall ? user1At + lengthOf(m_voices.user1) : 1e9;
        scene.microphone = scene.user;
        if (setup.leakDb) {
            // The direct sound, then the walls' reflections: milliseconds after it and their gains.
            std::vector<std::pair<double, float>> path = {{0, 1.0f}};
            if (setup.room)
                path.insert(path.end(), {{3.1, 0.5f},
                                         {7.3, -0.35f},
                                         {12.9, 0.25f},
                                         {21.7, -0.18f},
                                         {33.0, 0.12f},
                                         {47.0, -0.08f},
                                         {70.0, 0.05f}});
            if (setup.diffuseRt60 > 0)
                path = diffusePath(setup.diffuseRt60);
            const std::size_t changes = at(changeTime(setup.changesAt, far1At, user1At, user2At));
            for (const auto &[afterMs, gain] : path) {
                for (std::size_t i = 0; i < std::min(total, at(leakEnds)); ++i) {
                    const bool later = i >= changes;
                    double slippedMs = later ? setup.echoLaterMs : 0;
                    for (const auto &[slipAt, slipMs] : setup.slips)
                        slippedMs += i >= at(far1At + slipAt) ? slipMs : 0;
                    const std::size_t delay = at(kEchoDelay + (afterMs + slippedMs + setup.echoDelayOffsetMs) / 1000);
                    const float leak = gainOf(later && setup.leakLaterDb ? *setup.leakLaterDb : *setup.leakDb);
                    if (i >= delay)
                        scene.microphone[i] += scene.reference[i - delay] * leak * gain;
                }
            }
        }
        if (setup.outputSwitched)
            scene.referenceGap = Span{far1At + 1.5, far1At + 3.5};

        const double margin = 0.2;
        scene.userOnly = {{user1At, user1At + lengthOf(m_voices.user1)}};
        if (setup.leakDb) {
            scene.farOnly = {{far1At + 1.0 + kEchoDelay, far1At + lengthOf(m_voices.far1) + kEchoDelay}};
            scene.firstTurn = {far1At, far1At + lengthOf(m_voices.far1) + kEchoDelay};
            if (!setup.headphonesMidCall) {
                scene.farOnly.push_back({far2At + kEchoDelay, user2At - margin});
                scene.doubleTalk = {{user2At, std::min(user2End, far2End + kEchoDelay)}};
                if (far2End + kEchoDelay > user2End + margin)
                    scene.farOnly.push_back({user2End + margin, far2End + kEchoDelay});
            }
        }
        if (!setup.leakDb || setup.headphonesMidCall)
            scene.userOnly.push_back({user2At, user2End});
        if (setup.microphoneStalls)
            stallMicrophone(scene, changeTime(setup.changesAt, far1At, user1At, user2At));
        return scene;
    }

    // Reflections every 1/2 ms from 2 ms on, of random sign and size, under an envelope that falls by 60 dB over
    // `rt60` seconds; their energy adds up to 1. The seed is fixed: the same room every run.
    static std::vector<std::pair<double, float>> diffusePath(double rt60)
    {
        std::mt19937 random(7);
        std::normal_distribution<float> tap(0.0f, 1.0f);
        std::vector<std::pair<double, float>> path;
        double energy = 0;
        for (double ms = 2; ms < rt60 * 1000; ms += 0.5) {
            const float gain = tap(random) * gainOf(-60 * ms / (rt60 * 1000));
            path.emplace_back(ms, gain);
            energy += double(gain) * gain;
        }
        for (auto &reflection : path)
            reflection.second /= float(std::sqrt(energy));
        return path;
    }

    // Silence goes into what the microphone hears at `seconds`, and everything after moves later by it.
    static void stallMicrophone(Scene &scene, double seconds)
    {
        const double stallSeconds = 0.02325;
        const std::size_t from = at(seconds);
        const std::size_t length = at(stallSeconds);
        for (std::vector<float> *track : {&scene.microphone, &scene.user})
            track->insert(track->begin() + std::ptrdiff_t(from), length, 0.0f);
        scene.reference.resize(scene.microphone.size(), 0.0f);
        for (std::vector<Span> *spans : {&scene.farOnly, &scene.userOnly, &scene.doubleTalk}) {
            for (Span &span : *spans) {
                span.from += span.from >= seconds ? stallSeconds : 0;
                span.to += span.to >= seconds ? stallSeconds : 0;
            }
        }
        scene.microphoneStall = {from, length};
    }

    double changeTime(Setup::Moment moment, double far1At, double user1At, double user2At) const
    {
        switch (moment) {
        case Setup::Moment::MidFirstTurn:
            return far1At + 2.5;
        case Setup::Moment::EarlyInFirstTurn:
            return far1At + 2.0;
        case Setup::Moment::LateInFirstTurn:
            return far1At + 5.0;
        case Setup::Moment::NearTheEndOfFirstTurn:
            // The echo of the turn's last words goes on after the reference at the lag known so far has ended.
            return far1At + lengthOf(m_voices.far1) - 1.7;
        case Setup::Moment::UsersTurn:
            // Nothing plays: the slip shows only when the far end talks again, a second before the user
            // talks over it.
            return user1At + lengthOf(m_voices.user1) / 2;
        case Setup::Moment::DoubleTalk:
            return user2At + 0.3;
        }
        return far1At;
    }

    static std::vector<float> cancel(const Scene &scene, EchoCanceller &canceller)
    {
        const std::size_t gapFrom = scene.referenceGap ? at(scene.referenceGap->from) : scene.reference.size();
        const std::size_t gapTo = scene.referenceGap ? at(scene.referenceGap->to) : scene.reference.size();
        canceller.addReference(std::span(scene.reference).first(gapFrom));
        if (scene.referenceGap) {
            canceller.markBreak();
            canceller.addReferenceGap(std::int64_t(gapTo - gapFrom));
            canceller.addReference(std::span(scene.reference).subspan(gapTo));
        }
        if (scene.microphoneStall)
            canceller.markMicrophoneStall(std::int64_t(scene.microphoneStall->first),
                                          std::int64_t(scene.microphoneStall->second));
        canceller.addMicrophone(scene.microphone);
        return takeAll(canceller);
    }

private Q_SLOTS:
    void initTestCase() { QCOMPARE(m_voices.make(m_dir.path(), kRate), QString()); }

    void keepsTheUserAndNothingOfTheOtherSide_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::newRow("loudspeaker leak -6 dB") << Setup{.leakDb = -6};
        QTest::newRow("loudspeaker leak 0 dB") << Setup{.leakDb = 0};
        QTest::newRow("loudspeaker leak +6 dB") << Setup{.leakDb = 6};
        QTest::newRow("headphones") << Setup{};
        QTest::newRow("headphones with quiet music") << Setup{.musicDbfs = -40};
        // Here the user's voice and the far end's over the chord line up by chance in the delay finder's
        // whitened correlation: nothing of the output is in the microphone all the same.
        QTest::newRow("headphones with quiet music, longer pauses") << Setup{.musicDbfs = -40, .pauseSeconds = 1.75};
        QTest::newRow("loudspeaker, then headphones mid-call") << Setup{.leakDb = -6, .headphonesMidCall = true};
        QTest::newRow("output switched mid-call") << Setup{.leakDb = -6, .outputSwitched = true};
        QTest::newRow("quiet user") << Setup{.leakDb = -6, .userDb = -20};
        QTest::newRow("long double talk") << Setup{.leakDb = -6, .longDoubleTalk = true};
        QTest::newRow("volume turned up mid-call") << Setup{.leakDb = -6, .leakLaterDb = 0};
        QTest::newRow("echo moved mid-call") << Setup{.leakDb = -6, .echoLaterMs = 23};
        QTest::newRow("echo moved early in a turn")
            << Setup{.leakDb = -6, .echoLaterMs = 23, .changesAt = Setup::Moment::EarlyInFirstTurn};
        QTest::newRow("echo moved late in a turn")
            << Setup{.leakDb = -6, .echoLaterMs = 23, .changesAt = Setup::Moment::LateInFirstTurn};
        QTest::newRow("echo moved earlier while only the user talks")
            << Setup{.leakDb = -6, .echoLaterMs = -23, .changesAt = Setup::Moment::UsersTurn};
        QTest::newRow("echo moved in double talk")
            << Setup{.leakDb = -6, .echoLaterMs = 23, .changesAt = Setup::Moment::DoubleTalk};
        QTest::newRow("microphone stalled mid-turn") << Setup{.leakDb = -6, .microphoneStalls = true};
        QTest::newRow("microphone stalled near the end of a turn")
            << Setup{.leakDb = -6, .changesAt = Setup::Moment::NearTheEndOfFirstTurn, .microphoneStalls = true};
        QTest::newRow("room echo") << Setup{.leakDb = -6, .room = true};
        QTest::newRow("echo between two steps of the delay finder") << Setup{.leakDb = -6, .echoDelayOffsetMs = 0.0625};
        // Under heavy load the captures slipped four times within 4 s, by two to nine of the sound server's
        // blocks each way.
        QTest::newRow("echo slipped four times in a turn")
            << Setup{.leakDb = -6, .slips = {{1.5, 46}, {2.6, 209}, {3.4, -93}, {4.5, 139}}};
        // What the output plays of the user's own voice comes after the user said it: it is no echo of the
        // output, and the user stays.
        QTest::newRow("headphones, the user's voice coming back 300 ms later") << Setup{.returnedVoiceDb = -6};
        QTest::newRow("headphones, the user's voice coming back 150 ms later")
            << Setup{.returnedVoiceDb = 0, .returnedVoiceMs = 150};
        QTest::newRow("loudspeaker, the user's voice coming back 300 ms later")
            << Setup{.leakDb = -6, .returnedVoiceDb = -6};
    }

private:
    struct Figures
    {
        QString text;
        double userChange = 0;
        std::optional<double> farRemoved;
        std::optional<double> firstTurnRemoved;
        std::optional<DoubleTalkFigures> doubleTalk;
        EchoCanceller::Statistics statistics;
    };

    Figures measure(const Setup &setup)
    {
        const Scene scene = makeScene(setup);
        EchoCanceller canceller;
        const std::vector<float> output = cancel(scene, canceller);
        [&] { QCOMPARE(output.size(), scene.microphone.size()); }();
        Figures figures;
        figures.statistics = canceller.statistics();
        figures.userChange = decibels(energy(output, scene.userOnly), energy(scene.microphone, scene.userOnly));
        figures.text = QStringLiteral("user alone %1 dB").arg(figures.userChange, 0, 'f', 2);
        if (!scene.farOnly.empty()) {
            figures.farRemoved = decibels(energy(scene.microphone, scene.farOnly), energy(output, scene.farOnly));
            figures.text += QStringLiteral(", far end alone %1 dB down").arg(*figures.farRemoved, 0, 'f', 1);
        }
        if (scene.firstTurn) {
            figures.firstTurnRemoved =
                decibels(energy(scene.microphone, {*scene.firstTurn}), energy(output, {*scene.firstTurn}));
            figures.text += QStringLiteral(" (first turn %1 dB)").arg(*figures.firstTurnRemoved, 0, 'f', 1);
        }
        if (!scene.doubleTalk.empty()) {
            EchoCanceller alone;
            alone.addMicrophone(scene.user);
            alone.addReferenceSilence(std::int64_t(scene.user.size()));
            const std::vector<float> userThrough = takeAll(alone);
            [&] { QCOMPARE(userThrough.size(), scene.user.size()); }();
            figures.doubleTalk = doubleTalkFigures(output, userThrough, scene);
            figures.text += QStringLiteral(", double talk: far end %1 dB down, user %2 dB")
                                .arg(figures.doubleTalk->echoDownDb, 0, 'f', 1)
                                .arg(figures.doubleTalk->userChangeDb, 0, 'f', 1);
        }
        qInfo().noquote() << figures.text;
        return figures;
    }

private Q_SLOTS:
    void keepsTheUserAndNothingOfTheOtherSide()
    {
        QFETCH(Setup, setup);
        const Figures figures = measure(setup);
        QVERIFY2(std::abs(figures.userChange) <= 1.0, qPrintable(figures.text));
        if (figures.farRemoved)
            QVERIFY2(*figures.farRemoved >= 40, qPrintable(figures.text));
        if (figures.doubleTalk)
            QVERIFY2(figures.doubleTalk->echoDownDb >= 20 && std::abs(figures.doubleTalk->userChangeDb) <= 3,
                     qPrintable(figures.text));
    }

    void reverberantRoomsKeepTheFarEndOut_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::newRow("RT60 300 ms") << Setup{.leakDb = -6, .diffuseRt60 = 0.3};
        QTest::newRow("RT60 600 ms") << Setup{.leakDb = -6, .diffuseRt60 = 0.6};
    }

    // Where the room's tail carries the echo, the output reaches the microphone all the same, and the far end
    // stays out from its first word on. What the linear stages leave in double talk here is printed, not held
    // to the figures above: a tail this long reaches beyond them.
    void reverberantRoomsKeepTheFarEndOut()
    {
        QFETCH(Setup, setup);
        const Figures figures = measure(setup);
        QVERIFY2(std::abs(figures.userChange) <= 1.0, qPrintable(figures.text));
        QVERIFY2(figures.firstTurnRemoved && *figures.firstTurnRemoved >= 30, qPrintable(figures.text));
        QVERIFY2(figures.farRemoved && *figures.farRemoved >= 30, qPrintable(figures.text));
        QCOMPARE(figures.statistics.coupling, EchoCoupling::State::Coupled);
    }
};

QTEST_GUILESS_MAIN(TestEchoListeningSetups)
#include "tst_echolisteningsetups.moc"
