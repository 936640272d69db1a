/*
 * Lays the reference blocks on the microphone's timeline as pieces to append. Blocks that come
 * before setMicrophoneStart() wait in m_waiting, each with the restart flag it came under, and are
 * placed in order once the start is known. Later blocks go straight to place(). place() dates only
 * the first block after a restart, filling the difference with silence or marking samples to drop,
 * and m_length counts every sample handed out.
 */
#include "recording/web/ReferenceTimeline.h"

#include <algorithm>

namespace brelta::recording {

ReferenceTimeline::ReferenceTimeline(int sampleRate) : m_sampleRate(sampleRate) {}

std::vector<ReferenceTimeline::Piece> ReferenceTimeline::setMicrophoneStart(qint64 epochMs)
{
    m_microphoneStartMs = epochMs;
    // A capture restarted after the last waiting block: placing those must not use it up.
    const bool restartAfterThem = m_restart;
    std::vector<Piece> pieces;
    for (Waiting &waiting : std::exchange(m_waiting, {})) {
        if (waiting.restart)
            captureRestarted();
        if (std::optional<Piece> piece = place(waiting.samples, waiting.arrivedAtMs))
            pieces.push_back(std::move(*piece));
    }
    m_restart = m_restart || restartAfterThem;
    return pieces;
}

std::vector<ReferenceTimeline::Piece> ReferenceTimeline::add(std::span<const float> block, qint64 arrivedAtMs)
{
    if (!m_microphoneStartMs) {
        // The pending restart goes with the block that follows it, so the replay restarts at the
        // same block.
        m_waiting.push_back(Waiting{std::vector<float>(block.begin(), block.end()), arrivedAtMs, m_restart});
        m_restart = false;
        return {};
    }
    std::vector<Piece> pieces;
    if (std::optional<Piece> piece = place(block, arrivedAtMs))
        pieces.push_back(std::move(*piece));
    return pieces;
}

void ReferenceTimeline::captureRestarted()
{
    m_restart = true;
}

void ReferenceTimeline::pause()
{
    m_lastArrivalMs.reset();
}

void ReferenceTimeline::resume()
{
    m_break = true;
}

std::optional<ReferenceTimeline::Piece> ReferenceTimeline::place(std::span<const float> block, qint64 arrivedAtMs)
{
    Piece piece;
    if (m_restart) {
        m_restart = false;
        // This is when the block's first sample played: 800 samples at 16000 Hz arriving at 10000
        // ms start at 9950.
        const qint64 blockStartMs = arrivedAtMs - qint64(block.size()) * 1000 / m_sampleRate;
        std::optional<qint64> expectedMs;
        // A first capture is measured against the microphone's start, and a later one against
        // where the reference last ended. After pause() there is no last arrival, so the block
        // follows on without silence or drop.
        if (m_length == 0 && m_toDrop == 0)
            expectedMs = m_microphoneStartMs;
        else if (m_lastArrivalMs)
            expectedMs = m_lastArrivalMs;
        if (m_length > 0 || m_toDrop > 0)
            piece.breaks = true;
        if (expectedMs) {
            // With an expected time of 9900, the offset is 50 ms, giving 800 samples of silence.
            // With 10000 it is -800, and 800 samples are dropped.
            const std::int64_t offset = samplesFor(blockStartMs - *expectedMs);
            if (offset > 0) {
                piece.silence = offset;
                piece.silenceIsGap = piece.breaks;
            } else
                m_toDrop = -offset;
        }
    }
    piece.breaks = piece.breaks || std::exchange(m_break, false);
    // A drop can span several blocks, and m_toDrop carries the rest to the next one.
    const std::size_t dropped = std::size_t(std::min<std::int64_t>(m_toDrop, std::int64_t(block.size())));
    m_toDrop -= std::int64_t(dropped);
    piece.samples.assign(block.begin() + std::ptrdiff_t(dropped), block.end());
    m_lastArrivalMs = arrivedAtMs;
    // A block that was dropped whole yields no piece.
    if (piece.silence == 0 && piece.samples.empty()) {
        if (piece.breaks)
            m_break = true; // carried to the next piece that holds something
        return std::nullopt;
    }
    m_length += piece.silence + std::int64_t(piece.samples.size());
    return piece;
}

} // namespace brelta::recording
