#pragma once

#include <memory>
#include <span>
#include <vector>

namespace brelta::platform {

// A linear echo filter long enough for a room: speexdsp's multi-partition frequency-domain adaptive filter,
// which models the echo path over its whole length (the direct sound and the walls' reflections after it)
// and slows its own learning while the user talks over the echo. Its echo estimate (the microphone through
// its input filter, less what it puts out) is what the echo canceller's band subtraction works on in a room.
//
// Fed one frame at a time: the microphone and the reference lined up so that the echo's direct sound falls
// a little after the reference's start of the frame. Mono float samples in [-1, 1]; they cross the library
// as 16-bit samples.
// Not thread-safe: one caller at a time.
class PartitionedEchoFilter
{
public:
    // `frame` samples per call; the filter spans `filterLength` samples of the echo path. Throws
    // std::runtime_error when the library cannot make one.
    PartitionedEchoFilter(int sampleRate, int frame, int filterLength);
    ~PartitionedEchoFilter();
    PartitionedEchoFilter(const PartitionedEchoFilter &) = delete;
    PartitionedEchoFilter &operator=(const PartitionedEchoFilter &) = delete;

    // `microphone`, `reference` and `out` hold one frame each.
    void process(std::span<const float> microphone, std::span<const float> reference, std::span<float> out);
    // The echo path changed (or its alignment did): forget what was learnt.
    void reset();

    // The filter's output is the microphone through a fixed input filter (the library takes away a DC offset
    // and the lowest frequencies) less its echo estimate. The first `length` samples of that input filter's
    // impulse response, measured on a scratch instance, so that the echo estimate can be recovered exactly.
    std::vector<float> inputImpulseResponse(int length) const;
    // The echo path the filter has learnt, one tap per sample of its span (in the library's own scale: only
    // the shape counts).
    std::vector<float> echoPathResponse() const;

private:
    struct Handle;
    struct HandleDeleter
    {
        void operator()(Handle *handle) const;
    };
    std::unique_ptr<Handle, HandleDeleter> m_handle;
    int m_frame;
    int m_sampleRate = 0;
};

} // namespace brelta::platform
