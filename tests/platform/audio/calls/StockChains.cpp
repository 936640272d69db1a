/*
 * Runs a call's microphone through two stock echo-cancelling chains against its reference, so
 * their output can be set beside the canceller under test. Both cut the signals into 10 ms frames
 * of sampleRate / 100 samples, pad past either track's end with silence, and trim the last frame
 * so the output is exactly as long as the microphone. WebRTC gets each reference frame before the
 * microphone frame it pairs with. Speexdsp works on 16-bit frames: echo cancellation first, then
 * the preprocessor that shares the canceller's state. Any failed setup step throws
 * StockChainError.
 */
#include "StockChains.h"

// The library's headers are written for an older compiler and warn under ours.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#pragma GCC diagnostic pop

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

namespace brelta::testcalls {

namespace {

// speexdsp's filter reaches this far behind the reference: past a Bluetooth output's 400 ms and a room's tail.
constexpr int kSpeexTailMs = 500;

// Non-finite samples become 0; others are clamped to [-1, 1], scaled by 32767 and rounded half
// away from zero, so 0.5 gives 16384 and -1 gives -32767.
std::int16_t toInt16(float sample)
{
    if (!std::isfinite(sample))
        return 0;
    return std::int16_t(std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767.0f));
}

// Any result other than kNoError becomes a StockChainError naming the step and the library's error
// code.
void check(int result, const char *what)
{
    if (result != webrtc::AudioProcessing::kNoError)
        throw StockChainError(std::string("WebRTC audio processing: cannot ") + what + " (error "
                              + std::to_string(result) + ")");
}

// The frame of `samples` from `at` on, silence past their end.
std::vector<float> frameOf(std::span<const float> samples, std::size_t at, std::size_t frame)
{
    // Zero-filled up front, so a frame that runs past the end of `samples` ends in silence, and a
    // reference shorter than the microphone feeds silence from then on.
    std::vector<float> out(frame, 0.0f);
    for (std::size_t i = 0; i < frame && at + i < samples.size(); ++i)
        out[i] = std::isfinite(samples[at + i]) ? std::clamp(samples[at + i], -1.0f, 1.0f) : 0.0f;
    return out;
}

} // namespace

std::vector<float> webrtcFullChain(std::span<const float> reference, std::span<const float> microphone, int sampleRate)
{
    webrtc::Config config;
    // Both options go into the config before Create, since they are passed to the processor only
    // through it.
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
    config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
    const std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create(config));
    if (!apm)
        throw StockChainError("cannot create WebRTC audio processing");
    // One mono stream at the call's rate serves as input, output, reverse input and reverse output
    // alike.
    const webrtc::StreamConfig stream(sampleRate, 1);
    check(apm->Initialize(webrtc::ProcessingConfig{{stream, stream, stream, stream}}), "initialise");
    check(apm->high_pass_filter()->Enable(true), "enable the high-pass filter");
    check(apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kHigh), "set noise suppression");
    check(apm->noise_suppression()->Enable(true), "enable noise suppression");
    check(apm->echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kHighSuppression),
          "set echo suppression");
    check(apm->echo_cancellation()->Enable(true), "enable echo cancellation");

    // At 16000 Hz this is 160 samples; integer division drops any remainder, so 44100 Hz gives
    // 441.
    const auto frame = std::size_t(sampleRate / 100);
    std::vector<float> output;
    output.reserve(microphone.size());
    for (std::size_t at = 0; at < microphone.size(); at += frame) {
        std::vector<float> far = frameOf(reference, at, frame);
        std::vector<float> near = frameOf(microphone, at, frame);
        const float *farChannel = far.data();
        float *farOut = far.data();
        // The reference frame goes in before the matching microphone frame on every pass.
        check(apm->ProcessReverseStream(&farChannel, stream, stream, &farOut), "take the reference");
        // The delay is reported as 0 on every frame, so the chain is given no hint of where the
        // echo lies.
        apm->set_stream_delay_ms(0);
        const float *nearChannel = near.data();
        float *outChannel = near.data();
        // Processed in place: `near` holds the cleaned frame afterwards.
        check(apm->ProcessStream(&nearChannel, stream, stream, &outChannel), "process the microphone");
        // Only the last frame can be short: a 1000-sample microphone at 16 kHz keeps 40 samples of
        // the frame at 960.
        const std::size_t length = std::min(frame, microphone.size() - at);
        output.insert(output.end(), near.begin(), near.begin() + std::ptrdiff_t(length));
    }
    return output;
}

std::vector<float> speexChain(std::span<const float> reference, std::span<const float> microphone, int sampleRate)
{
    const int frame = sampleRate / 100;
    // The tail in samples: 16000 * 500 / 1000 = 8000.
    SpeexEchoState *echo = speex_echo_state_init(frame, sampleRate * kSpeexTailMs / 1000);
    SpeexPreprocessState *preprocess = speex_preprocess_state_init(frame, sampleRate);
    // If only one state was created, it is destroyed before throwing.
    if (!echo || !preprocess) {
        if (echo)
            speex_echo_state_destroy(echo);
        if (preprocess)
            speex_preprocess_state_destroy(preprocess);
        throw StockChainError("cannot set up speexdsp's echo canceller");
    }
    // A mutable copy, because the control call takes a non-const pointer.
    int rate = sampleRate;
    speex_echo_ctl(echo, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    speex_preprocess_ctl(preprocess, SPEEX_PREPROCESS_SET_ECHO_STATE, echo);

    std::vector<spx_int16_t> far(std::size_t(frame), 0);
    std::vector<spx_int16_t> near(std::size_t(frame), 0);
    std::vector<spx_int16_t> out(std::size_t(frame), 0);
    std::vector<float> output;
    output.reserve(microphone.size());
    for (std::size_t at = 0; at < microphone.size(); at += std::size_t(frame)) {
        for (std::size_t i = 0; i < std::size_t(frame); ++i) {
            far[i] = at + i < reference.size() ? toInt16(reference[at + i]) : 0;
            near[i] = at + i < microphone.size() ? toInt16(microphone[at + i]) : 0;
        }
        speex_echo_cancellation(echo, near.data(), far.data(), out.data());
        speex_preprocess_run(preprocess, out.data());
        const std::size_t length = std::min(std::size_t(frame), microphone.size() - at);
        for (std::size_t i = 0; i < length; ++i)
            output.push_back(float(out[i]) / 32768.0f);
    }
    // The preprocessor goes first, because it was handed the echo state.
    speex_preprocess_state_destroy(preprocess);
    speex_echo_state_destroy(echo);
    return output;
}

} // namespace brelta::testcalls
