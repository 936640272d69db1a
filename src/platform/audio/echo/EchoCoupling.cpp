#include "platform/audio/echo/EchoCoupling.h"

namespace brelta::platform::echo {

EchoCoupling::EchoCoupling() : EchoCoupling(Thresholds{}) {}

EchoCoupling::EchoCoupling(Thresholds thresholds) : m_thresholds(thresholds) {}

void EchoCoupling::set(State state)
{
    m_state = state;
    m_missingFrames = 0;
    m_misses = 0;
    m_echoHeard = false;
    m_echoMissing = false;
}

bool EchoCoupling::correlated(bool echoFound)
{
    const State before = m_state;
    if (echoFound) {
        if (m_state != State::Coupled)
            set(State::Coupled);
        m_misses = 0;
        // The echo is not where it was expected, but it is there: the captures slipped.
        m_echoMissing = false;
        m_missingFrames = 0;
    } else if (m_state != State::Coupled) {
        m_state = State::Uncoupled;
    } else if (m_echoMissing || (++m_misses >= m_thresholds.missedCorrelations && !m_echoHeard)) {
        // The echo went missing from the frames and the correlation finds it nowhere (the user put on
        // headphones), or it found the echo once and never again and no frame showed it since: a chance peak.
        set(State::Uncoupled);
    }
    return m_state != before;
}

void EchoCoupling::heard(double expectedEchoDbfs, double microphoneDbfs)
{
    if (m_state != State::Coupled || expectedEchoDbfs < m_thresholds.audibleEchoDbfs)
        return;
    if (microphoneDbfs >= expectedEchoDbfs - m_thresholds.presentWithinDb) {
        m_echoHeard = true;
        m_missingFrames = 0;
    } else if (microphoneDbfs < expectedEchoDbfs - m_thresholds.missingBelowDb
               && ++m_missingFrames >= m_thresholds.missingEchoFrames) {
        // Not yet gone: the echo may only have moved away from where it is expected. The next correlation
        // decides.
        m_echoMissing = true;
    }
}

void EchoCoupling::reset()
{
    set(State::Unknown);
}

} // namespace brelta::platform::echo
