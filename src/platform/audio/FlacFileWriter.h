#pragma once

#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>

namespace brelta::platform {

// Writes 16-bit mono PCM into a FLAC file as it comes (FFmpeg's encoder and muxer): lossless, so what is read
// back is what was written, at about half the size of the PCM for speech and next to nothing for silence.
//
// Each frame goes to the system as soon as it is coded, so a file cut off by a crash reads up to its last
// whole frame and loses at most the frame being filled. close() codes the rest and writes the length into the
// header. Throws AudioFileError (AacFileWriter.h) naming the file and the reason.
//
// Not thread-safe; one thread at a time may use a writer (it may move between threads).
class FlacFileWriter
{
public:
    // Audio one frame holds: the most a crash loses. Shorter frames cost a few bytes more each.
    static constexpr std::chrono::milliseconds frameDuration{20};

    // Creates the file at `path`, replacing one that exists. A failed create leaves no file.
    static std::unique_ptr<FlacFileWriter> create(const QString &path, int sampleRate);
    // Without close() the file stays as written so far, readable up to its last frame.
    ~FlacFileWriter();
    FlacFileWriter(const FlacFileWriter &) = delete;
    FlacFileWriter &operator=(const FlacFileWriter &) = delete;

    void write(std::span<const std::int16_t> samples);
    void writeSilence(std::int64_t samples);
    // Codes what is left and ends the file; later writes throw. Calling it again does nothing.
    void close();

    const QString &path() const;
    int sampleRate() const;
    // Samples taken by write() and writeSilence().
    std::int64_t samplesWritten() const;

private:
    struct State;
    explicit FlacFileWriter(std::unique_ptr<State> state);
    std::unique_ptr<State> d;
};

} // namespace brelta::platform
