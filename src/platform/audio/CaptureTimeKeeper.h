#pragma once

#include <QtGlobal>

#include <cstdint>
#include <optional>

namespace brelta::platform {

// Finds the samples a record stream never delivered (the device overran, the source was suspended and went on),
// from the sound server's own dates: when it captured the last frame it had written to the stream, which for a
// stream without loss advances exactly as the frames do. Loss shows as those dates running ahead of the frames,
// once and for good; a late answer, as once only. Counts frames of the stream as the capture hands them on,
// silence put in for lost frames included; only frames that an answer of the server has shown in their place
// are vouched for.
class CaptureTimeKeeper
{
public:
    // Less than this is the dates' own unsteadiness (a device's period, the server's estimate of its latency:
    // single answers up to 21 ms off under PulseAudio, 30 ms under PipeWire, seen in the tests).
    static constexpr qint64 kLossAtLeastUs = 40'000;

    explicit CaptureTimeKeeper(int sampleRate) : m_sampleRate(sampleRate) {}

    // `frames` more frames arrived from the server.
    void received(std::int64_t frames) { m_received += frames; }
    // A timing update was asked for now: its answer places what arrived so far.
    void asked() { m_askedAt = m_received + m_inserted; }
    // The server's answer: it had written `serverFrames` frames to the stream, the last of them captured at
    // `capturedUs` (microseconds on the server's clock). Returns the frames lost since the last answer that
    // showed none, once a second answer confirms them; 0 otherwise.
    std::int64_t answered(qint64 capturedUs, std::int64_t serverFrames);
    // No dates came with the answer (the server cannot tell): what was asked about is taken as it is.
    void answeredWithout() { m_vouched = std::max(m_vouched, m_askedAt); }
    // The stream's time stood still (a pause): its dates start afresh, and what arrived before is in place.
    void restart();

    // Frames of the stream, from its start, that are in their place; and all frames so far.
    std::int64_t vouchedFrames() const { return m_vouched; }
    std::int64_t frames() const { return m_received + m_inserted; }

private:
    qint64 durationUs(std::int64_t frames) const { return frames * 1'000'000 / m_sampleRate; }

    int m_sampleRate;
    std::int64_t m_received = 0;
    std::int64_t m_inserted = 0; // silence put in for lost frames
    std::int64_t m_askedAt = 0;
    std::int64_t m_vouched = 0;
    std::optional<double> m_originUs;       // when, by the server's dates, the stream's first frame was captured
    std::optional<qint64> m_suspectedUs;    // how far the last answer ran ahead or behind, when it did
    std::int64_t m_serverFramesAtStart = 0; // of the dates' present stretch
    bool m_restarted = true;
};

} // namespace brelta::platform
