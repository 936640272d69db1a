/*
 * Brings microphone blocks to 16 kHz mono float, feeds them and the reference into one echo
 * canceller, and writes whatever the canceller releases to the AAC file right after each input.
 * Once the reference has ended, later reference input and breaks are ignored, so the rest of the
 * microphone passes as heard with nothing playing. The finish step flushes in order: converter,
 * then canceller, then file.
 */
#include "recording/web/EchoFreeEncoder.h"

#include "platform/audio/PcmConverter.h"

namespace brelta::recording {

using platform::PcmBuffer;
using platform::PcmFormat;
using platform::SampleType;

namespace {

// The one format for both the canceller's input and the written file; microphone blocks in any
// other format go through the converter first.
const PcmFormat kFormat{SampleType::Float32, EchoFreeEncoder::kSampleRate, 1};

} // namespace

EchoFreeEncoder::EchoFreeEncoder(const QString &path, const platform::AacEncoding &encoding)
    : m_writer(platform::AacFileWriter::create(path, kFormat, encoding))
{}

EchoFreeEncoder::~EchoFreeEncoder() = default;

const QString &EchoFreeEncoder::path() const
{
    return m_writer->path();
}

void EchoFreeEncoder::addMicrophone(const PcmBuffer &block)
{
    if (block.isEmpty())
        return;
    if (block.format() != kFormat) {
        // The converter is kept while blocks keep one format, because whatever it holds back
        // between blocks is only released by the flush in finish(); a new format rebuilds it.
        if (!m_converter || m_converter->inputFormat() != block.format())
            m_converter = std::make_unique<platform::PcmConverter>(block.format(), kFormat);
        const PcmBuffer converted = m_converter->convert(block);
        // Only the first frameLength() samples of channel 0 are valid audio; the converter has
        // already made the block mono.
        m_canceller.addMicrophone(converted.floatChannel(0).first(converted.frameLength()));
    } else {
        m_canceller.addMicrophone(block.floatChannel(0).first(block.frameLength()));
    }
    // Each input may release some echo-free output or none; writing it at once keeps the file as
    // far along as the canceller.
    write(m_canceller.takeOutput());
}

void EchoFreeEncoder::addReference(std::span<const float> samples)
{
    // After endReference() any reference that still arrives is dropped rather than placed on the
    // microphone's timeline.
    if (m_referenceEnded)
        return;
    m_canceller.addReference(samples);
    write(m_canceller.takeOutput());
}

void EchoFreeEncoder::addReferenceSilence(std::int64_t samples)
{
    if (m_referenceEnded)
        return;
    m_canceller.addReferenceSilence(samples);
    write(m_canceller.takeOutput());
}

void EchoFreeEncoder::addReferenceGap(std::int64_t samples)
{
    if (m_referenceEnded)
        return;
    m_canceller.addReferenceGap(samples);
    write(m_canceller.takeOutput());
}

void EchoFreeEncoder::markBreak()
{
    if (!m_referenceEnded)
        m_canceller.markBreak();
}

void EchoFreeEncoder::endReference()
{
    if (m_referenceEnded)
        return;
    // Set before the canceller is told, so a second call does nothing.
    m_referenceEnded = true;
    m_canceller.endReference();
    write(m_canceller.takeOutput());
}

void EchoFreeEncoder::write(std::vector<float> samples)
{
    // An empty result only means the canceller is still holding samples back.
    if (samples.empty())
        return;
    const auto length = std::uint32_t(samples.size());
    PcmBuffer block(kFormat, length);
    std::copy(samples.begin(), samples.end(), block.floatChannel(0).begin());
    // The buffer is allocated for `length` frames, but its frame length must be set to mark them
    // as filled.
    block.setFrameLength(length);
    m_writer->write(block);
}

double EchoFreeEncoder::finish()
{
    // The converter's held-back samples must reach the canceller before the canceller finishes, or
    // the microphone's last moment would be lost.
    if (m_converter) {
        const PcmBuffer rest = m_converter->flush();
        if (!rest.isEmpty())
            m_canceller.addMicrophone(rest.floatChannel(0).first(rest.frameLength()));
    }
    write(m_canceller.finish());
    // The file is completed only after the canceller's last output has been written.
    m_writer->finish();
    return m_writer->writtenSeconds();
}

void EchoFreeEncoder::discard()
{
    m_writer->discard();
}

} // namespace brelta::recording
