/*
 * Encodes 16-bit mono samples into FLAC as they arrive. Samples collect in State::pending until
 * they fill one encoder frame, which is handed to FFmpeg's encoder, and every packet it yields
 * goes straight to the muxer. create() sets up the encoder, the frame buffer and then the muxer,
 * and writes the header. write() and writeSilence() both go through append(), which counts the
 * samples and cuts them into frames. close() encodes the short last frame, drains the encoder and
 * writes the trailer; its closed flag makes later appends throw.
 */
#include "platform/audio/FlacFileWriter.h"

#include "platform/audio/AudioFileFailure.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <vector>

namespace brelta::platform {

using ffmpeg::fail;
using ffmpeg::failCode;

namespace {

// Closes the output file before freeing the muxer, because avformat_free_context does not close
// pb. pb is null when create failed before avio_open, or after close() has already closed it.
struct MuxerDeleter
{
    void operator()(AVFormatContext *context) const
    {
        if (context->pb)
            avio_closep(&context->pb);
        avformat_free_context(context);
    }
};

} // namespace

struct FlacFileWriter::State
{
    QString path;
    int sampleRate = 0;
    ffmpeg::CodecContext encoder;
    std::unique_ptr<AVFormatContext, MuxerDeleter> muxer;
    ffmpeg::Frame frame;
    ffmpeg::Packet packet;
    std::vector<std::int16_t> pending; // samples of the frame being filled
    // Timestamp of the next frame in samples, matching the encoder's 1/sampleRate time base.
    std::int64_t nextPts = 0;
    // Counts samples when append takes them, so samples still waiting in pending are included.
    std::int64_t written = 0;
    bool closed = false;

    // Collects every packet the encoder has ready. EAGAIN (it needs more input) and EOF (it has
    // been drained) both end the loop normally; any other result throws.
    void sendPackets()
    {
        int result;
        while ((result = avcodec_receive_packet(encoder.get(), packet.get())) == 0) {
            // The muxer may change the stream's time base when it writes the header, so packets
            // are rescaled rather than assumed to match.
            av_packet_rescale_ts(packet.get(), encoder->time_base, muxer->streams[0]->time_base);
            packet->stream_index = 0;
            // Flushed to the system with each packet (AVFMT_FLAG_FLUSH_PACKETS).
            if ((result = av_write_frame(muxer.get(), packet.get())) < 0)
                failCode(path, QStringLiteral("cannot write audio"), result);
        }
        if (result != AVERROR(EAGAIN) && result != AVERROR_EOF)
            failCode(path, QStringLiteral("cannot encode audio"), result);
    }

    // One frame buffer is reused for every call. make_writable is needed because the encoder may
    // still reference the previous contents.
    void encode(std::span<const std::int16_t> samples)
    {
        int result = av_frame_make_writable(frame.get());
        if (result < 0)
            failCode(path, QStringLiteral("cannot encode audio"), result);
        // The real count is set, so close() can encode a last frame shorter than frame_size;
        // append never passes more than frame_size samples.
        frame->nb_samples = int(samples.size());
        std::memcpy(frame->data[0], samples.data(), samples.size_bytes());
        frame->pts = nextPts;
        nextPts += std::int64_t(samples.size());
        if ((result = avcodec_send_frame(encoder.get(), frame.get())) < 0)
            failCode(path, QStringLiteral("cannot encode audio"), result);
        sendPackets();
    }

    // Example: at 16 kHz frame_size is 320. If pending holds 300 samples and 50 arrive, 20
    // complete the frame, which is encoded, and the other 30 start the next one.
    void append(std::span<const std::int16_t> samples)
    {
        if (closed)
            fail(path, QStringLiteral("the file is already closed"));
        const auto frameSize = std::size_t(encoder->frame_size);
        while (!samples.empty()) {
            const std::size_t take = std::min(samples.size(), frameSize - pending.size());
            pending.insert(pending.end(), samples.begin(), samples.begin() + std::ptrdiff_t(take));
            samples = samples.subspan(take);
            written += std::int64_t(take);
            if (pending.size() == frameSize) {
                encode(pending);
                pending.clear();
            }
        }
    }
};

FlacFileWriter::FlacFileWriter(std::unique_ptr<State> state) : d(std::move(state)) {}

std::unique_ptr<FlacFileWriter> FlacFileWriter::create(const QString &path, int sampleRate)
{
    if (sampleRate <= 0)
        fail(path, QStringLiteral("invalid sample rate"));
    auto state = std::make_unique<State>();
    state->path = path;
    state->sampleRate = sampleRate;

    const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_FLAC);
    if (!codec)
        fail(path, QStringLiteral("FFmpeg has no FLAC encoder"));
    state->encoder.reset(avcodec_alloc_context3(codec));
    state->frame.reset(av_frame_alloc());
    state->packet.reset(av_packet_alloc());
    if (!state->encoder || !state->frame || !state->packet)
        fail(path, QStringLiteral("out of memory"));
    AVCodecContext *encoder = state->encoder.get();
    encoder->sample_fmt = AV_SAMPLE_FMT_S16;
    encoder->sample_rate = sampleRate;
    av_channel_layout_default(&encoder->ch_layout, 1);
    encoder->time_base = AVRational{1, sampleRate};
    // 20 ms per frame: 16000 * 20 / 1000 = 320 samples. At very low rates the frame size is raised
    // to at least 16 samples.
    encoder->frame_size = std::max(16, int(sampleRate * frameDuration.count() / 1000));
    if (const int result = avcodec_open2(encoder, codec, nullptr); result < 0)
        failCode(path, QStringLiteral("cannot open the FLAC encoder"), result);
    state->frame->format = AV_SAMPLE_FMT_S16;
    state->frame->sample_rate = sampleRate;
    state->frame->nb_samples = encoder->frame_size;
    av_channel_layout_copy(&state->frame->ch_layout, &encoder->ch_layout);
    if (const int result = av_frame_get_buffer(state->frame.get(), 0); result < 0)
        failCode(path, QStringLiteral("out of memory"), result);
    state->pending.reserve(std::size_t(encoder->frame_size));

    AVFormatContext *raw = nullptr;
    // The format is chosen by name rather than from the path's extension, so any file name gets
    // FLAC.
    int result = avformat_alloc_output_context2(&raw, nullptr, "flac", nullptr);
    state->muxer.reset(raw);
    if (result < 0)
        failCode(path, QStringLiteral("cannot set up the FLAC file"), result);
    // Every packet reaches the system as it is written; no padding block for tags nobody adds.
    state->muxer->flags |= AVFMT_FLAG_FLUSH_PACKETS | AVFMT_FLAG_BITEXACT;
    state->muxer->metadata_header_padding = 0;
    AVStream *stream = avformat_new_stream(state->muxer.get(), nullptr);
    if (!stream)
        fail(path, QStringLiteral("out of memory"));
    if ((result = avcodec_parameters_from_context(stream->codecpar, encoder)) < 0)
        failCode(path, QStringLiteral("cannot describe the audio stream"), result);
    stream->time_base = encoder->time_base;
    if ((result = avio_open(&state->muxer->pb, QFile::encodeName(path).constData(), AVIO_FLAG_WRITE)) < 0)
        failCode(path, QStringLiteral("cannot create the file"), result);
    // A header write can fail inside the I/O buffer without an error code, so pb is flushed and
    // its error checked here.
    if ((result = avformat_write_header(state->muxer.get(), nullptr)) >= 0) {
        avio_flush(state->muxer->pb);
        result = state->muxer->pb->error;
    }
    if (result < 0) {
        // Resetting the muxer closes the file before it is removed, so a failed create leaves no
        // file behind.
        state->muxer.reset();
        QFile::remove(path);
        failCode(path, QStringLiteral("cannot write the file header"), result);
    }
    // The constructor is private, so make_unique cannot reach it.
    return std::unique_ptr<FlacFileWriter>(new FlacFileWriter(std::move(state)));
}

FlacFileWriter::~FlacFileWriter() = default;

void FlacFileWriter::write(std::span<const std::int16_t> samples)
{
    d->append(samples);
}

void FlacFileWriter::writeSilence(std::int64_t samples)
{
    // Zeros go in chunks of at most one frame, so a silence of any length needs only one
    // frame-sized buffer. A zero or negative count writes nothing.
    const std::vector<std::int16_t> zeros(std::size_t(d->encoder->frame_size), 0);
    for (std::int64_t left = samples; left > 0;) {
        const std::int64_t take = std::min(left, std::int64_t(zeros.size()));
        d->append(std::span(zeros).first(std::size_t(take)));
        left -= take;
    }
}

void FlacFileWriter::close()
{
    if (d->closed)
        return;
    // Set before anything that can throw, so after a failed close a second close() returns at once
    // and writes still throw.
    d->closed = true;
    if (!d->pending.empty())
        d->encode(d->pending);
    d->pending.clear();
    // A null frame starts draining, and sendPackets then collects the encoder's remaining packets
    // up to EOF.
    int result = avcodec_send_frame(d->encoder.get(), nullptr);
    if (result < 0 && result != AVERROR_EOF)
        failCode(d->path, QStringLiteral("cannot encode audio"), result);
    d->sendPackets();
    if ((result = av_write_trailer(d->muxer.get())) < 0)
        failCode(d->path, QStringLiteral("cannot end the file"), result);
    // avio_closep nulls pb, so the deleter does not close the file a second time.
    if ((result = avio_closep(&d->muxer->pb)) < 0)
        failCode(d->path, QStringLiteral("cannot end the file"), result);
}

const QString &FlacFileWriter::path() const
{
    return d->path;
}

int FlacFileWriter::sampleRate() const
{
    return d->sampleRate;
}

std::int64_t FlacFileWriter::samplesWritten() const
{
    return d->written;
}

} // namespace brelta::platform
