/*
 * Runs speexdsp's echo canceller on float frames. Each process() call converts one frame of
 * microphone and reference to 16-bit PCM, cancels, and scales the result back. Handle owns the
 * Speex state and three frame-sized buffers allocated once in the constructor. process() reads the
 * first m_frame samples of each input, so every span must be at least that long.
 * echoPathResponse() reads the learnt taps; inputImpulseResponse() measures what a fresh instance
 * does to the microphone when the reference is silent.
 */
#include "platform/audio/PartitionedEchoFilter.h"

#include <speex/speex_echo.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace brelta::platform {

struct PartitionedEchoFilter::Handle
{
    SpeexEchoState *state = nullptr;
    std::vector<spx_int16_t> microphone;
    std::vector<spx_int16_t> reference;
    std::vector<spx_int16_t> out;
};

// If speex_echo_state_init fails, the constructor throws with state still null, and m_handle's
// deleter still runs.
void PartitionedEchoFilter::HandleDeleter::operator()(Handle *handle) const
{
    if (handle->state)
        speex_echo_state_destroy(handle->state);
    delete handle;
}

namespace {

void toPcm16(std::span<const float> in, std::vector<spx_int16_t> &out)
{
    // Rounded half away from zero, without a library call per sample.
    for (std::size_t i = 0; i < in.size(); ++i) {
        // Full scale maps to ±32767. Example: 0.5 gives 16383.5, then 16384.0 after adding 0.5,
        // truncated to 16384; -0.5 gives -16384.
        const float scaled = std::clamp(in[i], -1.0f, 1.0f) * 32767.0f;
        out[i] = spx_int16_t(scaled + (scaled >= 0 ? 0.5f : -0.5f));
    }
}

} // namespace

PartitionedEchoFilter::PartitionedEchoFilter(int sampleRate, int frame, int filterLength)
    : m_handle(new Handle)
    , m_frame(frame)
    , m_sampleRate(sampleRate)
{
    m_handle->state = speex_echo_state_init(frame, filterLength);
    if (!m_handle->state)
        throw std::runtime_error("cannot create the partitioned echo filter");
    // Speex takes the sample rate through a control call, not through init.
    speex_echo_ctl(m_handle->state, SPEEX_ECHO_SET_SAMPLING_RATE, &sampleRate);
    m_handle->microphone.resize(std::size_t(frame));
    m_handle->reference.resize(std::size_t(frame));
    m_handle->out.resize(std::size_t(frame));
}

PartitionedEchoFilter::~PartitionedEchoFilter() = default;

void PartitionedEchoFilter::process(std::span<const float> microphone, std::span<const float> reference,
                                    std::span<float> out)
{
    toPcm16(microphone.first(std::size_t(m_frame)), m_handle->microphone);
    toPcm16(reference.first(std::size_t(m_frame)), m_handle->reference);
    speex_echo_cancellation(m_handle->state, m_handle->microphone.data(), m_handle->reference.data(),
                            m_handle->out.data());
    // Divides by the same 32767 used in toPcm16, so an output of -32768 lands slightly below -1.
    for (int i = 0; i < m_frame; ++i)
        out[std::size_t(i)] = float(m_handle->out[std::size_t(i)]) / 32767.0f;
}

void PartitionedEchoFilter::reset()
{
    speex_echo_state_reset(m_handle->state);
}

std::vector<float> PartitionedEchoFilter::echoPathResponse() const
{
    spx_int32_t size = 0;
    speex_echo_ctl(m_handle->state, SPEEX_ECHO_GET_IMPULSE_RESPONSE_SIZE, &size);
    // A zero or negative size gives an empty result without asking for the taps.
    std::vector<spx_int32_t> taps(std::size_t(std::max<spx_int32_t>(size, 0)), 0);
    if (!taps.empty())
        speex_echo_ctl(m_handle->state, SPEEX_ECHO_GET_IMPULSE_RESPONSE, taps.data());
    // The taps are the library's raw integers, converted to float without scaling.
    return std::vector<float>(taps.begin(), taps.end());
}

std::vector<float> PartitionedEchoFilter::inputImpulseResponse(int length) const
{
    // Nothing on the reference: the filter's echo estimate stays zero and what comes out is the input filter's.
    PartitionedEchoFilter scratch(m_sampleRate, m_frame, m_frame);
    // Each output sample is divided by this amplitude, giving the response per unit input.
    constexpr float kImpulse = 0.5f;
    std::vector<float> microphone(std::size_t(m_frame), 0.0f);
    const std::vector<float> silence(std::size_t(m_frame), 0.0f);
    std::vector<float> out(std::size_t(m_frame), 0.0f);
    std::vector<float> response;
    microphone[0] = kImpulse;
    // Only the first frame carries the impulse; later frames are silent and collect the tail.
    // Whole frames are appended and then cut: with a 160-sample frame and length 400, three frames
    // give 480 samples, trimmed to 400.
    while (int(response.size()) < length) {
        scratch.process(microphone, silence, out);
        for (const float sample : out)
            response.push_back(sample / kImpulse);
        microphone[0] = 0.0f;
    }
    response.resize(std::size_t(length));
    return response;
}

} // namespace brelta::platform
