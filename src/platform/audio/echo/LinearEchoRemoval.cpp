#include "platform/audio/echo/LinearEchoRemoval.h"

#include <QLoggingCategory>

#include <algorithm>
#include <vector>

Q_LOGGING_CATEGORY(lcLinearEchoRemoval, "brelta.platform.LinearEchoRemoval")

namespace brelta::platform::echo {

namespace {

constexpr int kMoveConfirmFrames = 10;
constexpr int kMoveConfirmWithinFrames = 200;
constexpr double kRoomRestRemoval = 1e4; // 40 dB

} // namespace

LinearEchoRemoval::LinearEchoRemoval(int sampleRate, int frame)
    : m_sampleRate(sampleRate)
    , m_frame(frame)
    , m_bands(frame)
    , m_room(sampleRate, frame)
{}

LinearEchoRemoval::Result LinearEchoRemoval::update(const EchoTimeline &timeline, const Frame &frame,
                                                    std::span<float> out)
{
    Result result;
    std::vector<float> micWindow(2 * std::size_t(m_frame), 0.0f);
    std::vector<float> refWindow(2 * std::size_t(m_frame), 0.0f);
    timeline.microphone().copy(frame.from, micWindow);
    // Where the clocks drift, the reference is lined up where the drift has moved the echo since it was first
    // followed: to the sample by the copy, and by the rest of a sample in the bands. The path the stages learnt
    // stays where they learnt it.
    double driftedMs = 0;
    if (frame.lagMs && frame.driftedLagMs) {
        if (!m_driftAnchor)
            m_driftAnchor = DriftAnchor{*frame.lagMs, *frame.driftedLagMs};
        driftedMs = *frame.driftedLagMs - m_driftAnchor->driftedMs;
    } else {
        m_driftAnchor.reset();
    }
    double shift = 0;
    if (frame.lagMs) {
        const double lagMs = m_driftAnchor ? m_driftAnchor->lagMs + driftedMs : *frame.lagMs;
        const std::int64_t lag = std::llround(lagMs * m_sampleRate / 1000);
        timeline.reference().copy(frame.from - lag, refWindow);
        m_bandsLag = lag;
        shift = lagMs * m_sampleRate / 1000 - double(lag);
    }
    // Only the stage chosen on the frames before puts this frame out.
    result.roomOutput = m_useRoom;
    m_bands.update(micWindow, refWindow, frame.mayLearn, result.roomOutput ? std::span<float>() : out, shift);
    followRelearning(frame.referenceSound, frame.from);
    // Where the bands alone remove all but a trace of the echo, its path fits their window and the room's stage
    // rests; it starts over when they no longer do.
    m_room.rest(!m_useRoom && m_bands.learnt() && m_bands.removal() >= kRoomRestRemoval);
    m_room.update(timeline.microphone(), timeline.reference(), frame.from, driftedMs * m_sampleRate / 1000, micWindow,
                  m_bands.microphoneSpectrum(), frame.echoAlone, result.roomOutput ? out : std::span<float>());
    // From the next frame on, the stage that removes clearly more of the echo alone (by twice as much) gives the
    // output: the bands alone where the echo path fits their window, which they then remove all but exactly, the
    // room's stage where it reaches further. Bands that learn anew remove nothing yet: the stages are compared
    // once they have.
    if (m_room.running() && !m_relearning) {
        if (!m_useRoom && m_room.bands().removal() > 2 * m_bands.removal())
            m_useRoom = true;
        else if (m_useRoom && m_bands.removal() > 2 * m_room.bands().removal())
            m_useRoom = false;
    }
    if (frame.echoAlone && frame.delaySettled && !m_confirmingMove && m_bands.learnt() && !m_bands.stale()) {
        m_bands.save(m_heldBands);
        m_heldBandsSaved = true;
    }
    result.learnAnew = confirmMove(frame.referenceSound, frame.heldEcho, frame.from);
    return result;
}

void LinearEchoRemoval::reset(std::optional<double> lagMs, bool reverberant)
{
    m_bands.reset();
    m_heldBandsSaved = false;
    m_room.reset(lagMs, reverberant);
    m_driftAnchor.reset();
    m_useRoom = false;
    m_confirmingMove = false;
    m_relearning = false;
}

void LinearEchoRemoval::followMove(double lagMs, bool reverberant)
{
    if (m_heldBandsSaved)
        m_bands.restore(m_heldBands);
    m_confirmingMove = true;
    m_moveConfirmations = 0;
    m_moveSoundFrames = 0;
    m_room.reset(lagMs, reverberant);
    m_driftAnchor.reset();
    m_useRoom = false;
}

void LinearEchoRemoval::relearnBands(bool watch)
{
    m_confirmingMove = false;
    m_bands.reset();
    m_heldBandsSaved = false;
    m_relearning = watch;
    m_relearnSoundFrames = 0;
}

std::int64_t LinearEchoRemoval::referenceNeededFor(std::int64_t from) const
{
    // The bands' window of two frames, where the drift lined it up last (it moves by far less than the margin
    // from one frame to the next).
    const std::int64_t margin = m_sampleRate / 1000;
    const std::int64_t bands = m_driftAnchor ? from + 2 * m_frame - m_bandsLag + margin : 0;
    return std::max(bands, m_room.referenceNeededFor(from));
}

bool LinearEchoRemoval::pathMayHaveChanged(bool roomOutput) const
{
    if (m_confirmingMove || m_relearning)
        return true;
    // The partitioned filter follows a changed path itself, and what its bands leave wavers with it.
    return !roomOutput && m_bands.learnt() && m_bands.stale();
}

// After a stall: the bands have learnt the path anew, or the room's stage has, or two seconds of reference sound
// went by without either (the frames are then decided as before the stall, not blanked for good).
void LinearEchoRemoval::followRelearning(bool referenceSound, std::int64_t from)
{
    if (!m_relearning)
        return;
    m_relearnSoundFrames += referenceSound ? 1 : 0;
    if (!m_bands.learnt() && !m_room.learnt() && m_relearnSoundFrames < kMoveConfirmWithinFrames)
        return;
    m_relearning = false;
    qCDebug(lcLinearEchoRemoval).nospace() << "at " << double(from + m_frame) / m_sampleRate << " s the bands "
                                           << (m_bands.learnt() ? "hold" : "have not learnt") << " the echo path again";
}

// After the echo moved: frames that hold echo in which what the bands leave does not follow it confirm that they
// hold its path (the user talking over it leaves what follows no echo); where they do not show it within two
// seconds of reference sound, they learn it anew.
bool LinearEchoRemoval::confirmMove(bool referenceSound, bool heldEcho, std::int64_t from)
{
    if (!m_confirmingMove || !referenceSound)
        return false;
    if (heldEcho)
        m_moveConfirmations = m_bands.stale() ? 0 : m_moveConfirmations + 1;
    if (m_moveConfirmations >= kMoveConfirmFrames) {
        m_confirmingMove = false;
        qCDebug(lcLinearEchoRemoval).nospace()
            << "at " << double(from) / m_sampleRate << " s the bands hold the moved echo";
        return false;
    }
    if (++m_moveSoundFrames < kMoveConfirmWithinFrames)
        return false;
    qCInfo(lcLinearEchoRemoval).nospace() << "at " << double(from) / m_sampleRate << " s the moved echo is learnt anew";
    return true;
}

} // namespace brelta::platform::echo
