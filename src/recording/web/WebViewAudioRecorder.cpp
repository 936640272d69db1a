#include "recording/web/WebViewAudioRecorder.h"

#include "recording/recorders/RecorderErrors.h"
#include "recording/web/EchoFreeEncoder.h"
#include "recording/web/WebRecorderMessage.h"
#include "recording/web/WebRecorderPage.h"
#include "recording/web/WebRecordingWriter.h"

#include <QCoroSignal>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QUuid>

#include <cmath>
#include <optional>
#include <variant>

Q_LOGGING_CATEGORY(lcWebRecorder, "brelta.recording.WebViewAudioRecorder")

namespace brelta::recording {

// Awaited tasks are built in statements of their own (CODING.md, "Coroutines").

struct WebViewAudioRecorder::Recording
{
    QString id;
    WebRecordingPaths paths;
    std::shared_ptr<WebRecordingWriter> writer; // used only by jobs of the work queue
    std::unique_ptr<RecordingAudio> audio;
    std::vector<QByteArray> forPage; // the microphone's audio until the page has started
    bool pageStarted = false;
    // What the reference did before the microphone's start was set, in order: a pause placed on the timeline
    // before its start would land on the wrong block.
    std::optional<std::vector<std::function<void(WebRecordingWriter &)>>> referenceBeforeStart{std::in_place};
    qint64 handedOver = 0; // pieces of audio handed to the page
    qint64 nextSequence = 0;
    qint64 microphoneStartMs = 0; // when its first audio was captured
    bool failed = false;          // nothing more of it is written
    QString failure;
    bool reported = false; // to the delegate, once
    // Why the other side cannot be kept out of this recording; told to the delegate once the start is done.
    std::optional<QString> otherSideHeard;
    bool otherSideHeardTold = false;
};

// Marks the recorder busy for as long as one of its operations runs; the session awaits them one at a time,
// and a second one meanwhile would act on a half-changed state.
class WebViewAudioRecorder::Operation
{
public:
    explicit Operation(WebViewAudioRecorder *recorder) : m_recorder(recorder)
    {
        if (recorder->m_busy)
            throw AudioRecorderError(QStringLiteral("another operation of the recorder is under way"));
        recorder->m_busy = true;
    }
    ~Operation()
    {
        if (m_recorder)
            m_recorder->m_busy = false;
    }
    Operation(const Operation &) = delete;
    Operation &operator=(const Operation &) = delete;

private:
    QPointer<WebViewAudioRecorder> m_recorder;
};

namespace {

QString quoted(const QString &text)
{
    // The id is ours (a UUID), but a quoted JavaScript string keeps it from ever being read as code.
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

QString describe(const QVariant &value)
{
    return pagemessage::describe(value.toMap());
}

} // namespace

WebViewAudioRecorder::WebViewAudioRecorder(QObject *parent) : WebViewAudioRecorder(Options{}, parent) {}

WebViewAudioRecorder::WebViewAudioRecorder(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
{}

WebViewAudioRecorder::~WebViewAudioRecorder()
{
    if (m_recording && m_recording->audio)
        m_recording->audio->stop();
    m_queue.drain();
}

void WebViewAudioRecorder::setup()
{
    if (!m_page) {
        m_page = new WebRecorderPage(this);
        connect(m_page, &WebRecorderPage::messagePosted, this, &WebViewAudioRecorder::handlePageMessage);
        connect(m_page, &WebRecorderPage::pageDied, this, &WebViewAudioRecorder::handlePageDied);
        m_page->setMicrophoneAllowed(m_microphoneAllowed);
    }
    if (m_state != AudioRecordingState::Stopped || m_page->isLoaded() || m_busy)
        return;
    [](QPointer<WebRecorderPage> page, std::chrono::milliseconds timeout) -> QCoro::Task<> {
        try {
            if (page) {
                QCoro::Task<> loading = page->ensureLoaded(timeout);
                co_await std::move(loading);
            }
        } catch (const std::exception &error) {
            qCWarning(lcWebRecorder).noquote() << "the recorder page did not load:" << error.what();
        }
    }(m_page, m_options.loadTimeout);
}

void WebViewAudioRecorder::setMicrophoneAllowed(bool allowed)
{
    m_microphoneAllowed = allowed;
    if (m_page)
        m_page->setMicrophoneAllowed(allowed);
}

std::optional<QDateTime> WebViewAudioRecorder::firstAudioTime() const
{
    if (!m_recording || m_recording->microphoneStartMs == 0)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(m_recording->microphoneStartMs);
}

QString WebViewAudioRecorder::recordingId() const
{
    return m_recording ? m_recording->id : QString();
}

void WebViewAudioRecorder::post(std::function<void(WebRecordingWriter &)> job)
{
    if (!m_recording)
        return;
    m_queue.post([writer = m_recording->writer, job = std::move(job)] { job(*writer); });
}

void WebViewAudioRecorder::connectAudio(RecordingAudio *audio)
{
    const QString id = m_recording->id;
    connect(audio, &RecordingAudio::microphoneAudio, this, [this](const QByteArray &pcm) {
        if (!m_recording)
            return;
        if (m_recording->pageStarted)
            handToPage(pcm);
        else
            m_recording->forPage.push_back(pcm);
    });
    connect(audio, &RecordingAudio::microphoneFailed, this, [this, id](const QString &reason) {
        failRecording(id, QStringLiteral("the microphone went away: %1").arg(reason));
    });
    connect(audio, &RecordingAudio::referenceBlock, this, [this](const platform::PcmBuffer &block, qint64 arrivedAtMs) {
        if (!m_recording)
            qCWarning(lcWebRecorder) << "a block of the echo reference came after its recording: dropped";
        postReference([block, arrivedAtMs](WebRecordingWriter &writer) { writer.appendReference(block, arrivedAtMs); });
    });
    connect(audio, &RecordingAudio::referenceRestarted, this,
            [this] { postReference([](WebRecordingWriter &writer) { writer.referenceRestarted(); }); });
    connect(audio, &RecordingAudio::referenceEnded, this, [this](const QString &reason) {
        postReference([](WebRecordingWriter &writer) { writer.referenceEnded(); });
        cannotKeepOtherSideOut(reason);
    });
    // Where the streams were corked, between their blocks: the reference stays on the microphone's timeline.
    connect(audio, &RecordingAudio::corked, this, [this](bool corked) {
        postReference([corked](WebRecordingWriter &writer) { corked ? writer.pause() : writer.resume(); });
    });
}

void WebViewAudioRecorder::postReference(std::function<void(WebRecordingWriter &)> job)
{
    if (m_recording && m_recording->referenceBeforeStart)
        m_recording->referenceBeforeStart->push_back(std::move(job));
    else
        post(std::move(job));
}

void WebViewAudioRecorder::cannotKeepOtherSideOut(const QString &reason)
{
    if (!m_recording || m_recording->otherSideHeard)
        return;
    m_recording->otherSideHeard = reason;
    tellOtherSideHeard();
}

void WebViewAudioRecorder::tellOtherSideHeard()
{
    // A start still under way tells it once it has returned, like a failure.
    if (!m_recording || !m_recording->otherSideHeard || m_recording->otherSideHeardTold
        || m_state == AudioRecordingState::Stopped)
        return;
    m_recording->otherSideHeardTold = true;
    qCWarning(lcWebRecorder).noquote() << "the other side of a call cannot be kept out of this recording:"
                                       << *m_recording->otherSideHeard;
    if (m_delegate)
        m_delegate->recorderCannotKeepOtherSideOut(*m_recording->otherSideHeard);
}

QCoro::Task<> WebViewAudioRecorder::start(QUrl url)
{
    QPointer<WebViewAudioRecorder> self(this);
    std::optional<Operation> operation;
    try {
        operation.emplace(this);
        if (m_state == AudioRecordingState::Recording)
            throw AudioRecorderError(QStringLiteral("recorder already started"));
        // Starting again would leave the paused recording's files behind, never completed.
        if (m_state == AudioRecordingState::Paused)
            throw AudioRecorderError(QStringLiteral("recorder is paused; stop it before starting a new recording"));
        if (!url.isLocalFile())
            throw AudioRecorderError(QStringLiteral("the output must be a local file"), url.toString());
        // Before anything opens the microphone.
        if (!m_microphoneAllowed)
            throw AudioRecorderError(QStringLiteral("microphone access is not allowed"),
                                     QStringLiteral("the user has not allowed Brelta to record the microphone"));
    } catch (const std::exception &) {
        qCCritical(lcWebRecorder).noquote() << "startRecording error:" << describeFailure(std::current_exception());
        throw;
    }

    std::shared_ptr<WebRecordingWriter> writer;
    std::exception_ptr failure;
    QString askedPage; // the id the page was asked to start
    try {
        auto recording = std::make_unique<Recording>();
        recording->id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        recording->paths = WebRecordingPaths::forOutput(url.toLocalFile());
        const WebRecordingPaths paths = recording->paths;
        const platform::AacEncoding encoding = m_options.encoding;
        const QString id = recording->id;
        // Failures found on the work queue come back to the main thread, for this recording only.
        const WebRecordingWriter::Failed failed = [self, id](QString reason) {
            QObject *target = self.data();
            if (!target)
                return;
            QMetaObject::invokeMethod(
                target,
                [self, id, reason] {
                    if (self)
                        self->failRecording(id, reason);
                },
                Qt::QueuedConnection);
        };
        QCoro::Task<> creating = m_queue.run(
            [&writer, paths, encoding, failed] { writer = WebRecordingWriter::create(paths, encoding, failed); });
        co_await std::move(creating);
        if (!self)
            co_return;
        recording->writer = writer;

        recording->audio = m_options.audio ? m_options.audio()
                                           : std::make_unique<LocalRecordingAudio>(LocalRecordingAudio::Options{
                                               m_options.reference, m_options.microphone, m_options.startTimeout});
        m_recording = std::move(recording);
        connectAudio(m_recording->audio.get());
        QCoro::Task<> opening = m_recording->audio->start();
        co_await std::move(opening);
        if (!self)
            co_return;
        if (!m_recording || !m_recording->audio->microphoneStartMs())
            throw AudioRecorderError(QStringLiteral("failed to start recording"),
                                     QStringLiteral("the microphone went away as it started"));

        setup();
        QCoro::Task<> loading = m_page->ensureLoaded(m_options.loadTimeout);
        co_await std::move(loading);
        if (!self)
            co_return;

        // Chunks of this recording are taken from here on, even before the page's answer arrives.
        m_everStarted = true;
        askedPage = m_recording->id;
        QCoro::Task<QVariant> calling = m_page->call(
            QStringLiteral("startRecording(true, %1)").arg(quoted(m_recording->id)), m_options.startTimeout);
        const QVariant started = co_await std::move(calling);
        if (!self)
            co_return;
        m_recording->pageStarted = true;
        for (const QByteArray &pcm : std::exchange(m_recording->forPage, {}))
            handToPage(pcm);

        // By now the microphone has run a while, and its dates have settled on when its first sample came.
        const qint64 microphoneStart = *m_recording->audio->microphoneStartMs();
        const platform::PcmFormat format = m_recording->audio->microphoneFormat();
        m_recording->microphoneStartMs = microphoneStart;
        post([microphoneStart, format](WebRecordingWriter &w) { w.setMicrophoneStart(microphoneStart, format); });
        std::vector<std::function<void(WebRecordingWriter &)>> held =
            std::move(*std::exchange(m_recording->referenceBeforeStart, std::nullopt));
        for (auto &job : held)
            post(std::move(job));
        m_state = AudioRecordingState::Recording;
        qCInfo(lcWebRecorder).noquote() << "startRecording success:" << describe(started);
        reportFailure();
        tellOtherSideHeard();
    } catch (const std::exception &) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    if (!self)
        std::rethrow_exception(failure);
    qCCritical(lcWebRecorder).noquote() << "startRecording error:" << describeFailure(failure);
    std::unique_ptr<Recording> abandoned = std::move(m_recording);
    if (abandoned && abandoned->audio)
        abandoned->audio->stop();
    if (!askedPage.isEmpty()) {
        QCoro::Task<> abandoning = abandonPageStart(askedPage);
        co_await std::move(abandoning);
        if (!self)
            std::rethrow_exception(failure);
    }
    if (writer) {
        QCoro::Task<> discarding = abandonStart(writer);
        co_await std::move(discarding);
    }
    try {
        std::rethrow_exception(failure);
    } catch (const AudioRecorderError &) {
        throw;
    } catch (const std::exception &error) {
        throw AudioRecorderError(QStringLiteral("failed to start recording"), QString::fromUtf8(error.what()));
    }
}

void WebViewAudioRecorder::handToPage(const QByteArray &pcm)
{
    ++m_recording->handedOver;
    m_page->sendAudio(m_recording->id, pcm);
}

QCoro::Task<> WebViewAudioRecorder::abandonPageStart(QString recordingId)
{
    // A start we gave up on (its answer came too late, or not at all) may still get the microphone: the page
    // lets it go, or every later start would find "a recording is already running".
    QPointer<WebRecorderPage> page = m_page;
    if (!page || !page->isLoaded())
        co_return;
    try {
        QCoro::Task<QVariant> calling =
            page->call(QStringLiteral("abandonRecording(%1)").arg(quoted(recordingId)), m_options.callTimeout);
        const QVariant answer = co_await std::move(calling);
        qCInfo(lcWebRecorder).noquote() << "abandoned the page's start:" << describe(answer);
    } catch (const std::exception &error) {
        qCWarning(lcWebRecorder).noquote() << "cannot abandon the page's start:" << error.what();
    }
}

QCoro::Task<> WebViewAudioRecorder::abandonStart(std::shared_ptr<WebRecordingWriter> writer)
{
    try {
        QCoro::Task<> discarding = m_queue.run([writer] { writer->discard(); });
        co_await std::move(discarding);
    } catch (const std::exception &error) {
        qCWarning(lcWebRecorder).noquote() << "cannot remove the files of a failed start:" << error.what();
    }
}

QCoro::Task<> WebViewAudioRecorder::stop()
{
    QPointer<WebViewAudioRecorder> self(this);
    std::optional<Operation> operation;
    try {
        operation.emplace(this);
        if (m_state == AudioRecordingState::Stopped || !m_recording)
            throw AudioRecorderError(QStringLiteral("recorder already stopped"));
    } catch (const std::exception &) {
        qCCritical(lcWebRecorder).noquote() << "stopRecording error:" << describeFailure(std::current_exception());
        throw;
    }

    // The page's stop answers once it has posted its last chunk; the chunks come before the answer.
    QString pageFailure;
    // Both captures end at the same moment; the microphone hands its last audio to the page as it stops. The
    // reference hands over its last blocks too: they go to the recording's writer, so it must still be ours.
    const qint64 stoppingAtMs = QDateTime::currentMSecsSinceEpoch();
    m_recording->audio->stop();
    try {
        QCoro::Task<QVariant> calling =
            m_page->call(QStringLiteral("stopRecording(%1)").arg(m_recording->handedOver), m_options.callTimeout);
        const QVariant stopped = co_await std::move(calling);
        if (!self)
            co_return;
        qCInfo(lcWebRecorder).noquote() << "stopRecording success:" << describe(stopped);
        qCInfo(lcWebRecorder).noquote() << "from the first audio to the stop:"
                                        << double(stoppingAtMs - m_recording->microphoneStartMs) / 1000 << "s";
        bool known = false;
        const qint64 announced = stopped.toMap().value(QStringLiteral("chunks")).toLongLong(&known);
        if (known && announced != m_recording->nextSequence && !m_recording->failed) {
            // The last chunks never came: what did is completed, and the stop says what is missing.
            pageFailure =
                QStringLiteral("the page sent %1 chunks, %2 arrived").arg(announced).arg(m_recording->nextSequence);
            qCCritical(lcWebRecorder).noquote() << "stopRecording error:" << pageFailure;
        }
    } catch (const std::exception &error) {
        if (!self)
            co_return;
        pageFailure = QString::fromUtf8(error.what());
        qCCritical(lcWebRecorder).noquote() << "stopRecording error:" << pageFailure;
    }

    // Whatever happened to the page, what arrived is completed and the recorder is ready again.
    std::unique_ptr<Recording> recording = std::move(m_recording);
    const bool reportedBefore = recording->reported;
    m_state = AudioRecordingState::Stopped;
    const std::shared_ptr<WebRecordingWriter> writer = recording->writer;
    QString completionFailure;
    try {
        QCoro::Task<> ending = m_queue.run([writer] { writer->endChunks(); });
        co_await std::move(ending);
        double seconds = 0;
        QCoro::Task<> completing = m_queue.run([writer, &seconds] { seconds = writer->complete(); });
        co_await std::move(completing);
        if (self)
            qCInfo(lcWebRecorder).noquote() << "recording complete:" << recording->paths.output << seconds << "s";
    } catch (const std::exception &error) {
        completionFailure = QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    if (!completionFailure.isEmpty()) {
        qCCritical(lcWebRecorder).noquote() << "cannot complete the recording:" << completionFailure;
        throw AudioRecorderError(QStringLiteral("recorder failed to stop"), completionFailure);
    }
    // A page that died with the recording was reported then; a stop that failed on its own is news.
    if (!pageFailure.isEmpty() && !reportedBefore)
        throw AudioRecorderError(QStringLiteral("recorder failed to stop"), pageFailure);
}

QCoro::Task<> WebViewAudioRecorder::pause()
{
    return setPaused(true);
}

QCoro::Task<> WebViewAudioRecorder::resume()
{
    return setPaused(false);
}

QCoro::Task<> WebViewAudioRecorder::setPaused(bool paused)
{
    const AudioRecordingState wanted = paused ? AudioRecordingState::Paused : AudioRecordingState::Recording;
    QPointer<WebViewAudioRecorder> self(this);
    std::optional<Operation> operation;
    bool capturesChanged = false;
    try {
        operation.emplace(this);
        // Without a recording there is nothing to suspend or continue.
        if (m_state == AudioRecordingState::Stopped)
            co_return;
        if (m_state == wanted)
            throw AudioRecorderError(paused ? QStringLiteral("recorder already paused")
                                            : QStringLiteral("recorder already started"));
        // The captures stop (or go on) at the moment the user asked, however long the page then takes; the
        // state changes once the page has done it too.
        pauseCaptures(paused);
        capturesChanged = true;
        QCoro::Task<QVariant> calling = m_page->call(
            paused ? QStringLiteral("pauseRecording()") : QStringLiteral("resumeRecording()"), m_options.callTimeout);
        co_await std::move(calling);
    } catch (const std::exception &) {
        if (self) {
            if (capturesChanged)
                pauseCaptures(!paused); // as they were
            qCCritical(lcWebRecorder).noquote() << (paused ? "pauseRecording: error:" : "resumeRecording: error:")
                                                << describeFailure(std::current_exception());
            reportFailure(); // the page may have died with the call
        }
        throw;
    }
    if (!self || !m_recording)
        co_return;
    m_state = wanted;
    reportFailure();
}

void WebViewAudioRecorder::pauseCaptures(bool paused)
{
    if (!m_recording)
        return;
    if (m_recording->audio)
        paused ? m_recording->audio->pause() : m_recording->audio->resume();
}

void WebViewAudioRecorder::handlePageMessage(const QVariantMap &message)
{
    const pagemessage::Message read = pagemessage::read(message);
    const auto logFailure = [&message](const QString &reason) {
        qCCritical(lcWebRecorder).noquote() << "failed to handle webview message:" << reason.left(500);
        qCCritical(lcWebRecorder).noquote() << "webview message:" << pagemessage::describe(message);
    };
    const QString currentId = m_recording ? m_recording->id : QString();

    if (std::holds_alternative<pagemessage::Ignored>(read) || std::holds_alternative<pagemessage::CallFinished>(read))
        return;
    if (const auto *unreadable = std::get_if<pagemessage::Unreadable>(&read)) {
        logFailure(unreadable->reason);
        // A chunk of the running recording that cannot be read leaves a gap no decoder gets past.
        if (m_recording && unreadable->recordingId == currentId)
            failRecording(currentId, unreadable->reason);
        return;
    }
    if (const auto *failure = std::get_if<pagemessage::Failure>(&read)) {
        logFailure(failure->text);
        if (m_recording && failure->recordingId == currentId)
            failRecording(currentId, QStringLiteral("the page reports: %1").arg(failure->text.left(500)));
        return;
    }

    const auto &chunk = std::get<pagemessage::Chunk>(read);
    if (!m_everStarted) {
        logFailure(QStringLiteral("audioFileUrl is nil"));
        return;
    }
    if (!m_recording || chunk.recordingId != currentId) {
        qCWarning(lcWebRecorder).noquote() << "dropped chunk" << chunk.sequence << "of recording"
                                           << chunk.recordingId.left(64) << "- it is not the current recording";
        return;
    }
    if (m_recording->failed)
        return;
    if (chunk.sequence < m_recording->nextSequence) {
        qCWarning(lcWebRecorder) << "dropped chunk" << chunk.sequence << "- it came already";
        return;
    }
    if (chunk.sequence > m_recording->nextSequence) {
        failRecording(
            currentId,
            QStringLiteral("chunks %1 to %2 are missing").arg(m_recording->nextSequence).arg(chunk.sequence - 1));
        return;
    }
    ++m_recording->nextSequence;
    post([bytes = chunk.bytes](WebRecordingWriter &writer) { writer.appendChunk(bytes); });
}

void WebViewAudioRecorder::failRecording(const QString &recordingId, const QString &reason)
{
    if (!m_recording || m_recording->id != recordingId || m_recording->failed)
        return;
    m_recording->failed = true;
    m_recording->failure = reason;
    qCCritical(lcWebRecorder).noquote() << "the recording failed:" << reason;
    // Nothing more of it is written: a gap would corrupt everything after it. What came is kept.
    post([](WebRecordingWriter &writer) { writer.endChunks(); });
    // An operation under way tells it once it is done (a stop reports it itself, a start that fails too).
    if (!m_busy)
        reportFailure();
}

void WebViewAudioRecorder::reportFailure()
{
    if (!m_recording || !m_recording->failed || m_recording->reported || m_state == AudioRecordingState::Stopped)
        return;
    m_recording->reported = true;
    if (m_delegate)
        m_delegate->recorderDidFail(
            std::make_exception_ptr(AudioRecorderError(QStringLiteral("recording failed"), m_recording->failure)));
}

void WebViewAudioRecorder::handlePageDied(const QString &reason)
{
    if (m_recording)
        failRecording(m_recording->id, reason);
    // While stopped the page is loaded again at the next setup() or start().
}

QCoro::Task<QStringList> WebViewAudioRecorder::recoverInterruptedRecordings(QString folder,
                                                                            platform::AacEncoding encoding)
{
    return recoverInterruptedWebRecordings(std::move(folder), encoding);
}

} // namespace brelta::recording
