#pragma once

#include "platform/audio/echo/EchoCoupling.h"
#include "platform/audio/echo/EchoGate.h"

namespace brelta::platform::echo {

// The last word on a frame: kept, or blanked because it may still hold the other side. Asks the coupling
// whether there is an echo at all, the gate whether the canceller has shown its removal here, and the linear
// stages whether what they leave is the user; keeps the runs and holds that smooth their answers over frames.
class KeepDecision
{
public:
    using Decision = EchoGate::Decision;

    // What the stages say about one frame.
    struct Evidence
    {
        EchoCoupling::State coupling = EchoCoupling::State::Unknown;
        // The gate's own verdict on the frame's levels, and the gate's convergence.
        Decision gated = Decision::Blank;
        bool converged = false;
        bool referenceSound = false;
        bool echoAlone = false;
        // How much WebRTC's canceller took out of the frame, in dB.
        double cancellerRemovedDb = 0;
        // The echo's path may just have changed under the stage that puts the frame out.
        bool pathMayHaveChanged = false;
        // Which linear stage puts the frame out, and what it says of it.
        bool roomOutput = false;
        bool roomLearnt = false;
        bool roomHeldMoreThanEcho = false;
        bool roomClipped = false;
        bool bandsLearnt = false;
        bool bandsHeldMoreThanEcho = false;
        bool bandsClipped = false;
        // The canceller failed, or reference that never arrived may be echoed in this frame.
        bool cancellerFailed = false;
        bool unknownReference = false;
    };

    explicit KeepDecision(EchoGate::Thresholds gate);

    Decision update(const Evidence &evidence);
    // The linear stages start over: what they said of the frames before no longer counts.
    void reset();

    // Whether the last frame was blanked only because nothing shows yet whether the output reaches the
    // microphone: no stage found echo alone in it, the canceller did not fail and its reference arrived.
    bool blankedForUnknownCoupling() const { return m_blankedForUnknownCoupling; }

    EchoGate &gate() { return m_gate; }
    const EchoGate &gate() const { return m_gate; }

private:
    bool roomKeeps(bool heldMoreThanEcho, bool echoAlone);

    EchoGate m_gate;
    int m_bandsNearRun = 0; // frames in a row in which the bands found more than the echo
    int m_roomNearRun = 0;  // frames in a row in which the room's stage found the user
    int m_roomHold = 0;     // frames the room's stage still keeps after the user was found
    bool m_blankedForUnknownCoupling = false;
};

} // namespace brelta::platform::echo
