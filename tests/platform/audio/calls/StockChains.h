#pragma once

// The echo-cancelling chains the libraries we link offer as they come, run on a call beside our canceller so
// that its figures can be read against theirs: WebRTC audio processing with its whole chain (canceller at high
// suppression with the extended filter and delay-agnostic mode, noise suppression, high-pass filter), and
// speexdsp's canceller followed by its preprocessor told about the canceller's state (the pair VoIP clients
// use). Neither is told where the echo lies; both take 10 ms frames of 16-bit samples.

#include <span>
#include <stdexcept>
#include <vector>

namespace brelta::testcalls {

class StockChainError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Both return as many samples as the microphone holds. Throw StockChainError when the library cannot be set up.
std::vector<float> webrtcFullChain(std::span<const float> reference, std::span<const float> microphone, int sampleRate);
std::vector<float> speexChain(std::span<const float> reference, std::span<const float> microphone, int sampleRate);

} // namespace brelta::testcalls
