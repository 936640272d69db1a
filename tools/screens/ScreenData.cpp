#include "ScreenData.h"

#include "platform/StoredSettings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QUuid>

#include <cstdio>

namespace brelta::screenshots {

QCoro::Task<> FixedRecording::startPracticeRecording(QMap<QString, QString>)
{
    co_return;
}
QCoro::Task<> FixedRecording::stopRecording()
{
    co_return;
}
QCoro::Task<> FixedRecording::startRecording()
{
    co_return;
}
QCoro::Task<> FixedRecording::pauseRecording()
{
    co_return;
}
QCoro::Task<> FixedRecording::resumeRecording()
{
    co_return;
}

// Resets otherSideHeard and emits all three change signals even when nothing changed, so every
// seam rereads the state; maxSeconds defaults to 7200 (two hours).
void FixedRecording::set(AudioRecordingState state, qint64 seconds, double maxSeconds)
{
    m_state = state;
    m_seconds = seconds;
    m_max = maxSeconds;
    m_otherSideHeard = false;
    emit stateChanged();
    emit durationChanged();
    emit otherSideHeardChanged();
}

void FixedRecording::setOtherSideHeard(bool heard)
{
    m_otherSideHeard = heard;
    emit otherSideHeardChanged();
}

CardRecording::CardRecording(FixedRecording *recording) : m_recording(recording)
{
    // Only state and duration are forwarded; otherSideHeardChanged has no counterpart here.
    connect(recording, &FixedRecording::stateChanged, this, &CardRecording::stateChanged);
    connect(recording, &FixedRecording::durationChanged, this, &CardRecording::durationChanged);
}
QCoro::Task<> CardRecording::startPracticeRecording()
{
    co_return;
}
QCoro::Task<> CardRecording::stopRecording()
{
    co_return;
}

TrialRecording::TrialRecording(FixedRecording *recording) : m_recording(recording)
{
    connect(recording, &FixedRecording::stateChanged, this, &TrialRecording::stateChanged);
    connect(recording, &FixedRecording::durationChanged, this, &TrialRecording::durationChanged);
}
QCoro::Task<> TrialRecording::startOnboardingRecording()
{
    co_return;
}
QCoro::Task<> TrialRecording::stopRecording()
{
    co_return;
}

QCoro::Task<bool> GrantedPermissions::requestMicrophoneAccess()
{
    co_return true;
}

QCoro::Task<> NoGoogleAccount::signIn()
{
    co_return;
}

QDateTime fixedNow()
{
    // A constant date and time in UTC, so relative times in every shot come out the same.
    return QDateTime(QDate(2026, 3, 10), QTime(10, 0), Qt::UTC);
}

// Settings live in the temporary directory; the keychain service name gets a fresh UUID, so each
// ScreenData uses its own secret entries.
ScreenData::ScreenData()
    : settings(storage.filePath(QStringLiteral("brelta.ini")))
    , keychain(&secrets, QStringLiteral("com.brelta.screens-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    // Without a listening backend no shot can load, so the process aborts.
    if (!server.listen())
        qFatal("the local backend could not listen");
    backend::ApiClientOptions options;
    // A 3 s transfer timeout keeps failing requests short.
    options.transferTimeout = std::chrono::seconds(3);
    options.launchArguments = {QStringLiteral("screens")};
    client = std::make_unique<backend::ApiClient>(backend::BackendHosts::loopback(server.port()), &keychain, &settings,
                                                  &shell, std::move(options));
}

ScreenData::~ScreenData() = default;

namespace {

// A coroutine lambda takes its parameters by value and captures nothing (CODING.md, "Coroutines").
QCoro::Task<> runSignIn(backend::ApiClient *client, QString email, QString password, std::shared_ptr<int> outcome)
{
    // Email and password are taken by value so the coroutine owns them across suspension; outcome
    // is shared so a late finish after signIn has timed out still writes to live memory.
    try {
        auto signIn = client->signIn(std::move(email), std::move(password));
        co_await std::move(signIn);
        *outcome = 1;
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "screens: signing in failed: %s\n", failure.what());
        *outcome = -1;
    }
}

} // namespace

bool ScreenData::signIn()
{
    auto outcome = std::make_shared<int>(0);
    // The task is not awaited: it advances only while waitUntil spins the event loop.
    runSignIn(client.get(), server.seededUser().email, server.seededUser().password, outcome);
    // outcome is 0 while pending, 1 on success and -1 on failure; a timeout after 15 s or a
    // failure returns false.
    if (!waitUntil([&] { return *outcome != 0; }, 15000) || *outcome < 0)
        return false;
    // The username is stored only after a successful sign-in.
    settings.setText(platform::settings::kUsername, server.seededUser().email);
    return true;
}

bool ScreenData::waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    // Processes events in slices of at most 20 ms; the final check counts a condition that became
    // true during the last slice.
    while (!condition() && waited.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

} // namespace brelta::screenshots
