// brelta-web-recorder: one web-view recording in a process of its own, driven by WebRecorderProcess.
//
// Reads one JSON object a line on its standard input: {"op": "start", "path": "<file>.m4a", "microphoneAllowed":
// true} (without the user's consent the start fails and the page gets no microphone), {"op": "stop"},
// {"op": "pause"}, {"op": "resume"}; answers each with {"reply": <op>} or {"reply": <op>, "error", "cause"}
// on its standard output (a start's answer adds "firstAudioMs", when its first audio was captured),
// tells when its microphone has its first audio as {"event": "microphoneStarted", "startedAt", "rate"}, which the program
// answers with {"op": "lead", …} (LeadAudio) holding what it recorded before, tells a failure of the recording
// as {"event": "failed", "error"}, and a recording that goes on with the other side of a call in it as
// {"event": "other-side-heard", "reason"}. When its
// input closes (the recording is over, or the program that started it is gone) it stops what it records,
// completes the file and ends.
#include "platform/ResidentPages.h"
#include "recording/recorders/RecorderErrors.h"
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

    // The program recorded the microphone from its request on, while this process started: it hands over
    // what it has once this process's microphone has its first audio.
    QCoro::Task<LeadAudio> askForLead(qint64 microphoneStartMs, brelta::platform::PcmFormat format)
    {
        QPointer<Child> self(this);
        send({{QStringLiteral("event"), QStringLiteral("microphoneStarted")},
              {QStringLiteral("startedAt"), double(microphoneStartMs)},
              {QStringLiteral("rate"), format.sampleRate}});
        auto arriving = qCoro(this, &Child::leadArrived, std::chrono::seconds(10));
        const std::optional<LeadAudio> lead = co_await std::move(arriving);
        if (!self || !lead) {
            qCWarning(lcWebRecorderProcessMain) << "no lead came: the recording starts with this process's microphone";
            co_return LeadAudio{};
        }
        co_return *lead;
    }

Q_SIGNALS:
    void leadArrived(const brelta::recording::LeadAudio &lead);

private:
    void readInput()
    {
        // A lead's line runs to megabytes: it is looked through once, not again at every read.
        char buffer[65536];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            m_input.setEnabled(false);
            end();
            return;
        }
        const qsizetype from = m_pending.size();
        m_pending.append(buffer, got);
        for (qsizetype at = m_pending.indexOf('\n', from); at >= 0; at = m_pending.indexOf('\n')) {
            const QJsonObject command = QJsonDocument::fromJson(m_pending.left(at)).object();
            m_pending.remove(0, at + 1);
            if (command.value(QStringLiteral("op")).toString() == QLatin1String("lead")) {
                QString error;
                const LeadAudio lead = LeadAudio::fromJson(command, &error);
                if (!error.isEmpty())
                    qCWarning(lcWebRecorderProcessMain).noquote() << error;
                Q_EMIT leadArrived(lead);
                continue;
            }
            const QString operation = command.value(QStringLiteral("op")).toString();
            if (operation == QLatin1String("start"))
                m_recorder.setMicrophoneAllowed(command.value(QStringLiteral("microphoneAllowed")).toBool(false));
            run(operation, command.value(QStringLiteral("path")).toString());
        }
    }

    QCoro::Task<> run(QString operation, QString path)
    {
        QPointer<Child> self(this);
        QJsonObject answer{{QStringLiteral("reply"), operation}};
        ++m_running;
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
        --m_running;
        if (operation == QLatin1String("start") && !answer.contains(QStringLiteral("error"))) {
            if (const std::optional<QDateTime> firstAudio = m_recorder.firstAudioTime())
                answer.insert(QStringLiteral("firstAudioMs"), double(firstAudio->toMSecsSinceEpoch()));
        }
        send(answer);
        if (operation == QLatin1String("start") && !answer.contains(QStringLiteral("error")))
            releaseEngineStartPages();
    }

    // No more commands: what runs is completed, then the process ends.
    QCoro::Task<> end()
    {
        while (m_running > 0) {
            QCoro::Task<> waiting = QCoro::sleepFor(std::chrono::milliseconds(50));
            co_await std::move(waiting);
        }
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
    int m_running = 0;
};

WebViewAudioRecorder::Options recorderOptions(Child *child)
{
    WebViewAudioRecorder::Options options;
    options.leadSource = [child](qint64 microphoneStartMs, brelta::platform::PcmFormat format) {
        return child->askForLead(microphoneStartMs, format);
    };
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
