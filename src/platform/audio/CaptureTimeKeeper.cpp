#include "platform/audio/CaptureTimeKeeper.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cmath>
#include <utility>

Q_LOGGING_CATEGORY(lcTimeKeeper, "brelta.platform.CaptureTimeKeeper")

namespace brelta::platform {

namespace {

// How quickly the origin follows answers within the dates' unsteadiness: two clocks drift apart by a tenth of
// a millisecond a second, which this follows well before it adds up to a loss.
constexpr double kFollow = 0.05;

} // namespace

std::int64_t CaptureTimeKeeper::answered(qint64 capturedUs, std::int64_t serverFrames)
{
    if (m_restarted) {
        m_restarted = false;
        m_serverFramesAtStart = serverFrames;
        m_originUs.reset();
    }
    // Where the first frame of this stretch lies by these dates, the silence already put in counted as frames.
    const double originUs =
        double(capturedUs - durationUs(serverFrames - m_serverFramesAtStart)) - double(durationUs(m_inserted));
    if (!m_originUs) {
        m_originUs = originUs;
        m_vouched = std::max(m_vouched, m_askedAt);
        return 0;
    }
    const double aheadUs = originUs - *m_originUs;
    qCDebug(lcTimeKeeper).nospace() << "the server's dates run " << aheadUs / 1000 << " ms ahead of the frames";
    if (std::abs(aheadUs) < double(kLossAtLeastUs)) {
        // In place: the origin follows the clocks' slow drift.
        m_suspectedUs.reset();
        *m_originUs += kFollow * aheadUs;
        m_vouched = std::max(m_vouched, m_askedAt);
        return 0;
    }
    // Once may be an answer that came late or early; what arrived since waits for the next answer.
    const std::optional<qint64> suspected = std::exchange(m_suspectedUs, qint64(aheadUs));
    if (!suspected || (*suspected > 0) != (aheadUs > 0))
        return 0;
    m_suspectedUs.reset();
    if (aheadUs < 0) {
        // More frames than time: the first answer was a late one, and these dates are the better origin.
        m_originUs = originUs;
        m_vouched = std::max(m_vouched, m_askedAt);
        return 0;
    }
    const std::int64_t lost = std::min(*suspected, qint64(aheadUs)) * m_sampleRate / 1'000'000;
    m_inserted += lost;
    m_vouched = m_received + m_inserted;
    return lost;
}

void CaptureTimeKeeper::restart()
{
    m_restarted = true;
    m_suspectedUs.reset();
    m_vouched = m_received + m_inserted;
}

} // namespace brelta::platform
