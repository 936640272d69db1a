#pragma once

#include "platform/audio/echo/SampleStream.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace webrtc {
class AudioProcessing;
}

namespace brelta::platform::echo {

// WebRTC's acoustic echo canceller, run only to show which frames hold echo alone: how much it removes from a
// frame says whether the frame held anything but the echo. Its delay range is short; where the echo lies
// further behind the reference, the reference it gets is moved in whole frames to keep the echo in reach.
// A failing library is reported once and leaves the frame as it came (failed()).
class WebRtcEchoStage
{
public:
    // Throws std::runtime_error when the library cannot be set up.
    WebRtcEchoStage(int sampleRate, int frame);
    ~WebRtcEchoStage();
    WebRtcEchoStage(const WebRtcEchoStage &) = delete;
    WebRtcEchoStage &operator=(const WebRtcEchoStage &) = delete;

    // One frame of the microphone from `from` on: the cancelled frame into `out`. `lagMs` is the echo's lag
    // behind the reference once found; before that the library looks for the echo itself.
    void update(const SampleStream &microphone, const SampleStream &reference, std::int64_t from,
                std::optional<double> lagMs, std::span<float> out);
    // The echo was found at, or moved to, `lagMs`.
    void follow(double lagMs, bool first);
    // The reference fed with microphone sample n is sample n - shift().
    std::int64_t shift() const { return m_shift; }
    bool failed() const { return m_failed; }

private:
    void check(int result, const char *what);

    int m_sampleRate;
    int m_frame;
    std::unique_ptr<webrtc::AudioProcessing> m_apm;
    std::int64_t m_shift = 0;
    bool m_failed = false;
};

} // namespace brelta::platform::echo
