#include "platform/audio/echo/WebRtcEchoStage.h"

#include <QLoggingCategory>

// The library's headers are written for an older compiler and warn under ours.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#pragma GCC diagnostic pop

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

Q_LOGGING_CATEGORY(lcWebRtcEchoStage, "brelta.platform.WebRtcEchoStage")

namespace brelta::platform::echo {

namespace {

// The delay handed to the canceller sits this far below the measured one: a reference that reaches the
// canceller after its echo cannot be removed any more, one that arrives a little early costs nothing.
constexpr int kReportBelowMs = 30;
// Reported delays outside this range mean the reference fed to the canceller must be moved instead.
constexpr int kMaxReportedDelayMs = 400;
// After a move, the echo trails the reference by this much.
constexpr int kShiftTargetMs = 60;

void configure(webrtc::Config &config, bool delayAgnostic)
{
    // The extended filter covers the long, unsteady paths of a desktop (speakers to microphone through two
    // sound-server streams); without it removal drops when the delay moves.
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
    config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(delayAgnostic));
    config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
}

webrtc::StreamConfig streamConfig(int sampleRate)
{
    return webrtc::StreamConfig(sampleRate, 1);
}

} // namespace

WebRtcEchoStage::WebRtcEchoStage(int sampleRate, int frame) : m_sampleRate(sampleRate), m_frame(frame)
{
    webrtc::Config config;
    configure(config, true);
    m_apm.reset(webrtc::AudioProcessing::Create(config));
    if (!m_apm)
        throw std::runtime_error("cannot create WebRTC audio processing");
    const webrtc::StreamConfig stream = streamConfig(sampleRate);
    webrtc::ProcessingConfig streams{{stream, stream, stream, stream}};
    int result = m_apm->Initialize(streams);
    // The user's voice is what we keep: nothing may change its level or colour but removing the echo (the
    // high-pass filter only takes away rumble below the voice).
    if (result == webrtc::AudioProcessing::kNoError)
        result = m_apm->high_pass_filter()->Enable(true);
    if (result == webrtc::AudioProcessing::kNoError)
        result = m_apm->gain_control()->Enable(false);
    if (result == webrtc::AudioProcessing::kNoError)
        result = m_apm->noise_suppression()->Enable(false);
    if (result == webrtc::AudioProcessing::kNoError)
        result = m_apm->echo_cancellation()->enable_drift_compensation(false);
    // Low: any stronger suppression takes several dB off the user talking over the other side, and what the
    // canceller leaves of a lone echo the gate after it removes anyway.
    if (result == webrtc::AudioProcessing::kNoError)
        result = m_apm->echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kLowSuppression);
    if (result == webrtc::AudioProcessing::kNoError)
        result = m_apm->echo_cancellation()->Enable(true);
    if (result != webrtc::AudioProcessing::kNoError)
        throw std::runtime_error("cannot set up WebRTC echo cancellation (error " + std::to_string(result) + ")");
}

WebRtcEchoStage::~WebRtcEchoStage() = default;

void WebRtcEchoStage::check(int result, const char *what)
{
    if (result == webrtc::AudioProcessing::kNoError || m_failed)
        return;
    m_failed = true;
    qCWarning(lcWebRtcEchoStage) << what << "failed with" << result << "- frames with reference sound are blanked";
}

void WebRtcEchoStage::update(const SampleStream &microphone, const SampleStream &reference, std::int64_t from,
                             std::optional<double> lagMs, std::span<float> out)
{
    std::vector<float> far(std::size_t(m_frame), 0.0f);
    std::vector<float> near(std::size_t(m_frame), 0.0f);
    reference.copy(from - m_shift, far);
    microphone.copy(from, near);
    const webrtc::StreamConfig stream = streamConfig(m_sampleRate);
    const float *farIn[] = {far.data()};
    float *farOut[] = {far.data()};
    check(m_apm->ProcessReverseStream(farIn, stream, stream, farOut), "ProcessReverseStream");
    const int reported = lagMs ? int(std::lround(*lagMs - double(m_shift) * 1000 / m_sampleRate)) - kReportBelowMs : 0;
    check(m_apm->set_stream_delay_ms(std::max(reported, 0)), "set_stream_delay_ms");
    const float *nearIn[] = {near.data()};
    float *nearOut[] = {out.data()};
    check(m_apm->ProcessStream(nearIn, stream, stream, nearOut), "ProcessStream");
}

void WebRtcEchoStage::follow(double lagMs, bool first)
{
    if (first) {
        // The delay is known from now on: the library's own search would only wander.
        webrtc::Config config;
        configure(config, false);
        m_apm->SetExtraOptions(config);
    }
    const double residualMs = lagMs - double(m_shift) * 1000 / m_sampleRate;
    if (residualMs - kReportBelowMs >= 0 && residualMs - kReportBelowMs <= kMaxReportedDelayMs)
        return;
    // Out of the canceller's reach: feed it the reference from elsewhere, in whole frames, and let it learn the
    // echo again.
    m_shift = (std::llround((lagMs - kShiftTargetMs) * m_sampleRate / 1000) / m_frame) * m_frame;
    qCInfo(lcWebRtcEchoStage).nospace() << "reference moved by " << double(m_shift) * 1000 / m_sampleRate
                                        << " ms to keep the echo in reach";
}

} // namespace brelta::platform::echo
