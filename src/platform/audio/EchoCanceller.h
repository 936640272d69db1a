#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace brelta::platform {

// The last word on one 10 ms frame after the echo canceller: keep it, or blank it because what is left of
// it may still be the other side.
//
// While the reference (what the computer plays) carries sound, a frame is kept only if the cancelled frame
// stays within `keepWithinDb` of the microphone and the microphone is louder than the echo alone would make
// it: the user talking over the other side keeps most of their level, while a frame that was only echo drops
// far below it or, where the canceller still learns, stays at the echo's level. Until the canceller has shown
// that it works here (`convergedDb` removed on `convergedFrames` frames in a row that held echo), every frame
// with reference sound is blanked. Frames without reference sound are always kept. The canceller follows
// this gate only where the output reaches the microphone (EchoCoupling), and only until its band subtraction
// has learnt the echo path: a frame-wide level cannot keep a user much quieter than the echo.
class EchoGate
{
public:
    struct Thresholds
    {
        // A reference louder than this carries sound the microphone may pick up.
        double referenceSoundDbfs = -60;
        double keepWithinDb = 12;
        double convergedDb = 20;
        int convergedFrames = 50;
        // Microphone frames quieter than this hold too little echo to show what the canceller removes.
        double echoFloorDbfs = -50;
        // How much louder than the echo alone the microphone must be to hold the user's voice too.
        double nearEndMarginDb = 1.5;
    };
    // One frame's levels in dBFS: the microphone, the canceller's output, the loudest reference whose sound
    // this frame may hold as echo, and, once the echo's delay is known, the reference that is echoed right in
    // this frame.
    struct Levels
    {
        double microphone = -120;
        double cancelled = -120;
        double reference = -120;
        std::optional<double> echoed;
    };
    enum class Decision { Keep, Blank };

    EchoGate();
    explicit EchoGate(Thresholds thresholds);

    Decision decide(const Levels &levels);

    bool hasConverged() const { return m_convergedFrames >= m_thresholds.convergedFrames; }
    // After the canceller had to start over (the echo moved), it must show its removal again.
    void restartConvergence() { m_convergedFrames = 0; }
    // How much louder (positive) or quieter the echo is in the microphone than the reference it echoes, as
    // learnt on frames that held only echo; nothing before the first.
    std::optional<double> echoGainDb() const { return m_echoGainDb; }

private:
    Thresholds m_thresholds;
    int m_convergedFrames = 0;
    std::optional<double> m_echoGainDb;
};

// Whether what the computer plays reaches the microphone at all: through loudspeakers it does, through
// headphones it does not, and only then is there anything to remove. Blanking on the reference's level alone
// would blank a user in headphones whenever anything plays.
//
// The evidence: a cross-correlation of the microphone with the reference that finds the echo (coupled), one
// over a window with reference sound that finds nothing (not coupled, unless the echo was heard since), and,
// while coupled, frames whose echo would be loud in the microphone but is not there (the user put on
// headphones) followed by a correlation that finds the echo nowhere: the echo missing where it was expected
// may only have moved (the captures slipped). Until there is evidence either way, frames with reference sound
// are blanked only for a short guard at the reference's onset, so that the user's voice is never blanked for
// long on a guess.
class EchoCoupling
{
public:
    enum class State { Unknown, Coupled, Uncoupled };
    struct Thresholds
    {
        // Frames in a row in which an echo loud enough to hear is missing, before the coupling counts as gone.
        int missingEchoFrames = 50;
        // An echo this loud in the microphone would be heard.
        double audibleEchoDbfs = -45;
        // The echo is missing when the microphone stays this far below it, and present within this of it.
        double missingBelowDb = 12;
        double presentWithinDb = 6;
        // Correlations in a row that find nothing before a coupling whose echo was never heard is dropped.
        int missedCorrelations = 2;
        // How long, in frames, the onset of reference sound is blanked while the coupling is unknown.
        int onsetGuardFrames = 25;
    };

    EchoCoupling();
    explicit EchoCoupling(Thresholds thresholds);

    State state() const { return m_state; }

    // A cross-correlation over a window with reference sound found the echo, or did not. Returns whether the
    // state changed.
    bool correlated(bool echoFound);
    // While coupled, one frame: how loud the echo would be in the microphone, and how loud the microphone is.
    // Frames that miss the echo leave the decision to the next correlation.
    void heard(double expectedEchoDbfs, double microphoneDbfs);
    // The streams slipped (a capture restarted): the echo path may be another one now.
    void restart();
    // Whether a frame falls within the onset guard: the first frames of a run with reference sound.
    bool guardsOnset(bool referenceSound);

private:
    void set(State state);

    Thresholds m_thresholds;
    State m_state = State::Unknown;
    int m_missingFrames = 0;
    int m_misses = 0;
    bool m_echoHeard = false;
    bool m_echoMissing = false; // frames missed the echo: the next correlation that finds none ends the coupling
    int m_soundRun = 0;
};

struct EchoCancellerOptions
{
    // 8000, 16000, 32000 or 48000 Hz, for both streams and the output.
    int sampleRate = 16000;
    // How far the echo may trail the reference on the caller's timeline (the sound path plus whatever the two
    // captures' start times missed), and how far it may lead it (a microphone stamped late).
    std::chrono::milliseconds maxEchoLag{1000};
    std::chrono::milliseconds maxEchoLead{500};
    EchoGate::Thresholds gate;
    EchoCoupling::Thresholds coupling;
    // Off only to measure what the canceller alone removes.
    bool useGate = true;
};

// Removes from the microphone what the computer played (the other side of a call coming out of the
// speakers). WebRTC's acoustic echo canceller shows where the echo is and which frames hold it alone; the
// output is the microphone with the echo subtracted band by band (the echo path's gain and phase in each
// band, learnt on those frames), which leaves a user talking over the other side as they were. Where the echo
// path reaches further than the bands' 20 ms (a room's reflections), a partitioned filter over 80 ms after the
// echo's delay (speexdsp's) models it, and the bands work on its echo estimate instead; whichever of the two
// removes clearly more of the echo alone gives the output. A gate then blanks the frames that hold the echo
// alone (EchoGate; once the bands have learnt the echo path, a frame is kept where they leave clearly more than
// the echo).
//
// The two streams share one timeline: sample n of the reference and sample n of the microphone were
// captured at about the same moment. The echo's delay on that timeline is found by cross-correlation and
// followed through the recording (clocks drift, captures restart); until it is known the canceller estimates
// it internally. Where the captures slip against each other unannounced (a sound server under load drops or
// repeats a block), the echo moves: from the first sign of it until the bands show that they hold the path
// at the new delay, frames with reference sound are blanked. Both streams are mono float samples in [-1, 1] at the options' rate; non-finite samples
// count as silence and louder ones are clipped.
//
// Output lags the input by a few seconds: the echo is looked for in the audio ahead of the frames the gate
// decides on, so that a frame is processed once the microphone and the reference of the window after it have
// arrived (and the microphone of the frame after it, which the bands look at).
// Not thread-safe: one caller at a time (it may move between threads).
class EchoCanceller
{
public:
    struct Statistics
    {
        std::int64_t frames = 0;           // 10 ms frames processed
        std::int64_t blankedFrames = 0;    // of those, blanked by the gate
        std::optional<double> echoDelayMs; // the echo's lag behind the reference, once found
        int delayEstimates = 0;            // cross-correlations that found the echo
        bool converged = false;
        EchoCoupling::State coupling = EchoCoupling::State::Unknown;
        std::int64_t unknownReferenceSamples = 0; // reference that never arrived (addReferenceGap)
    };

    // Throws std::invalid_argument for an unsupported rate or lag range, std::runtime_error when the audio
    // processing library cannot be set up.
    explicit EchoCanceller(EchoCancellerOptions options = {});
    ~EchoCanceller();
    EchoCanceller(const EchoCanceller &) = delete;
    EchoCanceller &operator=(const EchoCanceller &) = delete;

    // Append to the two streams. Throw std::logic_error after finish().
    void addReference(std::span<const float> samples);
    void addMicrophone(std::span<const float> samples);
    // Reference silence of `samples` samples (nothing played, no output device).
    void addReferenceSilence(std::int64_t samples);
    // Reference of `samples` samples that never arrived (its capture restarting): what played there is
    // unknown and may be in the microphone, so the microphone is blanked wherever it may echo.
    void addReferenceGap(std::int64_t samples);
    // No reference follows: the rest of the microphone is taken as heard with nothing playing.
    void endReference();
    // The streams may slip against each other from the reference's current end on (a capture restarted, the
    // recording resumed after a pause): the echo is looked for anew there, and the gate waits for the
    // canceller to show its removal again.
    void markBreak();
    // The microphone's capture stalled and filled `samples` samples of its timeline from `at` on with silence
    // it never heard (a browser's capture does under load): what it heard after them comes that much later
    // against the reference, and so does the echo. Frames with reference sound at either lag are blanked until
    // the frames or a cross-correlation show where the echo is; where it moved, its path is learnt anew there
    // (and the frames with reference sound stay blanked until it is). Marks come in the order of `at`.
    void markMicrophoneStall(std::int64_t at, std::int64_t samples);

    // The cancelled microphone samples ready so far, in order; each call returns the ones after the last.
    std::vector<float> takeOutput();
    // Ends both streams: reference still missing counts as silence. Returns the rest of the output, so that
    // in all as many samples came out as went in.
    std::vector<float> finish();

    Statistics statistics() const;
    const EchoCancellerOptions &options() const;

    // Samples of the reference and the microphone taken so far.
    std::int64_t referenceSamples() const;
    std::int64_t microphoneSamples() const;

private:
    struct State;
    std::unique_ptr<State> d;
};

} // namespace brelta::platform
