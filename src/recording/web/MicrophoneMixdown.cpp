/*
 * Shared microphone helpers: options that open the microphone as 16-bit stereo at a chosen rate, a
 * mixdown that appends the mono average of a block's channels, and the conversion of 16-bit
 * samples to little-endian bytes.
 */
#include "recording/web/MicrophoneMixdown.h"

#include <QtEndian>

namespace brelta::recording {

using platform::PcmBuffer;
using platform::PcmFormat;
using platform::SampleType;

platform::AudioCaptureOptions microphoneCaptureOptions(QString serverAddress, int sampleRate, int blockMilliseconds,
                                                       std::chrono::milliseconds openTimeout)
{
    platform::AudioCaptureOptions options;
    options.serverAddress = std::move(serverAddress);
    // Stereo is requested, but the mixdown below also accepts mono blocks.
    options.format = PcmFormat{SampleType::Int16, sampleRate, 2};
    options.blockMilliseconds = blockMilliseconds;
    options.timeout = openTimeout;
    options.streamName = QStringLiteral("Microphone recording");
    return options;
}

void appendMixedDown(const PcmBuffer &block, std::vector<std::int16_t> &samples)
{
    const std::span<const std::int16_t> left = block.int16Channel(0).first(block.frameLength());
    const std::span<const std::int16_t> right =
        block.format().channels > 1 ? block.int16Channel(1).first(block.frameLength()) : left;
    samples.reserve(samples.size() + left.size());
    for (std::size_t i = 0; i < left.size(); ++i)
        samples.push_back(std::int16_t((int(left[i]) + int(right[i])) / 2));
}

QByteArray littleEndianBytes(std::span<const std::int16_t> samples)
{
    QByteArray bytes(qsizetype(samples.size() * 2), Qt::Uninitialized);
    auto *out = reinterpret_cast<uchar *>(bytes.data());
    for (std::size_t i = 0; i < samples.size(); ++i)
        qToLittleEndian(samples[i], out + 2 * i);
    return bytes;
}

} // namespace brelta::recording
