#pragma once

// Internal to the audio facility: how its readers and writers fail on a file, naming it.

#include "platform/audio/AacFileWriter.h"
#include "platform/audio/FfmpegHandles.h"

namespace brelta::platform::ffmpeg {

[[noreturn]] inline void fail(const QString &path, const QString &what)
{
    throw AudioFileError(QStringLiteral("%1: %2").arg(path, what).toStdString());
}

// What FFmpeg said of the failing call, after `what`.
[[noreturn]] inline void failCode(const QString &path, const QString &what, int code)
{
    fail(path, QStringLiteral("%1: %2").arg(what, errorText(code)));
}

} // namespace brelta::platform::ffmpeg
