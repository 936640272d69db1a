// Records the microphone into the file named by the first argument until it is killed; prints "recording <ms>"
// once the recording runs, with when its first audio was captured (milliseconds since the epoch). The crash
// test kills it with SIGKILL and reads what the file kept.
#include "recording/recorders/SimpleAudioRecorder.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QCoroTimer>
#include <QTimer>
#include <QUrl>

#include <cstdio>

using brelta::recording::SimpleAudioRecorder;

namespace {

// A free coroutine: the recorder lives in main()'s frame until the process is killed.
QCoro::Task<> startRecording(SimpleAudioRecorder *recorder, QString path)
{
    try {
        QCoro::Task<> started = recorder->start(QUrl::fromLocalFile(path));
        co_await std::move(started);
        // The first block, which dates the recording, may come a moment after the start.
        while (!recorder->firstAudioTime()) {
            QCoro::Task<> waited = QCoro::sleepFor(std::chrono::milliseconds(5));
            co_await std::move(waited);
        }
        std::printf("recording %lld\n", static_cast<long long>(recorder->firstAudioTime()->toMSecsSinceEpoch()));
        std::fflush(stdout);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "cannot record: %s\n", error.what());
        QCoreApplication::exit(1);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("usage: recording_crash_helper <file.m4a>\n", stderr);
        return 2;
    }
    SimpleAudioRecorder recorder;
    const QString path = QString::fromLocal8Bit(argv[1]);
    QTimer::singleShot(0, &app, [&recorder, path] { startRecording(&recorder, path); });
    return QCoreApplication::exec();
}
