#pragma once

extern "C" {
#include <libavutil/tx.h>
}

#include <array>
#include <memory>

namespace brelta::platform::echo {

// Real-to-complex transforms of `size` samples into size / 2 + 1 bins (interleaved real and imaginary parts)
// and back, with the buffers they work on: two of samples, two of spectra, each size + 2 floats. FFmpeg's
// transforms want aligned memory, hence buffers of its own.
class RealTransform
{
public:
    // Throws std::runtime_error naming `what` when FFmpeg cannot set the transform up.
    RealTransform(int size, const char *what);

    float *samples(int which) { return m_buffers[std::size_t(which)].get(); }
    float *spectrum(int which) { return m_buffers[std::size_t(2 + which)].get(); }

    void forward(int which);
    // Overwrites the spectrum.
    void inverse(int which);

private:
    struct TxDeleter
    {
        void operator()(AVTXContext *context) const;
    };
    struct AvFree
    {
        void operator()(float *memory) const;
    };

    int m_size;
    std::unique_ptr<AVTXContext, TxDeleter> m_forward;
    std::unique_ptr<AVTXContext, TxDeleter> m_inverse;
    av_tx_fn m_forwardFn = nullptr;
    av_tx_fn m_inverseFn = nullptr;
    std::array<std::unique_ptr<float[], AvFree>, 4> m_buffers;
};

} // namespace brelta::platform::echo
