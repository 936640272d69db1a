// Runs the recording session on the microphone until it is killed (SIGKILL), as a crash or a power cut would
// end it; prints "recording" once the recording runs. The recovery test then starts a queue on the same
// settings and folder. Arguments: <settings file> <recordings folder>; the settings name the signed-in user
// and turn privacy control off, so the microphone recorder records.
#include "platform/Clock.h"
#include "platform/SettingsStore.h"
#include "recording/session/AudioRecorderManager.h"
#include "recording/upload/RecordingHandOff.h"
#include "testsupport/RecordUntilKilled.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

using namespace brelta;

namespace {

// Killed before any stop: nothing is ever handed over.
class NoHandOff final : public recording::RecordingHandOff
{
public:
    void enqueue(const recording::FinishedRecording &) override { std::abort(); }
};

recording::AudioRecorderManager::Options inFolder(const QString &folder)
{
    recording::AudioRecorderManager::Options options;
    options.recordingsFolder = folder;
    return options;
}

// The session as a recorder: it names its file itself, in the folder given, under the user stored.
class SessionRecorder
{
public:
    SessionRecorder()
        : m_settings(QCoreApplication::arguments().at(1))
        , m_manager({m_clock, m_settings, m_handOff, nullptr, nullptr}, inFolder(QCoreApplication::arguments().at(2)))
    {}

    QCoro::Task<> start(QUrl) { return m_manager.startRecording(recording::RecordingPurpose::Practice); }

private:
    platform::SettingsStore m_settings;
    platform::SystemClock m_clock;
    NoHandOff m_handOff;
    recording::AudioRecorderManager m_manager;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fputs("usage: session_crash_helper <settings> <recordings folder>\n", stderr);
        return 2;
    }
    return testsupport::recordUntilKilled<SessionRecorder>(QCoreApplication::arguments().at(2));
}
