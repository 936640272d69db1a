// Records through the web-view recorder into the file named by the first argument until it is killed; prints
// "recording <ms>" once the recording runs, with when its first audio was captured (milliseconds since the
// epoch). The recovery test kills it with SIGKILL and completes what it left.
#include "recording/web/WebViewAudioRecorder.h"

#include <QCoroTask>
#include <QGuiApplication>
#include <QTimer>
#include <QUrl>

#include <cstdio>

using brelta::recording::WebViewAudioRecorder;

namespace {

// A free coroutine: the recorder lives in main()'s frame until the process is killed.
QCoro::Task<> startRecording(WebViewAudioRecorder *recorder, QString path)
{
    try {
        QCoro::Task<> started = recorder->start(QUrl::fromLocalFile(path));
        co_await std::move(started);
        const std::optional<QDateTime> first = recorder->firstAudioTime();
        std::printf("recording %lld\n", first ? static_cast<long long>(first->toMSecsSinceEpoch()) : -1LL);
        std::fflush(stdout);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "cannot record: %s\n", error.what());
        QCoreApplication::exit(1);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("usage: web_recording_crash_helper <file.m4a>\n", stderr);
        return 2;
    }
    WebViewAudioRecorder recorder;
    const QString path = QString::fromLocal8Bit(argv[1]);
    QTimer::singleShot(0, &app, [&recorder, path] { startRecording(&recorder, path); });
    return QCoreApplication::exec();
}
