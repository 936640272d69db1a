/*
 * Sets up FFmpeg's real transform both ways for one size, with four aligned buffers; forward()
 * turns the chosen sample buffer into its spectrum buffer, and inverse() turns it back.
 */
#include "platform/audio/echo/RealTransform.h"

extern "C" {
#include <libavutil/mem.h>
}

#include <stdexcept>
#include <string>

namespace brelta::platform::echo {

void RealTransform::TxDeleter::operator()(AVTXContext *context) const
{
    av_tx_uninit(&context);
}

void RealTransform::AvFree::operator()(float *memory) const
{
    av_free(memory);
}

RealTransform::RealTransform(int size, const char *what) : m_size(size)
{
    AVTXContext *forward = nullptr;
    AVTXContext *inverse = nullptr;
    const float one = 1.0f;
    // The inverse is scaled by 1/size, so forward then inverse gives back the samples.
    const float inverseScale = 1.0f / float(size);
    int result = av_tx_init(&forward, &m_forwardFn, AV_TX_FLOAT_RDFT, 0, size, &one, 0);
    // Owned before the result is checked, so a failed setup still frees the context when the
    // constructor throws.
    m_forward.reset(forward);
    if (result >= 0) {
        result = av_tx_init(&inverse, &m_inverseFn, AV_TX_FLOAT_RDFT, 1, size, &inverseScale, 0);
        m_inverse.reset(inverse);
    }
    if (result < 0)
        throw std::runtime_error(std::string("cannot set up the transform of the ") + what);
    for (auto &buffer : m_buffers) {
        // size + 2 floats hold size / 2 + 1 interleaved bins: 320 samples give 161 bins, 322
        // floats.
        buffer.reset(static_cast<float *>(av_malloc(sizeof(float) * std::size_t(size + 2))));
        if (!buffer)
            throw std::runtime_error(std::string("out of memory for the transform of the ") + what);
    }
}

void RealTransform::forward(int which)
{
    m_forwardFn(m_forward.get(), spectrum(which), samples(which), sizeof(float));
    // The library leaves the imaginary part of the last bin (always zero) unwritten.
    spectrum(which)[m_size + 1] = 0.0f;
}

void RealTransform::inverse(int which)
{
    m_inverseFn(m_inverse.get(), samples(which), spectrum(which), sizeof(float));
}

} // namespace brelta::platform::echo
