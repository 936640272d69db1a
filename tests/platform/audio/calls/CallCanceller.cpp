/*
 * Feeds a synthetic call to the echo canceller piece by piece, reference before microphone. It
 * gathers what each step makes ready plus what finish() flushes, so the output lines up with the
 * microphone.
 */
#include "CallCanceller.h"

#include "platform/audio/EchoCanceller.h"

namespace brelta::testcalls {

std::vector<float> cancelCall(const SyntheticCall &call)
{
    platform::EchoCancellerOptions options;
    options.sampleRate = call.recipe.sampleRate;
    platform::EchoCanceller canceller(options);
    const std::size_t piece = std::size_t(call.recipe.sampleRate / 10);
    std::vector<float> output;
    output.reserve(call.microphone.size());
    for (std::size_t at = 0; at < call.microphone.size(); at += piece) {
        // The last piece holds whatever is left: 10000 samples at 48 kHz give two pieces of 4800,
        // then one of 400.
        const std::size_t length = std::min(piece, call.microphone.size() - at);
        canceller.addReference(std::span(call.reference).subspan(at, length));
        canceller.addMicrophone(std::span(call.microphone).subspan(at, length));
        const std::vector<float> ready = canceller.takeOutput();
        output.insert(output.end(), ready.begin(), ready.end());
    }
    const std::vector<float> rest = canceller.finish();
    output.insert(output.end(), rest.begin(), rest.end());
    return output;
}

} // namespace brelta::testcalls
