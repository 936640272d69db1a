// brelta-web-recorder: one web-view recording in a process of its own, driven by WebRecorderProcess.
//
// Reads one JSON object a line on its standard input: {"op": "start", "path": "<file>.m4a", "microphoneAllowed":
// true} (without the user's consent the start fails), {"op": "stop"}, {"op": "pause"}, {"op": "resume"}, run one
// after another in the order they came; answers each with {"reply": <op>} or {"reply": <op>, "error", "cause"}
// on its standard output (a start's answer adds "firstAudioMs", when its first audio was captured). Between them
// come the recording's audio, which the program captures and this process records ({"audio": …}, see
// RecordingAudioPipe.h): this process opens no microphone and no capture of its own. It tells a failure of the
// recording as {"event": "failed", "error"}, and a recording that goes on with the other side of a call in it as
// {"event": "other-side-heard", "reason"}. When its input closes (the recording is over, or the program that
// started it is gone) it stops, completes the file with all the audio it was handed, and ends.
#include "platform/ResidentPages.h"
#include "recording/recorders/RecorderErrors.h"
#include "recording/web/RecordingAudioPipe.h"
#include "recording/web/WebViewAudioRecorder.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QtWebEngineCore/qtwebenginecoreglobal.h>

#include <cstdio>
#include <deque>
#include <unistd.h>

using namespace brelta::recording;

Q_LOGGING_CATEGORY(lcWebRecorderProcessMain, "brelta.recording.WebRecorderProcessMain")

namespace {

// Starting the browser engine touches about two thirds of its 150 MiB library, once; a recording then runs on
// a fraction of that. Those pages stay resident for as long as the recording lasts unless handed back: what is
// used again returns from the page cache.
void releaseEngineStartPages()
{
    const brelta::platform::ReleasedPages released =
        brelta::platform::releaseCleanFilePages(reinterpret_cast<const void *>(&qWebEngineVersion));
    qCInfo(lcWebRecorderProcessMain).nospace()
        << "released " << released.bytes / (1024 * 1024) << " MiB of the browser engine's start, in "
        << released.mappings << " mappings";
}

void send(const QJsonObject &message)
{
    const QByteArray text = QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(text.constData(), 1, std::size_t(text.size()), stdout);
    std::fflush(stdout);
}

class Child;
WebViewAudioRecorder::Options recorderOptions(Child *child);

class Child final : public QObject, public AudioRecorderDelegate
{
    Q_OBJECT

public:
    Child() : m_recorder(recorderOptions(this))
    {
        m_recorder.setDelegate(this);
        connect(&m_input, &QSocketNotifier::activated, this, &Child::readInput);
    }

    void recorderDidFail(std::exception_ptr error) override
    {
        send({{QStringLiteral("event"), QStringLiteral("failed")}, {QStringLiteral("error"), describeFailure(error)}});
    }

    void recorderCannotKeepOtherSideOut(const QString &reason) override
    {
        send({{QStringLiteral("event"), QStringLiteral("other-side-heard")}, {QStringLiteral("reason"), reason}});
    }

    // The audio of the recording being started; the recorder takes it once.
    std::unique_ptr<RecordingAudio> takeAudio() { return std::move(m_nextAudio); }

private:
    struct Command
    {
        QString operation;
        QString path;
    };

    void readInput()
    {
        // A second of audio comes in a few lines: each read is looked through once, not again at the next.
        char buffer[65536];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            m_input.setEnabled(false);
            if (m_audio)
                m_audio->inputEnded();
            queue({QStringLiteral("end"), {}});
            return;
        }
        const qsizetype from = m_pending.size();
        m_pending.append(buffer, got);
        qsizetype done = 0;
        for (qsizetype at = m_pending.indexOf('\n', from); at >= 0; at = m_pending.indexOf('\n', done)) {
            QJsonParseError error{};
            const QJsonObject line =
                QJsonDocument::fromJson(QByteArray::fromRawData(m_pending.constData() + done, at - done), &error)
                    .object();
            done = at + 1;
            if (error.error != QJsonParseError::NoError) {
                qCWarning(lcWebRecorderProcessMain).noquote() << "a line that is not JSON:" << error.errorString();
                // The line lost may have been audio: the recording cannot vouch for what follows.
                if (m_audio)
                    m_audio->take({{QStringLiteral("audio"), QStringLiteral("microphone")}});
                continue;
            }
            if (audioline::isAudioLine(line)) {
                if (m_audio)
                    m_audio->take(line);
                continue;
            }
            const QString operation = line.value(QStringLiteral("op")).toString();
            if (operation == QLatin1String("start")) {
                m_recorder.setMicrophoneAllowed(line.value(QStringLiteral("microphoneAllowed")).toBool(false));
                // Its audio follows this line at once; it waits in here until the recorder's start takes it.
                auto audio = std::make_unique<PipedRecordingAudio>(WebViewAudioRecorder::Options{}.startTimeout);
                m_audio = audio.get();
                m_nextAudio = std::move(audio);
            }
            queue({operation, line.value(QStringLiteral("path")).toString()});
        }
        m_pending.remove(0, done);
    }

    // One operation at a time, in the order asked: a stop asked while the page still starts comes after it.
    void queue(Command command)
    {
        m_commands.push_back(std::move(command));
        if (!m_running)
            runCommands();
    }

    QCoro::Task<> runCommands()
    {
        QPointer<Child> self(this);
        m_running = true;
        while (!m_commands.empty()) {
            const Command command = m_commands.front();
            m_commands.pop_front();
            if (command.operation == QLatin1String("end")) {
                QCoro::Task<> ending = end();
                co_await std::move(ending);
                co_return;
            }
            QCoro::Task<> running = run(command.operation, command.path);
            co_await std::move(running);
            if (!self)
                co_return;
        }
        m_running = false;
    }

    QCoro::Task<> run(QString operation, QString path)
    {
        QPointer<Child> self(this);
        QJsonObject answer{{QStringLiteral("reply"), operation}};
        try {
            QCoro::Task<> task = operation == QLatin1String("start")   ? m_recorder.start(QUrl::fromLocalFile(path))
                                 : operation == QLatin1String("stop")  ? m_recorder.stop()
                                 : operation == QLatin1String("pause") ? m_recorder.pause()
                                                                       : m_recorder.resume();
            co_await std::move(task);
        } catch (const AudioRecorderError &error) {
            answer.insert(QStringLiteral("error"), error.message());
            answer.insert(QStringLiteral("cause"), error.cause());
        } catch (const std::exception &error) {
            answer.insert(QStringLiteral("error"), QString::fromUtf8(error.what()));
        }
        if (!self)
            co_return;
        if (operation == QLatin1String("start") && !answer.contains(QStringLiteral("error"))) {
            if (const std::optional<QDateTime> firstAudio = m_recorder.firstAudioTime())
                answer.insert(QStringLiteral("firstAudioMs"), double(firstAudio->toMSecsSinceEpoch()));
        }
        send(answer);
        if (operation == QLatin1String("start") && !answer.contains(QStringLiteral("error")))
            releaseEngineStartPages();
    }

    // No more commands: what runs is completed with all the audio handed in, then the process ends.
    QCoro::Task<> end()
    {
        if (m_recorder.recordingState() != AudioRecordingState::Stopped) {
            try {
                QCoro::Task<> stopping = m_recorder.stop();
                co_await std::move(stopping);
            } catch (const std::exception &error) {
                std::fprintf(stderr, "brelta-web-recorder: the last stop failed: %s\n", error.what());
            }
        }
        QCoreApplication::quit();
    }

    WebViewAudioRecorder m_recorder;
    QSocketNotifier m_input{STDIN_FILENO, QSocketNotifier::Read};
    QByteArray m_pending;
    std::deque<Command> m_commands;
    bool m_running = false;
    std::unique_ptr<PipedRecordingAudio> m_nextAudio;
    QPointer<PipedRecordingAudio> m_audio;
};

WebViewAudioRecorder::Options recorderOptions(Child *child)
{
    WebViewAudioRecorder::Options options;
    options.audio = [child] { return child->takeAudio(); };
    return options;
}

} // namespace

int main(int argc, char *argv[])
{
    // No window is ever shown: the page runs windowless, and no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The browser engine runs in this one process: its renderer, audio service and GPU work on threads here,
    // not in processes of their own. Each helper process holds a whole copy of the engine's libraries and heaps,
    // which a recording that lasts an hour pays for all along (in one process, bench_webrecorder: half the
    // resident memory, a third less of it written, the same CPU). The renderer's sandbox and the isolation of
    // sites guard against pages that are not ours; this process shows only our own fixed page, refuses every
    // navigation and download, and ends with the recording: a renderer that crashes takes this process with
    // it, and WebRecorderProcess completes what it wrote. No GPU: nothing is ever drawn.
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    flags += " --single-process --disable-gpu";
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.trimmed());
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication app(argc, argv);
    Child child;
    return app.exec();
}

#include "WebRecorderProcessMain.moc"
