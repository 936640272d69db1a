#pragma once

#include "recording/recorders/IAudioRecorder.h"
#include "recording/web/LocalRecordingAudio.h"
#include "recording/web/MicrophoneConsent.h"
#include "recording/web/RecordingAudioPipe.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class QJsonObject;
class QProcess;
class QTimer;

namespace brelta::recording {

// The web-view recorder in a process of its own (brelta-web-recorder), started for one recording and ended
// with it: the browser engine and its helper processes take hundreds of megabytes, and nothing of them stays
// once the recording is over. The child runs a WebViewAudioRecorder; this object drives it over its standard
// input and output, one JSON object a line, and hands it the recording's audio: the microphone and what the
// computer plays are captured here (LocalRecordingAudio), from the request to the stop, and the child opens no
// capture of its own.
//
// Refusals are those of WebViewAudioRecorder ("recorder already started", "recorder already stopped", …),
// and a start the user's microphone consent does not allow (or with no consent to ask): no child starts and
// the microphone stays closed. The child's page is granted the microphone only with that consent.
// The recording has started once the microphone's first audio is here: the child starts its browser engine and
// page behind it (a second or two, more on a busy computer) and takes over all that was captured meanwhile.
// When the child cannot start, or dies mid-recording, the delegate is told (recording failed) and the captures
// stop; the stop then completes what the child wrote, as the recovery at launch would, or, when the child never
// took the recording over, writes what was captured here. When the disk is too full for that, the chunk and
// reference files stay, and completeKeptRecording() completes them once there is space. When this program ends
// mid-recording, the child completes the file with all it was handed.
//
// Lives on the main thread.
class WebRecorderProcess final : public QObject, public IAudioRecorder
{
    Q_OBJECT

public:
    struct Options
    {
        // The child's program; empty = the one installed beside this program, else the one built with it.
        QString program;
        // The child's start: the engine, the page and the page's start. The recording runs meanwhile.
        std::chrono::milliseconds startTimeout{90000};
        std::chrono::milliseconds callTimeout{30000};
        // A stop completes the recording's last second first.
        std::chrono::milliseconds stopTimeout{60000};
        // The recording's microphone and what plays beside it, captured here.
        LocalRecordingAudio::Options audio;
    };

    explicit WebRecorderProcess(QObject *parent = nullptr);
    explicit WebRecorderProcess(Options options, QObject *parent = nullptr);
    // Dropped while recording: the child stops and completes its recording on its own.
    ~WebRecorderProcess() override;

    AudioRecordingState recordingState() const override { return m_state; }
    AudioRecorderDelegate *delegate() const override { return m_delegate; }
    void setDelegate(AudioRecorderDelegate *delegate) override { m_delegate = delegate; }
    // Asked at every start.
    void setMicrophoneConsent(std::shared_ptr<const MicrophoneConsent> consent) { m_consent = std::move(consent); }

    QCoro::Task<> start(QUrl url) override;
    QCoro::Task<> stop() override;
    QCoro::Task<> pause() override;
    QCoro::Task<> resume() override;
    // As the child's start told it.
    std::optional<QDateTime> firstAudioTime() const override { return m_firstAudio; }
    // Completes, from its chunk and reference files, a recording whose stop could not for lack of space.
    QCoro::Task<> completeKeptRecording(QString path) override;

    // The child's process id while it runs, else 0.
    qint64 processId() const;

    static QString defaultProgram();

Q_SIGNALS:
    // Internal: the child answered `operation`; `error` is empty on success.
    void answered(const QString &operation, const QString &error, const QString &cause);

private:
    QCoro::Task<> setPaused(bool paused);
    QCoro::Task<> call(QString operation, std::chrono::milliseconds timeout);
    void readAnswers();
    void sendAudio(const QByteArray &line);
    void handleChildStart(const QString &error, const QString &cause);
    // The child cannot go on recording: the delegate is told once, and the captures stop.
    void childFailed(const QString &reason);
    void reportChildFailure();
    void stopCaptures();
    void handleEnd();
    QCoro::Task<> finishChild();
    QCoro::Task<> completeWhatTheChildLeft();
    // Completes the recording `output` from its chunk file, off the main thread; false when there was no
    // chunk file. Throws AudioRecorderError("recorder failed to stop") with the reason.
    static QCoro::Task<bool> completeFromChunks(QString output);

    Options m_options;
    AudioRecordingState m_state = AudioRecordingState::Stopped;
    AudioRecorderDelegate *m_delegate = nullptr;
    std::shared_ptr<const MicrophoneConsent> m_consent;
    QPointer<QProcess> m_child;
    QString m_output;
    QByteArray m_pending;
    bool m_busy = false;
    bool m_childFailed = false;
    QString m_childFailure;
    std::optional<QDateTime> m_firstAudio;
    std::unique_ptr<LocalRecordingAudio> m_audio;
    std::unique_ptr<RecordingAudioSender> m_sender;
    // The audio sent until the child has taken the recording over, for a child that never does.
    bool m_childStarted = false;
    std::vector<QByteArray> m_heldForChild;
    QTimer *m_childStartLimit = nullptr;
};

} // namespace brelta::recording
