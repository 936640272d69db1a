#include "platform/audio/echo/NoiseFloor.h"

#include <algorithm>

namespace brelta::platform::echo {

namespace {

// 3 dB a second: a noise that grows is followed within seconds, while half a second of a vowel without a
// pause moves the floor by less than the margin above it.
constexpr double kRisePerFrameDb = 0.03;
constexpr double kLowest = -130;
constexpr double kDigitalSilenceDbfs = -100;

} // namespace

void NoiseFloor::update(double levelDbfs)
{
    // A capture that has not started yet hands over digital silence, which is no noise of its own.
    if (m_skipLeadingSilence && !m_started && levelDbfs < kDigitalSilenceDbfs)
        return;
    const double level = std::max(levelDbfs, kLowest);
    if (!m_started || level < m_floor) {
        m_floor = level;
        m_started = true;
        return;
    }
    m_floor = std::min(level, m_floor + kRisePerFrameDb);
}

void NoiseFloor::reset()
{
    m_floor = kLowest;
    m_started = false;
}

} // namespace brelta::platform::echo
