#pragma once

#include "platform/audio/AacFileWriter.h"
#include "recording/recorders/IAudioRecorder.h"
#include "recording/vad/SystemVoiceWorkQueue.h"
#include "recording/web/LocalRecordingAudio.h"
#include "recording/web/RecordingAudio.h"
#include "recording/web/WebRecorderPage.h"
#include "recording/web/WebRecordingWriter.h"

#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>

namespace brelta::recording {

class WebRecordingWriter;

struct WebViewAudioRecorderOptions
{
    // How long the hidden page may take to load (the browser engine starts with it).
    std::chrono::milliseconds loadTimeout{30000};
    // How long the page's start may take: the microphone's first audio can take seconds on a fresh server.
    std::chrono::milliseconds startTimeout{20000};
    // How long the page's stop, pause and resume may take.
    std::chrono::milliseconds callTimeout{10000};
    // What the computer plays, for the echo canceller, and the microphone on its sound server, when this
    // process captures them.
    SystemAudioReference::Options reference;
    MicrophoneStream::Options microphone;
    // Where each recording's audio comes from; empty: captured here (LocalRecordingAudio, with the two options
    // above). The recorder's process is handed it by the program (PipedRecordingAudio).
    std::function<std::unique_ptr<RecordingAudio>()> audio;
    // The finished file.
    platform::AacEncoding encoding = kWebRecordingEncoding;
};

// Records the microphone through a hidden web page (WebRecorderPage). The microphone and what the computer
// plays are two record streams of one sound server (RecordingAudio), so the echo canceller has both on the
// server's clock with no seam between them, and the other side of a call stays out of the recording whichever
// app plays it. The page gets the microphone's audio from the recorder and posts it
// back in numbered chunks of 16-bit mono PCM, which are written in order beside the output file and cancelled
// against the reference (EchoCanceller); the browser's scheduling can delay a chunk, never move a sample.
// stop() ends both captures at once and returns once the page has handed back every piece of audio and the
// echo-free ".m4a" is in place. The recording starts at the microphone's first audio, before the browser engine
// and the page have started.
//
// Refusals: a start while recording ("recorder already started") or paused (the paused recording would be
// lost), a start the user's microphone consent does not allow ("microphone access is not allowed"), a stop
// while stopped ("recorder already stopped"), a pause while paused ("recorder already paused"), a resume
// while recording ("recorder already started"), and any operation while another runs.
// Pause and resume without a recording change nothing. A failed start leaves no file; a failed page call
// leaves the state as it was; a stop that fails midway still completes what arrived and leaves the recorder
// stopped, ready for the next start.
//
// When nothing tells what the computer plays (no output to listen to, its capture lost for good), the
// recording goes on without the canceller and the delegate hears it once (recorderCannotKeepOtherSideOut).
//
// Failures outside the operations reach the delegate once per recording and keep what was written: the page
// reports an error, a chunk is missing, undecodable or cannot be written, the page's renderer dies. One that
// comes while a start, pause or resume runs is told when that operation has returned; stop() reports its own.
// Chunks of another recording than the current one are dropped.
//
// One instance serves every web-view recording of the process. Lives on the main thread.
class WebViewAudioRecorder final : public QObject, public IAudioRecorder
{
    Q_OBJECT

public:
    using Options = WebViewAudioRecorderOptions;

    explicit WebViewAudioRecorder(QObject *parent = nullptr);
    explicit WebViewAudioRecorder(Options options, QObject *parent = nullptr);
    // Dropped while recording: the chunk and reference files stay for recoverInterruptedRecordings().
    ~WebViewAudioRecorder() override;

    // Makes the hidden page and loads it, once. Call it when the application is up (the page starts the
    // browser engine); start() calls it too. Later calls reload the page only while stopped, and only when it
    // is not loaded (its renderer died): a running recording is never cut off.
    void setup();

    AudioRecordingState recordingState() const override { return m_state; }
    AudioRecorderDelegate *delegate() const override { return m_delegate; }
    void setDelegate(AudioRecorderDelegate *delegate) override { m_delegate = delegate; }
    // Whether the user allowed the microphone, for the next start and the page's decision on it. Allowed until
    // its owner says otherwise: the recorder's process sets it from every start it is given.
    void setMicrophoneAllowed(bool allowed);

    QCoro::Task<> start(QUrl url) override;
    QCoro::Task<> stop() override;
    QCoro::Task<> pause() override;
    QCoro::Task<> resume() override;
    // Of the running recording, once started.
    std::optional<QDateTime> firstAudioTime() const override;

    // A message from the page, as its bridge passes it on.
    void handlePageMessage(const QVariantMap &message);

    // The hidden page; nullptr before setup().
    WebRecorderPage *page() const { return m_page; }
    // The id the page tags the running recording's messages with; empty while stopped.
    QString recordingId() const;

    // recoverInterruptedWebRecordings() (WebRecordingWriter.h): completes the recordings a crash left in
    // `folder`.
    static QCoro::Task<QStringList>
    recoverInterruptedRecordings(QString folder, platform::AacEncoding encoding = kWebRecordingEncoding);

private:
    struct Recording;
    class Operation;

    QCoro::Task<> setPaused(bool paused);
    // Corks (or uncorks) the microphone and the reference together.
    void pauseCaptures(bool paused);
    void failRecording(const QString &recordingId, const QString &reason);
    // Tells the delegate, once, that the running recording failed.
    void reportFailure();
    void handlePageDied(const QString &reason);
    void post(std::function<void(WebRecordingWriter &)> job);
    // What the reference did: held until the microphone's start is set, then posted in order.
    void postReference(std::function<void(WebRecordingWriter &)> job);
    void handToPage(const QByteArray &pcm);
    void connectAudio(RecordingAudio *audio);
    // Nothing tells what plays: the recording goes on, and the delegate hears it once.
    void cannotKeepOtherSideOut(const QString &reason);
    void tellOtherSideHeard();
    QCoro::Task<> abandonStart(std::shared_ptr<WebRecordingWriter> writer);
    QCoro::Task<> abandonPageStart(QString recordingId);

    Options m_options;
    AudioRecordingState m_state = AudioRecordingState::Stopped;
    AudioRecorderDelegate *m_delegate = nullptr;
    QPointer<WebRecorderPage> m_page;
    bool m_busy = false;
    bool m_everStarted = false;
    bool m_microphoneAllowed = true;
    std::unique_ptr<Recording> m_recording;
    // Declared last so it is destroyed first: no job outlives what it works on.
    SystemVoiceWorkQueue m_queue{QStringLiteral("WebViewAudioRecorder.FileWriter")};
};

} // namespace brelta::recording
