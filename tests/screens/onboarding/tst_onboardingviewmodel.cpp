// The onboarding step machine on the test PulseAudio and a hand-driven clock: the opening step from the
// account and the probes, the moves of each page, late answers dropped, the finish path once.

#include "FakeOnboardingShell.h"

#include "platform/Clock.h"
#include "platform/SettingsStore.h"
#include "platform/StoredSettings.h"
#include "platform/permissions/PermissionManager.h"
#include "screens/onboarding/OnboardingViewModel.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

using namespace std::chrono_literals;
using brelta::platform::ManualClock;
using brelta::platform::PermissionManager;
using brelta::platform::PulseAudioAccessProbe;
using brelta::platform::SettingsStore;
using brelta::screens::OnboardingStep;
using brelta::screens::OnboardingViewModel;
using brelta::testsupport::onboarding::FakeGoogleConnection;
using brelta::testsupport::onboarding::FakeOnboardingShell;
namespace settings = brelta::platform::settings;

namespace {

// Tests the onboarding step machine against the test PulseAudio server and a manual clock. Each
// test builds a FlowFixture: a fresh settings file, a permission holder whose probe talks to the
// default or an unreachable server, and fake shell and Google connection objects that record what
// the flow asks for. The tests cover the opening step chosen from the stored account and the
// probes, the moves each page allows, the dropping of late or superseded probe answers, and the
// finish path that runs once per onboarding. kNoServer names a socket that does not exist, so
// probes given it can reach no sound server.
const QString kNoServer = QStringLiteral("unix:/nonexistent/brelta-test/native");

// Runs pactl, waits up to 5 s and returns its trimmed standard output. A successful
// set-default-source prints nothing, which is why callers compare the result with an empty string.
QString pactl(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    process.waitForFinished(5000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// A flow over its own settings file and a permission holder on the test server (or `server`).
struct FlowFixture
{
    // Members are built in declaration order, so folder exists before store takes a path in it,
    // and store exists before permissions keeps its address. The clock, shell and google addresses
    // are only taken in the body, after every member is built. flow is declared last, so it is
    // destroyed first, before the objects it points to.
    explicit FlowFixture(const QString &server = {})
        : store(folder.filePath(QStringLiteral("brelta.ini")))
        , permissions(&store, std::make_unique<PulseAudioAccessProbe>(server))
    {
        OnboardingViewModel::Dependencies deps;
        deps.settings = &store;
        deps.clock = &clock;
        deps.permissions = &permissions;
        deps.shell = &shell;
        deps.google = &google;
        deps.webBase = QUrl(QStringLiteral("https://web.example"));
        // The token holds '&' and '=' so the page URLs must percent-encode it rather than let it
        // split the query.
        deps.redirectToken = QStringLiteral("tok&en=1");
        flow = std::make_unique<OnboardingViewModel>(std::move(deps));
    }

    // QVERIFY inside a void helper returns only from the helper, so a failed write is reported but
    // the calling test carries on.
    void signIn() { QVERIFY(store.setText(settings::kUserId, QStringLiteral("user-1"))); }
    void allowMicrophone() { QVERIFY(store.setValue(settings::kMicrophoneConsentGiven, true)); }

    // Shows the popover and waits for the probes to place the flow.
    OnboardingStep showAndSettle()
    {
        // The spy is attached before shown() so that a step change emitted synchronously is
        // counted and the wait is skipped.
        QSignalSpy changed(flow.get(), &OnboardingViewModel::stepChanged);
        flow->shown();
        if (changed.isEmpty())
            changed.wait(5000);
        return flow->step();
    }

    QTemporaryDir folder;
    SettingsStore store;
    PermissionManager permissions;
    ManualClock clock;
    FakeOnboardingShell shell;
    FakeGoogleConnection google;
    std::unique_ptr<OnboardingViewModel> flow;
};

} // namespace

class TestOnboardingViewModel : public QObject
{
    Q_OBJECT

    QString m_defaultSource;

private slots:
    void initTestCase()
    {
        // Saves the session's default source so cleanup can restore it after tests that switch it
        // to a monitor.
        m_defaultSource = pactl({QStringLiteral("get-default-source")});
        QVERIFY(!m_defaultSource.isEmpty());
    }
    void cleanup() { pactl({QStringLiteral("set-default-source"), m_defaultSource}); }

    void initialStep_data();
    void initialStep();
    void webPagesCarryTheEncodedRedirectToken();
    void goalsAndCalendarMoveOnlyFromTheirOwnPage();
    void signInLinkContinuesAtTheMicrophone();
    void turnOnWithAWorkingMicrophoneGoesToTheTrial();
    void turnOnRefusedFinishes();
    void giveAccessKeepsThePage();
    void probeAnswerAfterTheFlowMovedIsDropped();
    void probeAnswerOfAnEarlierShowingIsDropped();
    void finishRunsOncePerOnboarding_data();
    void finishRunsOncePerOnboarding();
    void finishConnectsTheCalendarOnlyWithAGoogleUser();
    void trialFinishedPollsEverySecondsAfterTheSessionsOwnChange();
};

void TestOnboardingViewModel::initialStep_data()
{
    // "-" means no user id is written, while "" writes an empty one. Both rows must land on
    // Welcome.
    QTest::addColumn<QString>("userId"); // "-": none stored
    QTest::addColumn<bool>("turnedOn");
    QTest::addColumn<QString>("defaultSource"); // empty: the test server's microphone
    QTest::addColumn<QString>("server");
    QTest::addColumn<OnboardingStep>("expected");

    QTest::newRow("no user id") << "-" << true << ""
                                << "" << OnboardingStep::Welcome;
    QTest::newRow("empty user id") << "" << true << ""
                                   << "" << OnboardingStep::Welcome;
    QTest::newRow("user, microphone never turned on") << "u1" << false << ""
                                                      << "" << OnboardingStep::SetGoals;
    QTest::newRow("user, turned on, both probes open") << "u1" << true << ""
                                                       << "" << OnboardingStep::TryRecording;
    // A monitor as the default source makes the microphone probe fail, so even a consenting user
    // starts at SetGoals.
    QTest::newRow("user, turned on, a monitor as default source") << "u1" << true << "speakers.monitor"
                                                                  << "" << OnboardingStep::SetGoals;
    QTest::newRow("user, turned on, no sound server") << "u1" << true << "" << kNoServer << OnboardingStep::SetGoals;
    QTest::newRow("no user, no sound server") << "-" << false << "" << kNoServer << OnboardingStep::Welcome;
}

void TestOnboardingViewModel::initialStep()
{
    QFETCH(QString, userId);
    QFETCH(bool, turnedOn);
    QFETCH(QString, defaultSource);
    QFETCH(QString, server);
    QFETCH(OnboardingStep, expected);

    if (!defaultSource.isEmpty())
        QCOMPARE(pactl({QStringLiteral("set-default-source"), defaultSource}), QString());
    FlowFixture f(server);
    if (userId != QLatin1String("-"))
        QVERIFY(f.store.setText(settings::kUserId, userId));
    if (turnedOn)
        f.allowMicrophone();
    // Start somewhere else, as a popover closed mid-way would have left it.
    f.flow->continueAtMicrophoneStep();
    QCOMPARE(f.showAndSettle(), expected);
}

void TestOnboardingViewModel::webPagesCarryTheEncodedRedirectToken()
{
    FlowFixture f;
    f.flow->signInPressed();
    f.flow->signUpPressed();
    QCOMPARE(f.shell.opened.size(), 2);
    // '&' and '=' in the token come out as %26 and %3D, so the redirect stays a single query
    // value.
    QCOMPARE(f.shell.opened[0].toString(QUrl::FullyEncoded),
             QStringLiteral("https://web.example/coach/auth?redirect=tok%26en%3D1"));
    QCOMPARE(f.shell.opened[1].toString(QUrl::FullyEncoded),
             QStringLiteral("https://web.example/coach/signup?redirect=tok%26en%3D1"));
    // One item, whatever the token holds.
    QCOMPARE(QUrlQuery(f.shell.opened[0]).queryItems(QUrl::FullyDecoded).size(), 1);
    // Opening the web pages does not move the flow.
    QCOMPARE(f.flow->step(), OnboardingStep::Welcome);

    // A non-web scheme or an empty base gives an invalid URL instead of a page.
    QVERIFY(!OnboardingViewModel::signInPage(QUrl(QStringLiteral("ftp://x")), QStringLiteral("t")).isValid());
    QVERIFY(!OnboardingViewModel::signInPage(QUrl(), QStringLiteral("t")).isValid());
}

void TestOnboardingViewModel::goalsAndCalendarMoveOnlyFromTheirOwnPage()
{
    FlowFixture f;
    f.signIn();
    QCOMPARE(f.showAndSettle(), OnboardingStep::SetGoals);
    // Each hand-over only acts on its own page. Traced: calendarDone on SetGoals does nothing,
    // goalsDone moves to CalendarSync, a repeated goalsDone does nothing, and calendarDone moves
    // on to MicrophonePermission.
    f.flow->calendarDone(); // a stale hand-over: nothing
    QCOMPARE(f.flow->step(), OnboardingStep::SetGoals);
    f.flow->goalsDone();
    QCOMPARE(f.flow->step(), OnboardingStep::CalendarSync);
    f.flow->goalsDone(); // a second "Continue": nothing
    QCOMPARE(f.flow->step(), OnboardingStep::CalendarSync);
    f.flow->calendarDone();
    QCOMPARE(f.flow->step(), OnboardingStep::MicrophonePermission);
    // The calendar page's late hand-over must not pull the user back or on.
    f.flow->calendarDone();
    QCOMPARE(f.flow->step(), OnboardingStep::MicrophonePermission);
}

void TestOnboardingViewModel::signInLinkContinuesAtTheMicrophone()
{
    FlowFixture f;
    QCOMPARE(f.showAndSettle(), OnboardingStep::Welcome);
    QSignalSpy changed(f.flow.get(), &OnboardingViewModel::stepChanged);
    f.flow->continueAtMicrophoneStep();
    // Exactly one stepChanged is emitted for the jump from Welcome.
    QCOMPARE(changed.size(), 1);
    QCOMPARE(f.flow->step(), OnboardingStep::MicrophonePermission);
}

void TestOnboardingViewModel::turnOnWithAWorkingMicrophoneGoesToTheTrial()
{
    FlowFixture f;
    f.signIn();
    f.flow->continueAtMicrophoneStep();
    f.flow->turnOnMicrophone();
    f.flow->turnOnMicrophone(); // a second press while the first runs asks nothing more
    QTRY_COMPARE_WITH_TIMEOUT(f.flow->step(), OnboardingStep::TryRecording, 5000);
    QVERIFY(f.store.value(settings::kMicrophoneConsentGiven));
    // Only the initial showOnboarding is recorded: the second press triggered no further shell
    // call.
    QCOMPARE(f.shell.calls, QStringList{QStringLiteral("showOnboarding")});
    QVERIFY(!f.flow->isFinishing());
}

void TestOnboardingViewModel::turnOnRefusedFinishes()
{
    // A monitor as the default source makes the probe refuse the microphone.
    QCOMPARE(pactl({QStringLiteral("set-default-source"), QStringLiteral("speakers.monitor")}), QString());
    FlowFixture f;
    f.signIn();
    f.flow->continueAtMicrophoneStep();
    // Marks the popover as open, so the refusal's finish path has a popover to close.
    f.shell.popoverShown = true;
    f.flow->turnOnMicrophone();
    QTRY_VERIFY_WITH_TIMEOUT(f.flow->isFinishing(), 5000);
    QCOMPARE(f.shell.calls, QStringList{QStringLiteral("closeOnboarding")});
    // The manual clock shows that completion is stored exactly 500 ms after the close: not at 499
    // ms, but at 500 ms. After that the step resets to Welcome and the hint follows the close.
    f.clock.advance(499ms);
    QVERIFY(!f.store.value(settings::kOnboardingCompleted));
    f.clock.advance(1ms);
    QVERIFY(f.store.value(settings::kOnboardingCompleted));
    QCOMPARE(f.flow->step(), OnboardingStep::Welcome);
    QCOMPARE(f.shell.calls, (QStringList{QStringLiteral("closeOnboarding"), QStringLiteral("showHint")}));
}

void TestOnboardingViewModel::giveAccessKeepsThePage()
{
    FlowFixture f;
    f.signIn();
    f.flow->continueAtMicrophoneStep();
    QSignalSpy changed(f.flow.get(), &OnboardingViewModel::stepChanged);
    f.flow->giveSystemAudioAccess();
    // The re-probe answers through the holder; the page stays whatever it says.
    QTRY_VERIFY_WITH_TIMEOUT(f.permissions.hasSystemAudioAccess(), 5000);
    // No stepChanged at all: the re-probe updates the permission holder only.
    QCOMPARE(changed.size(), 0);
    QCOMPARE(f.flow->step(), OnboardingStep::MicrophonePermission);
}

void TestOnboardingViewModel::probeAnswerAfterTheFlowMovedIsDropped()
{
    FlowFixture f;
    f.signIn();
    f.flow->shown();                    // probes start; the microphone was never turned on: setGoals would follow
    f.flow->continueAtMicrophoneStep(); // the link arrives first
    // Real time passes for the probes to answer. Their answer, which would have chosen SetGoals,
    // must not override the step the link already chose.
    QTest::qWait(1000);
    QCOMPARE(f.flow->step(), OnboardingStep::MicrophonePermission);
}

void TestOnboardingViewModel::probeAnswerOfAnEarlierShowingIsDropped()
{
    FlowFixture f;
    f.signIn();
    f.allowMicrophone();
    QSignalSpy changed(f.flow.get(), &OnboardingViewModel::stepChanged);
    f.flow->shown();
    // A second showing starts new probes. Only one stepChanged may result, the answer to the first
    // showing being dropped, and 500 ms more are waited to catch a late second emission.
    f.flow->shown();
    QVERIFY(changed.wait(5000));
    QTest::qWait(500);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(f.flow->step(), OnboardingStep::TryRecording);
}

void TestOnboardingViewModel::finishRunsOncePerOnboarding_data()
{
    QTest::addColumn<QString>("sequence"); // s: skip/got it, r: refused microphone
    QTest::newRow("skip twice") << "ss";
    QTest::newRow("refusal then skip") << "rs";
}

void TestOnboardingViewModel::finishRunsOncePerOnboarding()
{
    QFETCH(QString, sequence);
    QCOMPARE(pactl({QStringLiteral("set-default-source"), QStringLiteral("speakers.monitor")}), QString());
    FlowFixture f;
    f.signIn();
    f.google.connected = true;
    for (const QChar press : sequence) {
        // 'r' reaches the finish through a refused microphone, and 's' calls finishOnboarding
        // directly. 200 ms pass after each, which is less than the 500 ms the first finish waits.
        if (press == QLatin1Char('r')) {
            f.flow->continueAtMicrophoneStep();
            f.flow->turnOnMicrophone();
            QTRY_VERIFY_WITH_TIMEOUT(f.flow->isFinishing(), 5000);
        } else {
            f.flow->finishOnboarding();
        }
        f.clock.advance(200ms);
    }
    f.clock.advance(1s);
    // Any finish call after the first, including this one once the delay has run, must add no hint
    // or calendar connection.
    f.flow->finishOnboarding(); // after the end, before the popover shows again: nothing
    f.clock.advance(1s);
    QCOMPARE(f.shell.calls.count(QStringLiteral("showHint")), 1);
    // connectCalendar is recorded once because a user is signed in and the fake Google connection
    // reports connected.
    QCOMPARE(f.shell.calls.count(QStringLiteral("connectCalendar")), 1);

    // A later onboarding (after a sign-out) finishes again.
    QVERIFY(f.store.setValue(settings::kOnboardingCompleted, false));
    f.flow->shown();
    f.flow->finishOnboarding();
    f.clock.advance(500ms);
    QCOMPARE(f.shell.calls.count(QStringLiteral("showHint")), 2);
}

void TestOnboardingViewModel::finishConnectsTheCalendarOnlyWithAGoogleUser()
{
    FlowFixture f;
    f.flow->finishOnboarding();
    f.clock.advance(500ms);
    // With no user id and no Google connection, the finish only closes the popover and shows the
    // hint. connectCalendar is absent.
    QCOMPARE(f.shell.calls, (QStringList{QStringLiteral("closeOnboarding"), QStringLiteral("showHint")}));
}

void TestOnboardingViewModel::trialFinishedPollsEverySecondsAfterTheSessionsOwnChange()
{
    FlowFixture f;
    f.signIn();
    f.allowMicrophone();
    QCOMPARE(f.showAndSettle(), OnboardingStep::TryRecording);
    // What the session's outcome does: it posts its own interval to the event loop before the stop returns.
    QMetaObject::invokeMethod(
        qApp, [&f] { f.shell.startMessagesPolling(30s); }, Qt::QueuedConnection);
    f.flow->trialRecordingFinished();
    QCOMPARE(f.flow->step(), OnboardingStep::PostRecording);
    QTRY_COMPARE(f.shell.polling.size(), size_t(2));
    QCOMPARE(f.shell.polling.back(), std::chrono::seconds(5));
    // No report for half an hour: the usual pace again, unless something changed the pace before.
    QCOMPARE(f.shell.trialPollingLimit, std::optional<std::chrono::seconds>(std::chrono::minutes(30)));
}

QTEST_MAIN(TestOnboardingViewModel)
#include "tst_onboardingviewmodel.moc"
