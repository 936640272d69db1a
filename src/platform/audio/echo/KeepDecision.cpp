#include "platform/audio/echo/KeepDecision.h"

namespace brelta::platform::echo {

namespace {

constexpr int kNearOnsetFrames = 2;
constexpr int kRoomNearFrames = 2;
constexpr int kRoomHoldFrames = 10;
// A frame WebRTC's canceller took this much out of held nothing of the user worth keeping.
constexpr double kEchoAloneRemovedDb = 30;

} // namespace

KeepDecision::KeepDecision(EchoGate::Thresholds gate) : m_gate(gate) {}

void KeepDecision::reset()
{
    m_roomNearRun = 0;
    m_roomHold = 0;
}

KeepDecision::Decision KeepDecision::update(const Evidence &e)
{
    m_bandsNearRun = e.bandsHeldMoreThanEcho ? m_bandsNearRun + 1 : 0;
    Decision decision = Decision::Keep;
    m_blankedForUnknownCoupling = false;
    switch (e.coupling) {
    case EchoCoupling::State::Coupled:
        decision = e.gated;
        // Once the bands hold the echo path, what they leave tells the user from the echo even where the user is
        // much quieter than the echo; not where the path may just have changed under them (what they leave
        // follows the echo, or the echo was just seen at another delay). There the frame-wide gate cannot tell
        // either: a canceller lined up at the old delay removes too little for it to see echo alone, so frames
        // with reference sound are blanked until the path is known again.
        if (e.referenceSound && e.converged && e.pathMayHaveChanged) {
            decision = Decision::Blank;
        } else if (e.roomOutput && e.converged && e.referenceSound && e.roomLearnt && !e.roomClipped) {
            // The partitioned filter follows a changed path itself: what its bands leave decides throughout.
            decision = roomKeeps(e.roomHeldMoreThanEcho, e.echoAlone) ? Decision::Keep : Decision::Blank;
        } else if (!e.roomOutput && e.converged && e.referenceSound && e.bandsLearnt && !e.bandsClipped) {
            // The first frames in which the bands find more than the echo while the canceller still finds echo
            // alone are as often the path slipping under them as the user starting to talk: they are kept once a
            // few in a row show it.
            const bool onsetInDoubt = e.echoAlone && m_bandsNearRun <= kNearOnsetFrames;
            decision = e.bandsHeldMoreThanEcho && !onsetInDoubt ? Decision::Keep : Decision::Blank;
        }
        break;
    case EchoCoupling::State::Unknown:
        // Privacy first: while nothing shows whether the output reaches the microphone, what plays may be in it.
        decision = e.referenceSound ? Decision::Blank : Decision::Keep;
        m_blankedForUnknownCoupling = e.referenceSound;
        break;
    case EchoCoupling::State::Uncoupled:
        break;
    }
    // WebRTC's canceller taking nearly all of a frame out at the echo's delay shows the output reaching the
    // microphone, whatever the coupling's evidence says so far (a user talking over the other side's first turn
    // hides it from the correlation): the frame is blanked as echo alone. Where the output is known to reach it,
    // the bands decide: a quiet user under a loud echo also lets the canceller take that much out.
    const bool shownEchoAlone =
        e.coupling != EchoCoupling::State::Coupled && e.echoAlone && e.cancellerRemovedDb >= kEchoAloneRemovedDb;
    const bool cancellerFailed = e.cancellerFailed && e.referenceSound && e.coupling != EchoCoupling::State::Uncoupled;
    // A reference that never reached us may be in the microphone at full level, in any band.
    if (shownEchoAlone || cancellerFailed || e.unknownReference) {
        decision = Decision::Blank;
        m_blankedForUnknownCoupling = false;
    }
    return decision;
}

// What the long filter leaves wavers while it adapts, so that a single frame can look like the user: a frame
// counts as the user's where the bands find more than the echo and WebRTC's canceller does not find echo
// alone; once two frames in a row do, the next 100 ms are kept through the gaps between the user's words.
bool KeepDecision::roomKeeps(bool heldMoreThanEcho, bool echoAlone)
{
    const bool near = heldMoreThanEcho && !echoAlone;
    m_roomNearRun = near ? m_roomNearRun + 1 : 0;
    if (m_roomNearRun >= kRoomNearFrames)
        m_roomHold = kRoomHoldFrames;
    if (near)
        return true;
    if (m_roomHold > 0) {
        --m_roomHold;
        return true;
    }
    return false;
}

} // namespace brelta::platform::echo
