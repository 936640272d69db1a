#pragma once

#include <optional>

namespace brelta::platform::echo {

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
        // The microphone's steady noise (NoiseFloor): the canceller cannot take the frame below it.
        double microphoneNoise = -130;
    };
    enum class Decision { Keep, Blank };

    EchoGate();
    explicit EchoGate(Thresholds thresholds);

    Decision update(const Levels &levels);
    void reset();

    // Whether the canceller took so much out of the frame that it held the echo alone: `convergedDb`, or down
    // to the microphone's own noise from clearly above it (a noisy microphone caps what can be seen removed).
    bool removedEchoAlone(const Levels &levels) const;

    bool hasConverged() const { return m_convergedFrames >= m_thresholds.convergedFrames; }
    // After the canceller had to start over (the echo moved), it must show its removal again.
    void restartConvergence() { m_convergedFrames = 0; }
    // How much louder (positive) or quieter the echo is in the microphone than the reference it echoes, as
    // learnt on frames that held only echo; nothing before the first.
    std::optional<double> echoGainDb() const { return m_echoGainDb; }

private:
    bool holdsEcho(const Levels &levels) const;

    Thresholds m_thresholds;
    int m_convergedFrames = 0;
    std::optional<double> m_echoGainDb;
};

} // namespace brelta::platform::echo
