// The onboarding pages offscreen against the local backend: goals chosen with the mouse and the keyboard
// saved once, the load error, the trial pill's press rules and alerts, the elapsed text, and a picture of
// every step in the test output folder.

#include "FakeOnboardingShell.h"
#include "testsupport/TestOutput.h"

#include "designsystem/components/Alert.h"
#include "designsystem/components/Banners.h"
#include "designsystem/components/BrandButton.h"
#include "designsystem/components/HighlightBlurView.h"
#include "designsystem/components/MediaPill.h"
#include "designsystem/foundation/Colors.h"
#include "designsystem/foundation/TextView.h"
#include "platform/Clock.h"
#include "platform/StoredSettings.h"
#include "platform/permissions/PermissionManager.h"
#include "screens/frames/OnboardingBackgroundView.h"
#include "screens/frames/OnboardingIconElement.h"
#include "screens/onboarding/OnboardingPages.h"
#include "screens/onboarding/OnboardingView.h"
#include "screens/onboarding/OnboardingViewModel.h"
#include "screens/onboarding/SetGoalsView.h"
#include "screens/onboarding/TrialRecording.h"
#include "screens/signin/HandOverNote.h"
#include "screens/signin/WebSignInWait.h"
#include "testsupport/backend/ClientFixture.h"
#include "testsupport/backend/CollectorTelemetry.h"

#include <QClipboard>
#include <QCoroSignal>
#include <QDir>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace brelta;
using namespace std::chrono_literals;
using devserver::GatewayService;
using recording::AudioRecordingState;
using screens::OnboardingStep;
using screens::OnboardingView;
using screens::OnboardingViewModel;
using screens::SetGoalsView;
using screens::TrialRecordingControl;
using testsupport::onboarding::FakeGoogleConnection;
using testsupport::onboarding::FakeOnboardingShell;
namespace settings = platform::settings;

namespace {

// Every view and lone page in these tests is sized to this, so the pictures and the pixel probes
// (the glow's offset from the centre, the icon frame's corner) are all taken at one fixed
// geometry.
const QSize kPopoverSize(355, 515);

using brelta::testsupport::outputFolder;

void saveShot(QWidget *widget, const QString &name)
{
    // QVERIFY inside a helper returns only from the helper: a failed save marks the test failed,
    // but the caller goes on to its next step.
    QVERIFY(widget->grab().save(QDir(outputFolder()).filePath(name + QStringLiteral(".png"))));
}

// Stands in for the alert presenter: each alert is kept as a (title, message) pair in arrival
// order, so tests compare the count and the text and nothing is shown on screen.
class RecordingAlerts final : public designsystem::AlertPresenter
{
public:
    void showAlert(const QString &title, const QString &message) override { shown << qMakePair(title, message); }
    QList<QPair<QString, QString>> shown;
};

// A recorder whose answers the test sets; a start or stop can be held until the test lets it go.
class ScriptedRecorder final : public screens::TrialRecorder
{
public:
    // Both answers are only what the test last set through setState and setDuration; nothing here
    // changes them on its own.
    AudioRecordingState state() const override { return m_state; }
    qint64 recordingDuration() const override { return m_duration; }
    QCoro::Task<> startOnboardingRecording() override
    {
        // Counted before any hold or failure, so a second start that gets through while the first
        // is held would show up as starts == 2.
        ++starts;
        // While hold is set, the start suspends until release() renames the object;
        // objectNameChanged is just a signal the test can fire on demand.
        if (hold)
            co_await qCoro(this, &QObject::objectNameChanged);
        // A failing start throws after any hold and leaves the state as it was, so the control
        // sees a start that never reached Recording.
        if (failStart)
            throw std::runtime_error("no microphone");
        // Only a start that succeeds moves to Recording and emits stateChanged, as a real recorder
        // would once audio runs.
        setState(AudioRecordingState::Recording);
        co_return;
    }
    QCoro::Task<> stopRecording() override
    {
        // Counted even when it then throws, so tests can tell a refused stop from one that was
        // never asked.
        ++stops;
        // A failed stop leaves the state at Recording, so a later press is still a stop;
        // trialStopFailureKeepsThePage depends on that.
        if (failStop)
            throw std::runtime_error("nothing recorded");
        setState(AudioRecordingState::Stopped);
        co_return;
    }
    void setState(AudioRecordingState state)
    {
        m_state = state;
        // Emitted on every call, even when the state is unchanged, so listeners update each time
        // the test sets it.
        emit stateChanged();
    }
    // Seconds: 75 is what makes the trial page show " 01:15".
    void setDuration(qint64 seconds)
    {
        m_duration = seconds;
        emit durationChanged();
    }
    // setObjectName emits objectNameChanged only when the name changes, so a second release() does
    // nothing and cannot wake a later held start.
    void release() { setObjectName(QStringLiteral("released")); }

    // Counters and switches the tests read and set directly; none is reset between presses.
    int starts = 0;
    int stops = 0;
    bool failStart = false;
    bool failStop = false;
    bool hold = false;

private:
    // A fresh recorder is Stopped, so the control's first press asks for a start.
    AudioRecordingState m_state = AudioRecordingState::Stopped;
    qint64 m_duration = 0;
};

// The whole view over a signed-in user of the local backend.
struct ViewFixture
{
    // `reporting`: failures go to an error tracker that sends to the local backend's collector.
    explicit ViewFixture(bool reporting = false) : permissions(&backend.settings)
    {
        // Made before the view so the settings model can be given its error tracker; without
        // reporting it gets nullptr and failures go nowhere.
        if (reporting)
            telemetry = std::make_unique<testsupport::CollectorTelemetry>(backend.server, &clock, storage.path());
        // Signed in with a user id, the flow opens at SetGoals; tests that clear kUserId after
        // construction get the Welcome step instead.
        backend.signIn();
        backend.settings.setText(settings::kUserId, QStringLiteral("user-1"));
        // Every dependency points at a member of this fixture, so the fixture must outlive the
        // flow and the view it builds.
        OnboardingViewModel::Dependencies flowDeps;
        flowDeps.settings = &backend.settings;
        flowDeps.clock = &clock;
        flowDeps.permissions = &permissions;
        flowDeps.shell = &shell;
        flowDeps.google = &google;
        // A fixed web base and token; the sign-in test checks only that the address shown starts
        // with this base and that /coach/auth is the path opened.
        flowDeps.webBase = QUrl(QStringLiteral("https://web.example"));
        flowDeps.redirectToken = QStringLiteral("t");
        flow = std::make_unique<OnboardingViewModel>(std::move(flowDeps));
        OnboardingView::Dependencies deps;
        deps.flow = flow.get();
        // The settings model talks to the local backend through the signed-in client and reads the
        // same settings and manual clock as the flow.
        deps.settingsModel = {backend.client.get(), &backend.settings, &clock,
                              telemetry ? telemetry->errorTracker.get() : nullptr};
        deps.recorder = &recorder;
        deps.alerts = &alerts;
        deps.google = &google;
        // Built after the flow, since it keeps the flow's raw pointer, and sized before it is
        // first shown.
        view = std::make_unique<OnboardingView>(std::move(deps));
        view->resize(kPopoverSize);
    }

    // Shows the view and waits for the opening step and the end of the slide.
    void showAt(OnboardingStep expected)
    {
        view->show();
        // Clicks and grabs need a window that is really on the (offscreen) screen.
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        // The opening step can depend on loading from the backend, hence the wait of up to 5 s
        // rather than a single check.
        QTRY_COMPARE_WITH_TIMEOUT(flow->step(), expected, 5000);
        // Clicks during a slide go to a page that is leaving, so every test starts on a settled
        // page.
        QTRY_VERIFY(!view->isSliding());
    }

    // Null while the current page is not the goals page, so callers check it inside QTRY before
    // using it.
    SetGoalsView *goalsPage() const { return qobject_cast<SetGoalsView *>(view->currentPage()); }

    // The order matters: permissions is built from backend.settings, telemetry uses backend, clock
    // and storage, and flow and view come last so they are destroyed first, before anything they
    // point at.
    testsupport::client::ClientFixture backend;
    platform::ManualClock clock;
    QTemporaryDir storage;
    std::unique_ptr<testsupport::CollectorTelemetry> telemetry;
    platform::PermissionManager permissions;
    FakeOnboardingShell shell;
    FakeGoogleConnection google;
    ScriptedRecorder recorder;
    RecordingAlerts alerts;
    std::unique_ptr<OnboardingViewModel> flow;
    std::unique_ptr<OnboardingView> view;
};

// A page alone on the background at the popover's size.
std::unique_ptr<screens::OnboardingBackgroundView> onBackground(QWidget *page)
{
    // Shown at once; callers still wait for the window to be exposed before grabbing a picture.
    auto background = std::make_unique<screens::OnboardingBackgroundView>(false, page);
    background->resize(kPopoverSize);
    background->show();
    return background;
}

} // namespace

// Each slot builds its own fixture or objects, so no state carries from one test to the next; each
// _data slot supplies the rows for the test of the same name.
class TestOnboardingView : public QObject
{
    Q_OBJECT

private slots:
    void elapsedText_data();
    void elapsedText();
    void goalsChosenThenContinueSendOnePutWithBoth();
    void goalsLoadErrorOffersTryAgainWithoutContinue();
    void goalsPageKeepsItsLookAsItGoesAndAFailedHandOffIsReported();
    void threeGoalsDimTheOthers();
    void welcomeHasTheGlowAndOpensTheSignInPage();
    void aSignInThatDoesNotComeBackSaysHowToFinish_data();
    void aSignInThatDoesNotComeBackSaysHowToFinish();
    void trialStartFailureShowsTheAlert();
    void trialPressWhileStartingIsIgnoredAndPausedDoesNothing();
    void trialStopFailureKeepsThePage();
    void calendarPageWithAConnectedAccountSkipsItself();
    void calendarConnectionShowsTheBannerThenHandsOver();
    void screenshotsOfTheOtherSteps();
};

void TestOnboardingView::elapsedText_data()
{
    // The rows set the format: 0 and below give "00:00" with no leading space, while 1 s and up
    // get one; minutes run past 59, so 3600 gives " 60:00".
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("expected");
    QTest::newRow("0 s") << qint64(0) << "00:00";
    QTest::newRow("negative: a clock stepped back") << qint64(-5) << "00:00";
    QTest::newRow("59 s: the last before a minute") << qint64(59) << " 00:59";
    QTest::newRow("1 s") << qint64(1) << " 00:01";
    QTest::newRow("75 s") << qint64(75) << " 01:15";
    QTest::newRow("3600 s: minutes not capped") << qint64(3600) << " 60:00";
}

void TestOnboardingView::elapsedText()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, expected);
    // The text function is checked on its own, without a page.
    QCOMPARE(screens::trialElapsedText(seconds), expected);
}

void TestOnboardingView::goalsChosenThenContinueSendOnePutWithBoth()
{
    ViewFixture f;
    f.showAt(OnboardingStep::SetGoals);
    // Chips arrive only after the goals load from the backend, so the test waits for them before
    // touching the page.
    QTRY_VERIFY(f.goalsPage() && !f.goalsPage()->chips().isEmpty());
    SetGoalsView *page = f.goalsPage();
    QVERIFY(page->continueButton()->isVisible());
    saveShot(f.view.get(), QStringLiteral("onboarding-goals"));
    // Every name whole, "Use fewer filler words" and "Speak at a steady pace" too, and no chip cut off.
    for (screens::GoalChip *chip : page->chips()) {
        // shownTitle differs from title when the chip had to shorten the name, so equality means
        // nothing was cut.
        QCOMPARE(chip->shownTitle(), chip->title());
        QVERIFY2(chip->parentWidget()->rect().contains(chip->geometry()), qPrintable(chip->title()));
    }

    QTest::mouseClick(page->chips()[0], Qt::LeftButton);
    // The keyboard works as well: Space on a focused chip toggles it.
    page->chips()[1]->setFocus();
    QTest::keyClick(page->chips()[1], Qt::Key_Space);
    // One chip chosen with the mouse and one with the keyboard, both must now be selected.
    QVERIFY(page->chips()[0]->isSelected());
    QVERIFY(page->chips()[1]->isSelected());
    // The manual clock moves only when the test advances it: 100 ms pass before Continue, and the
    // later 1 s advance is what would fire any delayed save left behind.
    f.clock.advance(100ms);
    QTest::mouseClick(page->continueButton(), Qt::LeftButton);
    // The step changes at the click itself, without waiting for the save to answer.
    QCOMPARE(f.flow->step(), OnboardingStep::CalendarSync);

    const QString goalsPath = GatewayService::goalsPath;
    // The request is sent asynchronously, hence QTRY; exactly one must reach the backend.
    QTRY_COMPARE(f.backend.requestsTo(goalsPath).size(), 1);
    const nlohmann::json body = f.backend.requestsTo(goalsPath).first().json();
    // Two goals, the mouse-chosen and the keyboard-chosen chip, sent in that single request.
    QCOMPARE(body.at("goals").size(), size_t(2));
    // The left model's own save never follows.
    f.clock.advance(1s);
    // Lets the event loop run so a save started by the clock advance would have time to reach the
    // backend.
    QTest::qWait(100);
    QCOMPARE(f.backend.requestsTo(goalsPath).size(), 1);
}

void TestOnboardingView::goalsPageKeepsItsLookAsItGoesAndAFailedHandOffIsReported()
{
    // With reporting on, a failure nobody shows lands as an error event at the local collector.
    ViewFixture f(true);
    f.showAt(OnboardingStep::SetGoals);
    QTRY_VERIFY(f.goalsPage() && !f.goalsPage()->chips().isEmpty());
    // QPointer turns null if the page is deleted while it slides out, so QVERIFY(page) below
    // proves it is still alive.
    QPointer<SetGoalsView> page = f.goalsPage();
    const qsizetype chipCount = page->chips().size();
    // Only the next goals request answers 500; the flow moves on regardless.
    f.backend.server.failNext(GatewayService::goalsPath, 500);
    QTest::mouseClick(page->chips()[0], Qt::LeftButton);
    QTest::mouseClick(page->continueButton(), Qt::LeftButton); // before the page's own save

    // Sliding out, it still shows the goals as they were chosen, not a spinner over an empty list.
    QVERIFY(f.view->isSliding());
    QVERIFY(page);
    QVERIFY(page->continueButton()->isVisibleTo(page));
    QCOMPARE(page->chips().size(), chipCount);
    QVERIFY(page->chips()[0]->isSelected());
    // A press on it now changes nothing.
    QTest::mouseClick(page->chips()[1], Qt::LeftButton);
    // The leaving page ignores presses: the chip stays unselected.
    QVERIFY(!page->chips()[1]->isSelected());

    // The save it handed over fails: nobody is left to show it, so it is reported.
    QTRY_COMPARE(f.backend.requestsTo(GatewayService::goalsPath).size(), 1);
    // The failed save is sent once and yields exactly one error event, within 5 s.
    QTRY_COMPARE_WITH_TIMEOUT(f.backend.server.collector().errorEvents().size(), 1, 5000);
}

void TestOnboardingView::goalsLoadErrorOffersTryAgainWithoutContinue()
{
    ViewFixture f;
    // Only the first preferences load fails, so the page opens in its error state and the retry
    // below succeeds.
    f.backend.server.failNext(GatewayService::preferencesPath, 500);
    f.showAt(OnboardingStep::SetGoals);
    QTRY_VERIFY(f.goalsPage() && f.goalsPage()->tryAgainButton()->isVisible());
    // With no goals loaded there is nothing to continue with, so only Try Again is offered.
    QVERIFY(!f.goalsPage()->continueButton()->isVisible());
    QTRY_VERIFY(!f.view->isSliding());
    saveShot(f.view.get(), QStringLiteral("onboarding-goals-failed"));
    QTest::mouseClick(f.goalsPage()->tryAgainButton(), Qt::LeftButton);
    // The retry loads the goals, which brings back Continue and the chips.
    QTRY_VERIFY(f.goalsPage()->continueButton()->isVisible());
    QVERIFY(!f.goalsPage()->chips().isEmpty());
}

void TestOnboardingView::threeGoalsDimTheOthers()
{
    ViewFixture f;
    f.showAt(OnboardingStep::SetGoals);
    // At least five chips, so after three choices there are still others to be dimmed.
    QTRY_VERIFY(f.goalsPage() && f.goalsPage()->chips().size() >= 5);
    const auto chips = f.goalsPage()->chips();
    for (int i = 0; i < 3; ++i)
        QTest::mouseClick(chips[i], Qt::LeftButton);
    // Three chosen dims the rest; a click on a disabled widget is not delivered, so chip 3 stays
    // unselected.
    QVERIFY(!chips[3]->isEnabled());
    QTest::mouseClick(chips[3], Qt::LeftButton);
    QVERIFY(!chips[3]->isSelected());
    QCOMPARE(f.goalsPage()->model()->selectedGoals().size(), 3);
    QTest::mouseClick(chips[0], Qt::LeftButton);
    // Unchoosing one of the three enables the others again.
    QVERIFY(chips[3]->isEnabled());
}

void TestOnboardingView::welcomeHasTheGlowAndOpensTheSignInPage()
{
    ViewFixture f;
    // No user id: the flow opens at Welcome.
    f.backend.settings.setText(settings::kUserId, QString());
    f.showAt(OnboardingStep::Welcome);
    QVERIFY(f.view->background()->highlight()->isVisible());
    saveShot(f.view.get(), QStringLiteral("onboarding-welcome"));
    // Beside the text, inside the glow's area.
    const QPoint glowProbe = f.view->rect().center() + QPoint(-110, 45);
    // The same pixel read with the glow shown and then hidden; only the red channel is compared.
    const int welcomeRed = f.view->grab().toImage().pixelColor(glowProbe).red();
    f.view->background()->highlight()->hide();
    const int withoutGlowRed = f.view->grab().toImage().pixelColor(glowProbe).red();
    // Shown again so the rest of the test runs with the page as it was.
    f.view->background()->highlight()->show();
    // The glow is painted there: pink over the dark ground.
    QVERIFY2(welcomeRed > withoutGlowRed + 20,
             qPrintable(QStringLiteral("%1 vs %2").arg(welcomeRed).arg(withoutGlowRed)));
    const auto buttons = f.view->currentPage()->findChildren<designsystem::BrandButton *>();
    // Found by its title, since the page has more than one brand button.
    auto logIn = std::find_if(buttons.begin(), buttons.end(), [](auto *b) { return b->title() == "Log In"; });
    QVERIFY(logIn != buttons.end());
    QTest::mouseClick(*logIn, Qt::LeftButton);
    QCOMPARE(f.shell.opened.size(), 1);
    // The click asks the shell to open the sign-in page in the browser, once.
    QCOMPARE(f.shell.opened.first().path(), QStringLiteral("/coach/auth"));

    // Any other step: no glow.
    f.flow->continueAtMicrophoneStep();
    QVERIFY(!f.view->background()->highlight()->isVisible());
    // The picture is taken only after the slide, so it shows the microphone page alone.
    QTRY_VERIFY(!f.view->isSliding());
    saveShot(f.view.get(), QStringLiteral("onboarding-microphone"));
}

// The browser's sign-in hands back through a brelta: link; when none comes (the browser did not open, the
// desktop did not pass the link on), the welcome page says how to finish: the page's address to copy, or
// a retry. The hand-over ends the note.
void TestOnboardingView::aSignInThatDoesNotComeBackSaysHowToFinish_data()
{
    QTest::addColumn<bool>("browserOpens");
    // When the browser opens, the note waits for the full hand-over wait; when it cannot open, the
    // note comes without waiting.
    QTest::newRow("the browser opened, nothing came back") << true;
    QTest::newRow("the browser could not be asked") << false;
}

void TestOnboardingView::aSignInThatDoesNotComeBackSaysHowToFinish()
{
    QFETCH(bool, browserOpens);
    ViewFixture f;
    f.backend.settings.setText(settings::kUserId, QString());
    f.shell.browserOpens = browserOpens;
    f.showAt(OnboardingStep::Welcome);
    auto *note = f.view->currentPage()->findChild<screens::HandOverNote *>();
    QVERIFY(note);
    // The note exists on the welcome page from the start but stays hidden until a sign-in is
    // overdue.
    QVERIFY(!note->isVisible());
    const auto buttons = f.view->currentPage()->findChildren<designsystem::BrandButton *>();
    auto logIn = std::find_if(buttons.begin(), buttons.end(), [](auto *b) { return b->title() == "Log In"; });
    QVERIFY(logIn != buttons.end());
    QTest::mouseClick(*logIn, Qt::LeftButton);
    QCOMPARE(f.shell.opened.size(), 1);
    // Kept to compare with the clipboard and with the page the retry opens.
    const QUrl page = f.shell.opened.first();

    if (browserOpens) {
        // Typing an address and a password takes a while: no note meanwhile.
        f.clock.advance(screens::WebSignInWait::kHandOverWait - 1s);
        QVERIFY(!note->isVisible());
        f.clock.advance(1s);
    }
    // QTRY, since the case with no browser reaches here without any clock advance.
    QTRY_VERIFY(note->isVisible());
    QVERIFY(note->findChildren<designsystem::TextView *>().first()->text().contains(
        QStringLiteral("Brelta has not heard back from your browser")));
    // Elided in the middle to the page's width, the address still shows where it leads.
    QVERIFY2(note->shownAddress().startsWith(QStringLiteral("https://web.example/")), qPrintable(note->shownAddress()));
    QTest::mouseClick(note->copyButton(), Qt::LeftButton);
    // Copy puts the full encoded address on the clipboard, not the shortened text the note shows.
    QCOMPARE(QGuiApplication::clipboard()->text(), page.toString(QUrl::FullyEncoded));
    saveShot(f.view.get(), QStringLiteral("onboarding-welcome-hand-over-overdue"));

    // Try again: the same page, and a new wait.
    f.shell.browserOpens = true;
    // The retry asks the shell again, which now succeeds, for the same page.
    QTest::mouseClick(note->retryButton(), Qt::LeftButton);
    QCOMPARE(f.shell.opened.size(), 2);
    QCOMPARE(f.shell.opened.last(), page);
    QVERIFY(!note->isVisible());
    // The retry restarts the wait: the note comes back only after another full kHandOverWait.
    f.clock.advance(screens::WebSignInWait::kHandOverWait);
    QVERIFY(note->isVisible());

    // The hand-over signs the user in: the note goes.
    f.backend.settings.setText(settings::kUserId, QStringLiteral("user-1"));
    QVERIFY(!note->isVisible());
    QVERIFY(!f.flow->webSignInWait()->isWaiting());
}

void TestOnboardingView::trialStartFailureShowsTheAlert()
{
    ScriptedRecorder recorder;
    recorder.failStart = true;
    RecordingAlerts alerts;
    // The control gets only the recorder and the alert presenter here; both other slots are left
    // null.
    TrialRecordingControl control({&recorder, &alerts, nullptr, nullptr});
    QSignalSpy finished(&control, &TrialRecordingControl::finished);
    control.press();
    QTRY_COMPARE(alerts.shown.size(), 1);
    // A failed start gives one alert with the start-failed title and an empty message.
    QCOMPARE(alerts.shown.first(), qMakePair(TrialRecordingControl::kStartFailedTitle, QString()));
    QCOMPARE(finished.size(), 0);
    // The control is no longer busy after the failure, so another press can try again.
    QVERIFY(!control.isBusy());
}

void TestOnboardingView::trialPressWhileStartingIsIgnoredAndPausedDoesNothing()
{
    ScriptedRecorder recorder;
    recorder.hold = true;
    RecordingAlerts alerts;
    TrialRecordingControl control({&recorder, &alerts, nullptr, nullptr});
    control.press();
    // Busy from the press until the held start returns.
    QVERIFY(control.isBusy());
    control.press(); // would stop a recording whose start has not returned
    // Releasing the held start lets it finish; the press made while busy never reaches the
    // recorder.
    recorder.release();
    QTRY_VERIFY(!control.isBusy());
    QCOMPARE(recorder.starts, 1);
    QCOMPARE(recorder.stops, 0);
    // One start, no stop, and the recording running.
    QCOMPARE(recorder.state(), AudioRecordingState::Recording);

    recorder.setState(AudioRecordingState::Paused);
    // Paused is neither Stopped nor Recording, and a press in it calls neither start nor stop.
    control.press();
    // Gives any asynchronous start or stop time to show up in the counts.
    QTest::qWait(50);
    QCOMPARE(recorder.starts, 1);
    QCOMPARE(recorder.stops, 0);
    QVERIFY(alerts.shown.isEmpty());
}

void TestOnboardingView::trialStopFailureKeepsThePage()
{
    ScriptedRecorder recorder;
    recorder.failStop = true;
    recorder.setState(AudioRecordingState::Recording);
    RecordingAlerts alerts;
    TrialRecordingControl control({&recorder, &alerts, nullptr, nullptr});
    QSignalSpy finished(&control, &TrialRecordingControl::finished);
    control.press();
    QTRY_COMPARE(alerts.shown.size(), 1);
    // A failed stop is reported under the stop-failed title, and finished is not emitted, so the
    // page stays.
    QCOMPARE(alerts.shown.first().first, TrialRecordingControl::kStopFailedTitle);
    QCOMPARE(finished.size(), 0);

    recorder.failStop = false;
    control.press();
    // With the stop now working, the next press stops and finished comes once.
    QTRY_COMPARE(finished.size(), 1);
}

void TestOnboardingView::calendarPageWithAConnectedAccountSkipsItself()
{
    FakeGoogleConnection google;
    google.connected = true;
    int handedOver = 0;
    // The hand-over callback only counts calls; the lambda captures a local that outlives the
    // page's use here.
    auto *page = new screens::CalendarSyncPage(&google, nullptr, [&handedOver] { ++handedOver; });
    auto shown = onBackground(page);
    // Already connected, the page hands over on its own without any click.
    QTRY_COMPARE(handedOver, 1);
    // The banner is not shown when the account was connected before the page opened.
    QVERIFY(!page->banner()->isVisible());
}

void TestOnboardingView::calendarConnectionShowsTheBannerThenHandsOver()
{
    FakeGoogleConnection google;
    google.holdSignIn = true;
    int handedOver = 0;
    auto *page = new screens::CalendarSyncPage(&google, nullptr, [&handedOver] { ++handedOver; });
    auto shown = onBackground(page);
    QVERIFY(QTest::qWaitForWindowExposed(shown.get()));
    saveShot(shown.get(), QStringLiteral("onboarding-calendar"));
    QTest::mouseClick(page->connectButton(), Qt::LeftButton);
    // A second click while the first sign-in is held must not start another: signIns stays at 1.
    QTest::mouseClick(page->connectButton(), Qt::LeftButton);
    QTRY_COMPARE(google.signIns, 1);
    // Connecting emits connectedUserChanged, which ends the held sign-in.
    google.setConnected(true);
    QTRY_VERIFY(page->hasSynced());
    QVERIFY(page->banner()->isVisible());
    QVERIFY(page->connectButton()->isLoading());
    saveShot(shown.get(), QStringLiteral("onboarding-calendar-connected"));
    // The hand-over waits: right after the sync the banner shows and the button keeps loading.
    QCOMPARE(handedOver, 0);
    // The hand-over comes on its own within 3 s.
    QTRY_COMPARE_WITH_TIMEOUT(handedOver, 1, 3000);
}

void TestOnboardingView::screenshotsOfTheOtherSteps()
{
    {
        // Each block's background is destroyed at its closing brace, before the next page is
        // shown.
        auto shown = onBackground(screens::makeSystemAudioPermissionPage([] {}));
        QVERIFY(QTest::qWaitForWindowExposed(shown.get()));
        saveShot(shown.get(), QStringLiteral("onboarding-system-audio"));
    }
    {
        ScriptedRecorder recorder;
        RecordingAlerts alerts;
        TrialRecordingControl control({&recorder, &alerts, nullptr, nullptr});
        auto *page = new screens::TryRecordingPage(&recorder, &control, [] {});
        auto shown = onBackground(page);
        QVERIFY(QTest::qWaitForWindowExposed(shown.get()));
        // While Stopped the page offers the record pill and hides the elapsed time.
        QVERIFY(page->recordPill()->isVisible());
        QVERIFY(!page->elapsed()->isVisible());
        recorder.setState(AudioRecordingState::Recording);
        recorder.setDuration(75);
        QVERIFY(page->stopPill()->isVisible());
        // 75 seconds read as " 01:15", the same text trialElapsedText gives.
        QCOMPARE(page->elapsed()->text(), QStringLiteral(" 01:15"));
        saveShot(shown.get(), QStringLiteral("onboarding-trial-recording"));
    }
    {
        QWidget *page = screens::makePostRecordingPage([] {});
        auto shown = onBackground(page);
        QVERIFY(QTest::qWaitForWindowExposed(shown.get()));
        saveShot(shown.get(), QStringLiteral("onboarding-post-recording"));
        const QImage shot = shown->grab().toImage();
        auto *element = qobject_cast<screens::OnboardingIconElement *>(page);
        QVERIFY(element);
        QWidget *frame = element->iconFrame();
        // The frame is 80 by 80, which the pixel offsets below assume.
        QCOMPARE(frame->size(), QSize(80, 80));
        const QPoint centre = frame->mapTo(shown.get(), frame->rect().center());
        // Inside the circle beside the icon: purple; the corner of its square: the background.
        const QColor purple = designsystem::Colors::color(designsystem::ColorToken::BrandPurple);
        // 28 px right of the centre lies inside the circle; red and blue must each be within 12 of
        // the brand purple.
        const QColor inside = shot.pixelColor(centre + QPoint(28, 0));
        QVERIFY2(qAbs(inside.red() - purple.red()) < 12 && qAbs(inside.blue() - purple.blue()) < 12,
                 qPrintable(inside.name()));
        const QColor corner = shot.pixelColor(frame->mapTo(shown.get(), QPoint(2, 2)));
        // The frame's corner at (2, 2) lies outside the circle, so red or blue must differ from
        // the purple by more than 40.
        QVERIFY2(qAbs(corner.red() - purple.red()) > 40 || qAbs(corner.blue() - purple.blue()) > 40,
                 qPrintable(corner.name()));
    }
}

// Creates the application the widgets need and runs every private slot in order.
QTEST_MAIN(TestOnboardingView)
#include "tst_onboardingview.moc"
