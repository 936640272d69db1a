#pragma once

namespace brelta::platform::echo {

// Whether what the computer plays reaches the microphone at all: through loudspeakers it does, through
// headphones it does not, and only then is there anything to remove. Blanking on the reference's level alone
// would blank a user in headphones whenever anything plays.
//
// The evidence: a cross-correlation of the microphone with the reference that finds the echo (coupled), one
// over a window with reference sound that finds nothing (not coupled, unless the echo was heard since), and,
// while coupled, frames whose echo would be loud in the microphone but is not there (the user put on
// headphones) followed by a correlation that finds the echo nowhere: the echo missing where it was expected
// may only have moved (the captures slipped). Until there is evidence either way, the canceller keeps what
// plays out of the recording (KeepDecision).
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
    };

    EchoCoupling();
    explicit EchoCoupling(Thresholds thresholds);

    State state() const { return m_state; }
    // Whether a frame has shown the echo since the coupling was found.
    bool echoHeard() const { return m_echoHeard; }

    // A cross-correlation over a window with reference sound found the echo, or did not. Returns whether the
    // state changed.
    bool correlated(bool echoFound);
    // While coupled, one frame: how loud the echo would be in the microphone, and how loud the microphone is.
    // Frames that miss the echo leave the decision to the next correlation.
    void heard(double expectedEchoDbfs, double microphoneDbfs);
    // The streams slipped (a capture restarted): the echo path may be another one now.
    void reset();

private:
    void set(State state);

    Thresholds m_thresholds;
    State m_state = State::Unknown;
    int m_missingFrames = 0;
    int m_misses = 0;
    bool m_echoHeard = false;
    bool m_echoMissing = false; // frames missed the echo: the next correlation that finds none ends the coupling
};

} // namespace brelta::platform::echo
