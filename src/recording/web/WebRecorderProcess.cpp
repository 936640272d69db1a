/*
 * Drives a recording through a child program, with one compact JSON object per line in each
 * direction: commands go to its standard input, and replies and events come back on its standard
 * output. start() checks the state and the user's consent, launches the child, sends it the start
 * command and opens the local captures, whose audio lines reach the child through sendAudio;
 * copies are held until the child's start reply confirms it took over. readAnswers turns each
 * reply into the answered signal that call() awaits, and turns failure events into a single report
 * to the delegate; handleEnd does the same when the process ends. stop() ends the captures, asks
 * the child to stop, waits for it or kills it, then completes the output from held audio or
 * leftover chunks. The Busy guard lets only one of start, stop, pause and resume run at a time.
 */
#include "recording/web/WebRecorderProcess.h"

#include "recording/recorders/RecorderErrors.h"
#include "recording/vad/SystemVoiceWorkQueue.h"
#include "recording/web/AudioLinesRecording.h"
#include "recording/web/WebRecordingWriter.h"

#include <QCoreApplication>
#include <QCoroProcess>
#include <QCoroSignal>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QProcess>
#include <QTimer>

#include <cmath>
#include <optional>

Q_LOGGING_CATEGORY(lcWebRecorderProcess, "brelta.recording.WebRecorderProcess")

namespace brelta::recording {

// Awaited tasks are built in statements of their own (CODING.md, "Coroutines").

namespace {

// A pseudo-operation that handleEnd emits through answered, so a call() waiting for any operation
// stops waiting once the child is gone.
const QString kEnded = QStringLiteral("ended");

// Compact JSON keeps a message on one line, so the trailing newline delimits messages; readAnswers
// splits the child's replies the same way.
QByteArray line(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

// Marks the recorder busy while one of its operations runs; the session awaits them one at a time.
class Busy
{
public:
    // The flag is set only when it was clear; a second operation throws here instead of
    // interleaving with the first, and the destructor clears the flag when the owning coroutine
    // frame ends, on success or throw.
    explicit Busy(bool &flag) : m_flag(flag)
    {
        if (flag)
            throw AudioRecorderError(QStringLiteral("another operation of the recorder is under way"));
        flag = true;
    }
    ~Busy() { m_flag = false; }
    Busy(const Busy &) = delete;
    Busy &operator=(const Busy &) = delete;

private:
    bool &m_flag;
};

// When the child's recording heard its first audio: a time near now, or none. The child is ours, but a value
// that cannot be right would date the recording wrongly in the user's reports.
std::optional<QDateTime> firstAudioOf(const QJsonObject &answer)
{
    // Accepts only times from 24 hours ago up to one second ahead: with now = 1,000,000,000, the
    // value 1,000,000,500 is kept and 1,000,001,500 is refused and logged.
    const std::optional<qint64> read = wholeNumber(answer.value(QStringLiteral("firstAudioMs")));
    if (!read)
        return std::nullopt;
    const qint64 ms = *read;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (ms > now + 1000 || ms < now - qint64(24) * 3600 * 1000) {
        qCWarning(lcWebRecorderProcess) << "ignored an unlikely time of the first audio:" << ms;
        return std::nullopt;
    }
    return QDateTime::fromMSecsSinceEpoch(ms);
}

} // namespace

WebRecorderProcess::WebRecorderProcess(QObject *parent) : WebRecorderProcess(Options{}, parent) {}

WebRecorderProcess::WebRecorderProcess(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
{
    // An empty program in the options falls back to the executable found by defaultProgram.
    if (m_options.program.isEmpty())
        m_options.program = defaultProgram();
}

WebRecorderProcess::~WebRecorderProcess()
{
    // The last audio goes to the child before its input closes.
    stopCaptures();
    if (!m_child)
        return;
    // Disconnected first, so the child's end during destruction no longer reaches handleEnd,
    // childFailed or the delegate.
    m_child->disconnect(this);
    // Its input closing, the child stops and completes what it recorded; a child that hangs is ended, and its
    // files wait for the recovery at the next launch.
    m_child->closeWriteChannel();
    // Blocks the calling thread for up to the stop timeout, then up to five more seconds after a
    // kill.
    if (!m_child->waitForFinished(int(m_options.stopTimeout.count()))) {
        m_child->kill();
        m_child->waitForFinished(5000);
    }
}

QString WebRecorderProcess::defaultProgram()
{
    // A recorder executable next to the application wins; otherwise the path fixed at build time
    // by BRELTA_WEB_RECORDER_PROGRAM is used.
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/brelta-web-recorder");
    if (QFileInfo(beside).isExecutable())
        return beside;
    return QStringLiteral(BRELTA_WEB_RECORDER_PROGRAM);
}

qint64 WebRecorderProcess::processId() const
{
    // Gives 0 when there is no child or it is not running, as it is in the log line of start.
    return m_child && m_child->state() != QProcess::NotRunning ? m_child->processId() : 0;
}

QCoro::Task<> WebRecorderProcess::start(QUrl url)
{
    // The object can be deleted while the coroutine is suspended; after each co_await, members are
    // touched only if this pointer is still set.
    QPointer<WebRecorderProcess> self(this);
    // The optional sits outside the try so the guard spans the whole coroutine; if Busy throws, it
    // stays empty and the flag of the running operation is not cleared.
    std::optional<Busy> busy;
    try {
        busy.emplace(m_busy);
        if (m_state == AudioRecordingState::Recording)
            throw AudioRecorderError(QStringLiteral("recorder already started"));
        if (m_state == AudioRecordingState::Paused)
            throw AudioRecorderError(QStringLiteral("recorder is paused; stop it before starting a new recording"));
        if (!url.isLocalFile())
            throw AudioRecorderError(QStringLiteral("the output must be a local file"), url.toString());
        // Checked before anything opens the microphone: it is recorded from here on.
        if (!m_consent || !m_consent->microphoneAllowed())
            throw AudioRecorderError(QStringLiteral("microphone access is not allowed"),
                                     QStringLiteral("the user has not allowed Brelta to record the microphone"));
    } catch (const std::exception &) {
        // Every refusal is logged, then rethrown to the caller unchanged.
        qCCritical(lcWebRecorderProcess).noquote()
            << "startRecording error:" << describeFailure(std::current_exception());
        throw;
    }

    // Each field a previous recording may have left is reset before the new child exists, so no
    // stale failure, held audio or partial line carries over.
    QElapsedTimer starting;
    starting.start();
    m_output = url.toLocalFile();
    m_firstAudio.reset();
    m_pending.clear();
    m_childFailed = false;
    m_childFailure.clear();
    m_childStarted = false;
    m_heldForChild.clear();
    auto *child = new QProcess(this);
    m_child = child;
    // Its log goes where ours goes; its output carries the answers.
    child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(child, &QProcess::readyReadStandardOutput, this, &WebRecorderProcess::readAnswers);
    connect(child, &QProcess::finished, this, &WebRecorderProcess::handleEnd);
    // When the program cannot start at all, QProcess emits no finished signal, so handleEnd is
    // called here to turn that into a failure.
    connect(child, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            handleEnd();
    });
    // The child starts its browser engine while the captures open here; its page gets the microphone's audio
    // only when the start says the user allowed it.
    child->start(m_options.program, {});
    // The start command goes out right after launching, ahead of any audio line; consent was
    // already checked above.
    child->write(line({{QStringLiteral("op"), QStringLiteral("start")},
                       {QStringLiteral("path"), m_output},
                       {QStringLiteral("microphoneAllowed"), true}}));
    m_audio = std::make_unique<LocalRecordingAudio>(m_options.audio);
    // The sender holds a reference to the capture and hands each line it produces to sendAudio;
    // stopCaptures destroys it before the capture.
    m_sender = std::make_unique<RecordingAudioSender>(*m_audio, [this](const QByteArray &line) { sendAudio(line); });

    // The failure is kept as an exception_ptr because a coroutine cannot co_await inside a catch
    // handler, and the cleanup below must await finishChild.
    std::exception_ptr failure;
    try {
        QCoro::Task<> opening = m_audio->start();
        co_await std::move(opening);
    } catch (const std::exception &) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // A capture that is gone, or that gives no microphone start time, counts as a failed start
    // even without an exception.
    if (failure || !m_audio || !m_audio->microphoneStartMs()) {
        if (!failure)
            failure = std::make_exception_ptr(AudioRecorderError(QStringLiteral("failed to start recording"),
                                                                 QStringLiteral("the microphone went away")));
        qCCritical(lcWebRecorderProcess).noquote() << "startRecording error:" << describeFailure(failure);
        stopCaptures();
        // With no audio handed in, the child's start fails and leaves nothing.
        QCoro::Task<> finishing = finishChild();
        co_await std::move(finishing);
        // The state is still Stopped, so a child failure arriving later is ignored by childFailed.
        std::rethrow_exception(failure);
    }
    m_state = AudioRecordingState::Recording;
    // This microphone time may later be replaced by the child's own firstAudioMs, when its start
    // reply carries a plausible one.
    m_firstAudio = QDateTime::fromMSecsSinceEpoch(*m_audio->microphoneStartMs());
    qCInfo(lcWebRecorderProcess).noquote() << "recording: the microphone's first audio came" << starting.elapsed()
                                           << "ms after the request; process" << processId() << "takes it over";
    // childFailed only records a failure while the state is still Stopped, so a child that failed
    // during the opening is reported here, now that the recording is under way.
    if (m_childFailed) {
        reportChildFailure();
        co_return;
    }
    if (!m_childStarted) {
        // Bounds the wait for the child's start reply; handleChildStart deletes the timer when the
        // reply comes, and on timeout the child is failed and killed.
        m_childStartLimit = new QTimer(this);
        m_childStartLimit->setSingleShot(true);
        connect(m_childStartLimit, &QTimer::timeout, this, [this] {
            childFailed(QStringLiteral("the web recorder process did not start within %1 ms")
                            .arg(m_options.startTimeout.count()));
            if (m_child)
                m_child->kill();
        });
        m_childStartLimit->start(m_options.startTimeout);
    }
}

void WebRecorderProcess::sendAudio(const QByteArray &line)
{
    // Until the child confirms its start, each line is also kept, so completeWhatTheChildLeft can
    // write the recording from them if it never takes over.
    if (!m_childStarted)
        m_heldForChild.push_back(line);
    // A child that is not running gets nothing; the held copy is then all that remains of that
    // line.
    if (m_child && m_child->state() != QProcess::NotRunning)
        m_child->write(line);
}

void WebRecorderProcess::handleChildStart(const QString &error, const QString &cause)
{
    // The start reply has come, with or without an error, so the start limit no longer applies.
    if (m_childStartLimit) {
        m_childStartLimit->deleteLater();
        m_childStartLimit = nullptr;
    }
    if (!error.isEmpty()) {
        childFailed(cause.isEmpty()
                        ? QStringLiteral("the web recorder process could not start: %1").arg(error)
                        : QStringLiteral("the web recorder process could not start: %1 (%2)").arg(error, cause));
        return;
    }
    m_childStarted = true;
    // Once the child has taken the recording over, the held copies are no longer needed.
    m_heldForChild.clear();
    qCInfo(lcWebRecorderProcess) << "process" << processId() << "has taken the recording over";
}

void WebRecorderProcess::childFailed(const QString &reason)
{
    // Of a recording that is stopped, or of one whose start does not succeed, nothing is left to tell.
    if (m_state == AudioRecordingState::Stopped && !m_audio)
        return;
    // Only the first failure is kept and logged; later ones, such as the end that follows a kill,
    // are dropped.
    if (m_childFailed)
        return;
    m_childFailed = true;
    m_childFailure = reason;
    qCWarning(lcWebRecorderProcess).noquote() << reason;
    // A start still under way tells it once it has returned.
    if (m_state != AudioRecordingState::Stopped)
        reportChildFailure();
}

void WebRecorderProcess::reportChildFailure()
{
    // Captures stop first, so no more audio is sent to a child that has failed, before the
    // delegate hears of it.
    stopCaptures();
    if (m_delegate)
        m_delegate->recorderDidFail(
            std::make_exception_ptr(AudioRecorderError(QStringLiteral("recording failed"), m_childFailure)));
}

void WebRecorderProcess::stopCaptures()
{
    // The captures hand over what they hold as they stop; the sender passes it on.
    if (m_audio)
        m_audio->stop();
    // The capture is stopped before the sender goes, so its last audio still passes through the
    // sender; the sender is reset before the capture it refers to.
    m_sender.reset();
    m_audio.reset();
}

QCoro::Task<> WebRecorderProcess::stop()
{
    QPointer<WebRecorderProcess> self(this);
    std::optional<Busy> busy;
    try {
        busy.emplace(m_busy);
        // Stopping twice throws; pause and resume, by contrast, return quietly when stopped.
        if (m_state == AudioRecordingState::Stopped)
            throw AudioRecorderError(QStringLiteral("recorder already stopped"));
    } catch (const std::exception &) {
        qCCritical(lcWebRecorderProcess).noquote()
            << "stopRecording error:" << describeFailure(std::current_exception());
        throw;
    }

    // Both captures end at once, their last audio on its way to the child before the stop.
    stopCaptures();
    std::exception_ptr failure;
    // Only a running child that has not failed is asked to stop; the stop command is written, then
    // call waits for its reply or for the child's end.
    if (m_child && m_child->state() == QProcess::Running && !m_childFailed) {
        m_child->write(line({{QStringLiteral("op"), QStringLiteral("stop")}}));
        try {
            QCoro::Task<> calling = call(QStringLiteral("stop"), m_options.stopTimeout);
            co_await std::move(calling);
        } catch (const std::exception &) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;
    }
    // Whatever happened to the child, what it wrote is completed and the recorder is ready again.
    m_state = AudioRecordingState::Stopped;
    // Read after the call, so it also covers a child that ended while the stop was awaited and was
    // then reported through the delegate.
    const bool reportedBefore = m_childFailed;
    QCoro::Task<> finishing = finishChild();
    co_await std::move(finishing);
    if (!self)
        co_return;
    QCoro::Task<> completing = completeWhatTheChildLeft();
    co_await std::move(completing);
    if (!self || !failure)
        co_return;
    qCCritical(lcWebRecorderProcess).noquote() << "stopRecording error:" << describeFailure(failure);
    // A child that died with the recording was reported then; its files are completed above.
    if (!(reportedBefore && QFileInfo::exists(m_output)))
        std::rethrow_exception(failure);
}

QCoro::Task<> WebRecorderProcess::pause()
{
    return setPaused(true);
}

QCoro::Task<> WebRecorderProcess::resume()
{
    return setPaused(false);
}

QCoro::Task<> WebRecorderProcess::setPaused(bool paused)
{
    // The state that setPaused moves to: Paused for pause(), Recording for resume().
    const AudioRecordingState wanted = paused ? AudioRecordingState::Paused : AudioRecordingState::Recording;
    QPointer<WebRecorderProcess> self(this);
    std::optional<Busy> busy;
    try {
        busy.emplace(m_busy);
        // Without a recording there is nothing to suspend or continue.
        if (m_state == AudioRecordingState::Stopped)
            co_return;
        if (m_state == wanted)
            throw AudioRecorderError(paused ? QStringLiteral("recorder already paused")
                                            : QStringLiteral("recorder already started"));
        // The captures here are corked at once, where the user asked; the child follows them in its own
        // time (behind its start, maybe), and a child that cannot is a failure of the recording.
        if (m_audio)
            paused ? m_audio->pause() : m_audio->resume();
        // The command is written without waiting for a reply; a failing reply reaches childFailed
        // through readAnswers.
        if (m_child && !m_childFailed)
            m_child->write(line({{QStringLiteral("op"), paused ? QStringLiteral("pause") : QStringLiteral("resume")}}));
    } catch (const std::exception &) {
        if (self)
            qCCritical(lcWebRecorderProcess).noquote()
                << (paused ? "pauseRecording: error:" : "resumeRecording: error:")
                << describeFailure(std::current_exception());
        throw;
    }
    if (self)
        m_state = wanted;
}

QCoro::Task<> WebRecorderProcess::call(QString operation, std::chrono::milliseconds timeout)
{
    if (!m_child || m_child->state() == QProcess::NotRunning)
        throw AudioRecorderError(QStringLiteral("the web recorder process is not running"));
    QPointer<WebRecorderProcess> self(this);
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        // Each wait gets only the time left: with a 5000 ms timeout and 1200 ms spent before an
        // unrelated reply, the next wait is 3800 ms.
        const auto left = timeout - std::chrono::milliseconds(waited.elapsed());
        if (left.count() <= 0)
            break;
        // The awaited value is empty when the wait times out, which ends the loop with the timeout
        // error.
        auto next = qCoro(this, &WebRecorderProcess::answered, left);
        const auto got = co_await std::move(next);
        if (!self)
            throw AudioRecorderError(QStringLiteral("the recorder was closed"));
        if (!got)
            break;
        const auto &[answeredOperation, error, cause] = *got;
        // Replies to other operations are skipped; the ended pseudo-operation ends any wait, with
        // the end's reason as the error.
        if (answeredOperation != operation && answeredOperation != kEnded)
            continue;
        if (!error.isEmpty())
            throw AudioRecorderError(error, cause);
        co_return;
    }
    throw AudioRecorderError(
        QStringLiteral("the web recorder process did not answer within %1 ms").arg(timeout.count()));
}

void WebRecorderProcess::readAnswers()
{
    if (!m_child)
        return;
    m_pending += m_child->readAllStandardOutput();
    QList<QJsonObject> messages;
    // Each complete line is cut from the buffer; a partial line stays in m_pending until the rest
    // of it arrives.
    for (qsizetype end = m_pending.indexOf('\n'); end >= 0; end = m_pending.indexOf('\n')) {
        const QByteArray text = m_pending.left(end);
        m_pending.remove(0, end + 1);
        const QJsonDocument document = QJsonDocument::fromJson(text);
        if (document.isObject())
            messages << document.object();
        else
            qCWarning(lcWebRecorderProcess).noquote()
                << "unreadable line from the web recorder process:" << QString::fromUtf8(text.left(200));
    }
    // Only an unfinished remainder is measured here; after 65,536 bytes without a newline it is
    // dropped, and the rest of that line will later read as unreadable.
    if (m_pending.size() > 65536) {
        qCWarning(lcWebRecorderProcess) << "the web recorder process sent a line too long to read: dropped";
        m_pending.clear();
    }
    QPointer<WebRecorderProcess> self(this);
    // All lines are parsed before any is handled, because handling one can reach the delegate, and
    // the object may be deleted before the next.
    for (const QJsonObject &message : std::as_const(messages)) {
        if (!self)
            return;
        if (message.value(QStringLiteral("event")).toString() == QLatin1String("failed")) {
            // The child's own failure report becomes the recording's failure, cut to 500
            // characters like every text taken from it.
            childFailed(message.value(QStringLiteral("error")).toString().left(500));
            continue;
        }
        if (message.value(QStringLiteral("event")).toString() == QLatin1String("other-side-heard")) {
            // The child tells it once per recording, and only while it records one: the session knows which.
            if (m_delegate)
                m_delegate->recorderCannotKeepOtherSideOut(
                    message.value(QStringLiteral("reason")).toString().left(500));
            continue;
        }
        // A reply names its operation under "reply"; a message with no such name is dropped here
        // after the checks above.
        const QString operation = message.value(QStringLiteral("reply")).toString();
        const QString error = message.value(QStringLiteral("error")).toString().left(500);
        const QString cause = message.value(QStringLiteral("cause")).toString().left(500);
        if (operation == QLatin1String("start")) {
            // A plausible first-audio time from the child replaces the one taken from the
            // microphone at start.
            if (const std::optional<QDateTime> firstAudio = firstAudioOf(message))
                m_firstAudio = firstAudio;
            handleChildStart(error, cause);
        } else if ((operation == QLatin1String("pause") || operation == QLatin1String("resume")) && !error.isEmpty()) {
            childFailed(QStringLiteral("the web recorder process could not %1: %2").arg(operation, error));
        }
        if (!self)
            return;
        // Every reply is re-emitted for call(), including start, pause and resume replies that no
        // one may be waiting for.
        if (!operation.isEmpty())
            Q_EMIT answered(operation, error, cause);
    }
}

void WebRecorderProcess::handleEnd()
{
    QPointer<WebRecorderProcess> self(this);
    // The reason is chosen in order: no child, a program that could not start, a crash, or else a
    // plain exit with its code.
    const QString reason =
        !m_child                                      ? QStringLiteral("the web recorder process ended")
        : m_child->error() == QProcess::FailedToStart ? QStringLiteral("cannot start the web recorder process %1: %2")
                                                            .arg(m_options.program, m_child->errorString())
        : m_child->exitStatus() == QProcess::CrashExit
            ? QStringLiteral("the web recorder process crashed")
            : QStringLiteral("the web recorder process ended (exit code %1)").arg(m_child->exitCode());
    childFailed(reason);
    if (self)
        Q_EMIT answered(kEnded, reason, {});
}

QCoro::Task<> WebRecorderProcess::finishChild()
{
    // The start limit is deleted with the child, so its timeout cannot fail or kill a child that
    // is being finished.
    delete std::exchange(m_childStartLimit, nullptr);
    QPointer<QProcess> child = m_child;
    // The member is cleared and the child disconnected before any wait, so its end is neither a
    // failure nor seen by later operations.
    m_child = nullptr;
    if (!child)
        co_return;
    child->disconnect(this);
    if (child->state() != QProcess::NotRunning) {
        // Closing its input tells the child to finish; it then gets the stop timeout before it is
        // killed.
        child->closeWriteChannel();
        QCoro::Task<bool> finishing = qCoro(child.data()).waitForFinished(m_options.stopTimeout);
        const bool finished = co_await std::move(finishing);
        // The pointer is checked because the process may be deleted during the wait, for instance
        // with this object.
        if (child && !finished) {
            qCWarning(lcWebRecorderProcess) << "the web recorder process did not end: killed";
            child->kill();
            QCoro::Task<bool> killing = qCoro(child.data()).waitForFinished(std::chrono::seconds(5));
            co_await std::move(killing);
        }
    }
    if (child)
        child->deleteLater();
}

QCoro::Task<> WebRecorderProcess::completeWhatTheChildLeft()
{
    QPointer<WebRecorderProcess> self(this);
    // Copied, since the object may be gone once a wait below resumes.
    const QString output = m_output;
    // A child that never took the recording over holds less than what was captured here.
    if (!m_childStarted && !m_heldForChild.empty()) {
        QCoro::Task<bool> writing = writeRecordingFromAudioLines(output, std::exchange(m_heldForChild, {}));
        co_await std::move(writing);
        co_return;
    }
    // A child that ended before completing its recording left the chunks, as a crash does.
    if (QFileInfo::exists(m_output))
        co_return;
    QCoro::Task<bool> completing = completeFromChunks(output);
    const bool completed = co_await std::move(completing);
    if (self && completed)
        qCInfo(lcWebRecorderProcess).noquote() << "completed what the web recorder process left:" << output;
}

QCoro::Task<> WebRecorderProcess::completeKeptRecording(QString path)
{
    // A recording whose output already exists needs no completion.
    if (QFileInfo::exists(path))
        co_return;
    QCoro::Task<bool> completing = completeFromChunks(path);
    const bool completed = co_await std::move(completing);
    // With no chunks file there is nothing to complete, and the caller is told so.
    if (!completed)
        throw AudioRecorderError(QStringLiteral("nothing of the recording was kept"), path);
    qCInfo(lcWebRecorderProcess).noquote() << "completed the recording kept for lack of space:" << path;
}

QCoro::Task<bool> WebRecorderProcess::completeFromChunks(QString output)
{
    const WebRecordingPaths paths = WebRecordingPaths::forOutput(output);
    // Gives false, without error, when no chunks file was left.
    if (!QFileInfo::exists(paths.chunks))
        co_return false;
    SystemVoiceWorkQueue queue(QStringLiteral("WebRecorderProcess.Completion"));
    const platform::AacEncoding encoding = kWebRecordingEncoding;
    // The job reports its exception as text through this shared string, and the exception is
    // rethrown on this side as an AudioRecorderError.
    auto failure = std::make_shared<QString>();
    QCoro::Task<> completing = queue.run([paths, encoding, failure] {
        try {
            completeInterruptedRecording(paths, encoding);
        } catch (const std::exception &error) {
            *failure = QString::fromUtf8(error.what());
        }
    });
    co_await std::move(completing);
    if (!failure->isEmpty())
        throw AudioRecorderError(QStringLiteral("recorder failed to stop"), *failure);
    co_return true;
}

} // namespace brelta::recording
