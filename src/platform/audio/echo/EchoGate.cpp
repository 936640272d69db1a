#include "platform/audio/echo/EchoGate.h"

#include <algorithm>
#include <cmath>

namespace brelta::platform::echo {

namespace {

// A microphone frame this far above its noise can show the echo's removal; a cancelled frame within this of
// the noise shows all of it removed.
constexpr double kAboveNoiseDb = 10;
constexpr double kNoiseReachedDb = 3;

} // namespace

EchoGate::EchoGate() : EchoGate(Thresholds{}) {}

EchoGate::EchoGate(Thresholds thresholds) : m_thresholds(thresholds) {}

EchoGate::Decision EchoGate::update(const Levels &levels)
{
    if (levels.reference <= m_thresholds.referenceSoundDbfs)
        return Decision::Keep;
    const double removed = levels.microphone - levels.cancelled;
    const bool heldEcho = holdsEcho(levels);
    const bool echoAlone = removedEchoAlone(levels);
    if (heldEcho && echoAlone && levels.echoed) {
        // So much removed: the frame was echo alone, and shows how loud the echo is against the reference.
        const double gain = levels.microphone - *levels.echoed;
        m_echoGainDb = m_echoGainDb ? 0.9 * *m_echoGainDb + 0.1 * gain : gain;
    }
    // The frames that show convergence must follow one another (quiet frames aside): a canceller still
    // adapting reaches 20 dB on some frames long before it holds it.
    if (!hasConverged() && heldEcho)
        m_convergedFrames = echoAlone ? m_convergedFrames + 1 : 0;
    if (!hasConverged())
        return Decision::Blank;
    if (std::abs(removed) > m_thresholds.keepWithinDb)
        return Decision::Blank;
    // Echo the canceller does not yet remove well also stays within reach of the microphone; only a
    // microphone louder than the echo alone holds the user.
    if (!levels.echoed || !m_echoGainDb)
        return Decision::Keep;
    const double echoAloneDbfs = *levels.echoed + *m_echoGainDb;
    return levels.microphone >= echoAloneDbfs + m_thresholds.nearEndMarginDb ? Decision::Keep : Decision::Blank;
}

bool EchoGate::holdsEcho(const Levels &levels) const
{
    return levels.microphone >= std::max(m_thresholds.echoFloorDbfs, levels.microphoneNoise + kAboveNoiseDb);
}

bool EchoGate::removedEchoAlone(const Levels &levels) const
{
    const double removed = levels.microphone - levels.cancelled;
    if (removed >= m_thresholds.convergedDb)
        return true;
    return levels.microphone >= levels.microphoneNoise + kAboveNoiseDb
           && levels.cancelled <= levels.microphoneNoise + kNoiseReachedDb;
}

void EchoGate::reset()
{
    m_convergedFrames = 0;
    m_echoGainDb.reset();
}

} // namespace brelta::platform::echo
