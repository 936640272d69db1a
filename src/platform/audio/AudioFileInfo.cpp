/*
 * Opens an audio file with FFmpeg, takes its first audio stream and fills an AudioFileInfo from
 * that stream's parameters and a scan of all its packets. The duration runs from the earliest
 * packet timestamp to the latest packet end, and audibleSpanSeconds turns it into seconds,
 * dropping anything before 0. audioFileDuration only returns that field. Each failure throws
 * AudioFileError with the path, a phrase and FFmpeg's text for the code.
 */
#include "platform/audio/AudioFileInfo.h"

#include "platform/audio/AacFileWriter.h"
#include "platform/audio/FfmpegHandles.h"

#include <QFile>

#include <algorithm>
#include <limits>

namespace brelta::platform {

AudioFileInfo readAudioFileInfo(const QString &path)
{
    const auto failure = [&path](const QString &what, int code) {
        return AudioFileError(QStringLiteral("%1: %2: %3").arg(path, what, ffmpeg::errorText(code)).toStdString());
    };
    AVFormatContext *raw = nullptr;
    int result = avformat_open_input(&raw, QFile::encodeName(path).constData(), nullptr, nullptr);
    // Wrapped before the result is checked, so that every later throw still releases the opened
    // context.
    ffmpeg::InputFormat input(raw);
    if (result < 0)
        throw failure(QStringLiteral("cannot open the audio file"), result);
    if ((result = avformat_find_stream_info(input.get(), nullptr)) < 0)
        throw failure(QStringLiteral("cannot read the audio file"), result);
    // The first audio stream, even one without packets (a recording stopped before any audio came).
    int index = -1;
    for (unsigned i = 0; i < input->nb_streams && index < 0; ++i) {
        if (input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            index = int(i);
    }
    if (index < 0)
        throw failure(QStringLiteral("no audio stream"), AVERROR_STREAM_NOT_FOUND);
    const AVStream *stream = input->streams[index];

    AudioFileInfo info;
    info.container = QString::fromUtf8(input->iformat->name);
    info.codec = QString::fromUtf8(avcodec_get_name(stream->codecpar->codec_id));
    info.sampleRate = stream->codecpar->sample_rate;
    info.channels = stream->codecpar->ch_layout.nb_channels;
    info.bitRate = stream->codecpar->bit_rate;

    // Start at the extremes so that the first timed packet sets both; with no timed packet, end
    // stays at its minimum and the duration stays 0.
    std::int64_t start = std::numeric_limits<std::int64_t>::max();
    std::int64_t end = std::numeric_limits<std::int64_t>::min();
    ffmpeg::Packet packet(av_packet_alloc());
    while ((result = av_read_frame(input.get(), packet.get())) >= 0) {
        if (packet->stream_index == index && packet->pts != AV_NOPTS_VALUE) {
            start = std::min(start, packet->pts);
            end = std::max(end, packet->pts + packet->duration);
        }
        av_packet_unref(packet.get());
    }
    // A read error after at least one timed packet counts as the end of a cut-off file, and the
    // duration covers what was read. Only an error with nothing read throws.
    if (result != AVERROR_EOF && end == std::numeric_limits<std::int64_t>::min())
        throw failure(QStringLiteral("cannot read the audio file"), result);
    if (end > start)
        info.durationSeconds = audibleSpanSeconds(start, end, stream->time_base.num, stream->time_base.den);
    return info;
}

double audibleSpanSeconds(std::int64_t firstPts, std::int64_t endPts, int timeBaseNum, int timeBaseDen)
{
    // Priming samples carry negative timestamps; the audio a listener hears starts at 0. A file whose
    // every packet lies before 0 has nothing to hear: a negative length would pass for a span of time.
    const std::int64_t heardFrom = std::max<std::int64_t>(firstPts, 0);
    if (endPts <= heardFrom || timeBaseDen <= 0)
        return 0;
    // The difference is taken as a double before scaling, e.g. time base 1/44100, firstPts -1024,
    // endPts 441000: heardFrom is 0 and 441000 * 1 / 44100 gives 10 s.
    return double(endPts - heardFrom) * timeBaseNum / timeBaseDen;
}

double audioFileDuration(const QString &path)
{
    return readAudioFileInfo(path).durationSeconds;
}

} // namespace brelta::platform
