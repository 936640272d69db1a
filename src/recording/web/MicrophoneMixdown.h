#pragma once

#include "platform/audio/AudioCapture.h"
#include "platform/audio/PcmBuffer.h"

#include <QByteArray>
#include <QString>

#include <chrono>

#include <cstdint>
#include <span>
#include <vector>

namespace brelta::recording {

// How every capture of the microphone in a web-view recording is opened and brought to one channel. A server
// asked for one channel mixes a stereo source down by its own rule, and PipeWire's keeps the power of both
// channels, not their level (3 dB above the microphone): two captures of it that asked differently would not
// sound alike across their hand-over. So each asks for two channels and mixes them down here.
platform::AudioCaptureOptions microphoneCaptureOptions(QString serverAddress, int sampleRate, int blockMilliseconds,
                                                       std::chrono::milliseconds openTimeout);

// The block's channels averaged into one (a one-channel block as it is), appended to `samples`.
void appendMixedDown(const platform::PcmBuffer &block, std::vector<std::int16_t> &samples);

// The samples as 16-bit little-endian bytes.
QByteArray littleEndianBytes(std::span<const std::int16_t> samples);

} // namespace brelta::recording
