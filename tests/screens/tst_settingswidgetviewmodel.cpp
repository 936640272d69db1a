// The settings model against the local backend, its timers on a hand-driven clock: debounced goal saves,
// one save at a time, rollback and error on failure, the delayed spinner, loads racing saves, the
// privacy-control switch and the reset at sign-out.

#include "platform/Clock.h"
#include "screens/settings/LanguageResolution.h"
#include "screens/settings/SettingsWidgetViewModel.h"
#include "testsupport/backend/ClientFixture.h"
#include "testsupport/backend/CollectorTelemetry.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;
using brelta::backend::ApiPreferences::AvailableGoal;
using brelta::backend::ApiPreferences::GlobalLanguageSpecifications;
using brelta::backend::ApiPreferences::LanguageSpecification;
using brelta::backend::ApiPreferences::UserPreferences;
using brelta::devserver::GatewayService;
using brelta::screens::SettingsWidgetViewModel;

namespace {

// Four distinct goals: three reach the limit and the fourth tests the refusal.
const AvailableGoal kConcise{QStringLiteral("GOAL_SPEAK_CONCISELY"), QStringLiteral("Speak concisely")};
const AvailableGoal kFiller{QStringLiteral("GOAL_REDUCE_FILLER_WORDS"), QStringLiteral("Use fewer filler words")};
const AvailableGoal kListen{QStringLiteral("GOAL_LISTEN_ACTIVELY"), QStringLiteral("Listen actively")};
const AvailableGoal kQuestions{QStringLiteral("GOAL_ASK_OPEN_QUESTIONS"), QStringLiteral("Ask open questions")};

// Reads the goals array from a request's JSON body, in the order sent; at() throws if the body has
// no goals key.
QStringList sentGoals(const brelta::devserver::ReceivedRequest &request)
{
    QStringList goals;
    const nlohmann::json body = request.json();
    for (const auto &goal : body.at("goals"))
        goals << QString::fromStdString(goal.get<std::string>());
    return goals;
}

// A signed-in user with a model over the local backend; the model has loaded once.
struct ModelFixture
{
    // Signs in, builds the model over the backend's settings and the manual clock, and loads once;
    // a failed first load aborts, since no test can run without it.
    ModelFixture()
    {
        backend.signIn();
        model = std::make_unique<SettingsWidgetViewModel>(
            SettingsWidgetViewModel::Dependencies{backend.client.get(), &backend.settings, &clock, nullptr});
        model->loadPreferences();
        if (!QTest::qWaitFor([&] { return !model->isLoading(); }, 5000) || model->errorLoading())
            qFatal("the first load did not succeed");
        // Clears what the first load sent, so goalPuts counts only requests made by the test
        // itself.
        backend.server.clearReceived();
    }

    // The goal save requests the server has received since the fixture was built.
    QList<brelta::devserver::ReceivedRequest> goalPuts() const
    {
        return backend.server.receivedRequests(GatewayService::goalsPath);
    }

    brelta::testsupport::client::ClientFixture backend;
    brelta::platform::ManualClock clock;
    std::unique_ptr<SettingsWidgetViewModel> model;
};

LanguageSpecification lang(const char *code, const char *name)
{
    return {QString::fromLatin1(code), QString::fromLatin1(name)};
}

} // namespace

using OptionalLanguage = std::optional<LanguageSpecification>;
// Lets QTest data columns hold an optional language.
Q_DECLARE_METATYPE(OptionalLanguage)

class TestSettingsWidgetViewModel : public QObject
{
    Q_OBJECT

private slots:
    void failuresReachAnErrorTrackerSetAfterTheModelWasMade()
    {
        ModelFixture f;
        QTemporaryDir storage;
        // Telemetry that posts to the local backend's collector, on the same clock and a temporary
        // storage folder.
        brelta::testsupport::CollectorTelemetry telemetry(f.backend.server, &f.clock, storage.path());
        // The tracker is set after the model was built; the failure below must still reach it.
        f.model->setErrorTracker(telemetry.errorTracker.get());
        f.backend.server.setFailure(GatewayService::preferencesPath, 500);
        f.model->loadPreferences();
        QVERIFY(QTest::qWaitFor([&] { return !f.model->isLoading(); }, 5000));
        QVERIFY(f.model->errorLoading());
        // One error event reaches the collector within 5 s.
        QTRY_COMPARE_WITH_TIMEOUT(f.backend.server.collector().errorEvents().size(), 1, 5000);
    }

    void languageResolution_data();
    void languageResolution();
    void offeredLanguagesFollowTheOfferedCodes();

    void toggleBurstSendsOnePutWithTheFinalList();
    void fourthGoalIsRefusedAndSchedulesNothing();
    void failedGoalSaveRollsBackWithHeaderError();
    void failedLanguageSaveRestoresTheSavedLanguage();
    void spinnerShowsOnlyOnceASaveHasRunHalfASecond();
    void supersededSaveIsQuietAndTheNewestListWins();
    void loadDuringASaveKeepsTheUnsavedSelection();
    void tooltipShowsForFiveSecondsAndHidesEarly();
    void privacySwitchStoresTheChoice();
    void privacySwitchOnAnUnwritableStoreGoesBack();
    void privacySwitchLeavesAFailedGoalSaveReported();
    void resetAtSignOutForgetsTheUserAndRunningSaves();
};

void TestSettingsWidgetViewModel::languageResolution_data()
{
    // A userChoice of "-" means the user has no language preference at all.
    QTest::addColumn<QString>("userChoice"); // "-": none
    QTest::addColumn<QString>("defaultCode");
    QTest::addColumn<OptionalLanguage>("previous");
    QTest::addColumn<OptionalLanguage>("expected");

    const OptionalLanguage none;
    const OptionalLanguage italian = lang("it", "Italian");
    QTest::newRow("user choice wins over default") << "de"
                                                   << "en" << none << OptionalLanguage(lang("de", "German"));
    QTest::newRow("no choice takes the default") << "-"
                                                 << "en" << none << OptionalLanguage(lang("en", "English"));
    QTest::newRow("unknown choice falls back to default") << "xx"
                                                          << "en" << none << OptionalLanguage(lang("en", "English"));
    // Neither xx nor yy is in the list, so the previous choice stays, even though Italian is not
    // in the list either.
    QTest::newRow("neither known keeps the previous") << "xx"
                                                      << "yy" << italian << italian;
    QTest::newRow("neither known on first load stays none") << "-"
                                                            << "yy" << none << none;
    // DE and EN do not match de and en, so the previous choice stays.
    QTest::newRow("codes compare case-sensitively") << "DE"
                                                    << "EN" << italian << italian;
    // fr is picked from the full list though it is not among the offered codes, and of its two
    // entries the first wins.
    QTest::newRow("first matching entry wins") << "fr"
                                               << "en" << none << OptionalLanguage(lang("fr", "French"));
}

void TestSettingsWidgetViewModel::languageResolution()
{
    QFETCH(QString, userChoice);
    QFETCH(QString, defaultCode);
    QFETCH(OptionalLanguage, previous);
    QFETCH(OptionalLanguage, expected);

    GlobalLanguageSpecifications global;
    // The list holds fr twice to test which entry wins.
    global.languageSpecifications = {lang("en", "English"), lang("de", "German"), lang("fr", "French"),
                                     lang("fr", "French (second entry)")};
    global.availableFeebackLanguages = {QStringLiteral("en"), QStringLiteral("de")};
    global.defaultFeedbackLanguage = defaultCode;
    UserPreferences user;
    // Only rows with a choice get languagePreferences; "-" leaves it unset.
    if (userChoice != QLatin1String("-"))
        user.languagePreferences = brelta::backend::ApiPreferences::LanguagePreferences{userChoice};

    QCOMPARE(brelta::screens::resolveSelectedLanguage(global, user, previous), expected);
}

void TestSettingsWidgetViewModel::offeredLanguagesFollowTheOfferedCodes()
{
    GlobalLanguageSpecifications global;
    // Order and membership follow the offered codes: de is dropped for having no entry, en takes
    // its first entry, and fr comes after en though it comes first in the list.
    global.languageSpecifications = {lang("fr", "French"), lang("en", "English"), lang("en", "English again")};
    global.availableFeebackLanguages = {QStringLiteral("de"), QStringLiteral("en"), QStringLiteral("fr")};
    const std::vector<LanguageSpecification> expected{lang("en", "English"), lang("fr", "French")};
    QCOMPARE(brelta::screens::offeredLanguages(global), expected);
}

void TestSettingsWidgetViewModel::toggleBurstSendsOnePutWithTheFinalList()
{
    ModelFixture f;
    // Toggles at 0, 200 and 400 ms, the last two together; each one restarts the 250 ms debounce,
    // so the save is due at 650 ms.
    f.model->toggleGoal(kConcise);
    f.clock.advance(200ms);
    f.model->toggleGoal(kFiller);
    f.clock.advance(200ms);
    f.model->toggleGoal(kListen);
    f.model->toggleGoal(kConcise); // untoggled again: removed
    // At 649 ms nothing may go out; the 50 ms of real time gives a wrong early request time to
    // arrive.
    f.clock.advance(249ms);
    QTest::qWait(50);
    QCOMPARE(f.goalPuts().size(), 0);

    // At 650 ms one request goes out with the final list: Concise was toggled on and off again, so
    // only Filler and Listen are sent.
    f.clock.advance(1ms);
    QTRY_COMPARE(f.goalPuts().size(), 1);
    const QStringList expected{kFiller.goal, kListen.goal};
    QCOMPARE(sentGoals(f.goalPuts().first()), expected);
    // The saved copy follows once the server has answered.
    QTRY_COMPARE(f.model->prevSelectedGoals(), expected);
    QCOMPARE(f.model->selectedGoals(), expected);
    QVERIFY(!f.model->isErrorLoadingChange());

    // What was saved is what the next load brings.
    f.model->loadPreferences();
    QTRY_VERIFY(!f.model->isLoading());
    QCOMPARE(f.model->selectedGoals(), expected);
}

void TestSettingsWidgetViewModel::fourthGoalIsRefusedAndSchedulesNothing()
{
    ModelFixture f;
    for (const AvailableGoal &goal : {kConcise, kFiller, kListen})
        f.model->toggleGoal(goal);
    // Three goals, one request after the 250 ms debounce.
    f.clock.advance(250ms);
    QTRY_COMPARE(f.goalPuts().size(), 1);
    QTRY_COMPARE(f.model->prevSelectedGoals().size(), 3);

    QSignalSpy changed(f.model.get(), &SettingsWidgetViewModel::goalsChanged);
    // A fourth goal while three are chosen changes nothing: no signal, and even a full second
    // later no request.
    f.model->toggleGoal(kQuestions);
    QCOMPARE(changed.size(), 0);
    f.clock.advance(1s);
    QTest::qWait(50);
    QCOMPARE(f.goalPuts().size(), 1);

    // Making room works again.
    f.model->toggleGoal(kFiller);
    f.clock.advance(250ms);
    QTRY_COMPARE(f.goalPuts().size(), 2);
    QCOMPARE(sentGoals(f.goalPuts().last()), (QStringList{kConcise.goal, kListen.goal}));
}

void TestSettingsWidgetViewModel::failedGoalSaveRollsBackWithHeaderError()
{
    ModelFixture f;
    // Only the next goal save fails.
    f.backend.server.failNext(GatewayService::goalsPath, 500);
    f.model->toggleGoal(kConcise);
    f.clock.advance(250ms);
    QTRY_VERIFY(f.model->isErrorLoadingChange());
    // Rolled back to the last saved list, here empty, with the error set.
    QCOMPARE(f.model->selectedGoals(), QStringList());
    QCOMPARE(f.model->prevSelectedGoals(), QStringList());

    // The next save clears the error as it starts, and succeeds.
    f.model->toggleGoal(kFiller);
    f.clock.advance(250ms);
    // Checked without waiting: the error clears as soon as the new save starts.
    QVERIFY(!f.model->isErrorLoadingChange());
    QTRY_COMPARE(f.model->prevSelectedGoals(), QStringList{kFiller.goal});
}

void TestSettingsWidgetViewModel::failedLanguageSaveRestoresTheSavedLanguage()
{
    ModelFixture f;
    QCOMPARE(f.model->selectedLanguage()->language, QStringLiteral("en"));
    f.backend.server.failNext(GatewayService::languagePath, 500);
    // No clock advance is needed: the language save starts at once, and the new language shows
    // until it fails.
    f.model->selectLanguage(lang("de", "German"));
    QCOMPARE(f.model->selectedLanguage()->language, QStringLiteral("de"));
    QTRY_VERIFY(f.model->isErrorLoadingChange());
    // After the failure the model returns to the saved language.
    QCOMPARE(f.model->selectedLanguage()->language, QStringLiteral("en"));

    f.model->selectLanguage(lang("fr", "French"));
    // A later save that works updates the saved language and clears the error.
    QTRY_COMPARE(f.model->prevSelectedLanguage()->language, QStringLiteral("fr"));
    QVERIFY(!f.model->isErrorLoadingChange());
}

void TestSettingsWidgetViewModel::spinnerShowsOnlyOnceASaveHasRunHalfASecond()
{
    ModelFixture f;
    f.backend.server.setHang(GatewayService::goalsPath, true);
    f.model->toggleGoal(kConcise);
    f.clock.advance(250ms);
    // The request goes out after the 250 ms debounce and is held by the server.
    QTRY_COMPARE(f.backend.server.heldRequestCount(), 1);
    // 490 ms into the save: no spinner yet. At 500 ms it shows.
    f.clock.advance(490ms);
    QVERIFY(!f.model->isChangeLoading());
    f.clock.advance(10ms);
    QVERIFY(f.model->isChangeLoading());

    // A language save that ends quickly leaves the spinner of the goal save still running on.
    f.model->selectLanguage(lang("de", "German"));
    // The language save completes while the goal save is still held.
    QTRY_COMPARE(f.model->prevSelectedLanguage()->language, QStringLiteral("de"));
    // The spinner stays on for the goal save still running.
    QVERIFY(f.model->isChangeLoading());

    // The held request gives up after the client's transfer timeout: the spinner goes.
    QTRY_VERIFY_WITH_TIMEOUT(!f.model->isChangeLoading(), 5000);
    QVERIFY(f.model->isErrorLoadingChange());
}

void TestSettingsWidgetViewModel::supersededSaveIsQuietAndTheNewestListWins()
{
    ModelFixture f;
    QSignalSpy errors(f.model.get(), &SettingsWidgetViewModel::errorLoadingChangeChanged);
    // The first save is held; hanging is then turned off so the next request goes through.
    f.backend.server.setHang(GatewayService::goalsPath, true);
    f.model->toggleGoal(kConcise);
    f.clock.advance(250ms);
    QTRY_COMPARE(f.backend.server.heldRequestCount(), 1);
    f.backend.server.setHang(GatewayService::goalsPath, false);

    f.model->toggleGoal(kFiller);
    f.clock.advance(250ms);
    QTest::qWait(50);
    // The second save waits: only one request is in flight.
    QCOMPARE(f.goalPuts().size(), 1); // one in flight at a time

    // The first times out; the newest list goes next and decides.
    const QStringList newest{kConcise.goal, kFiller.goal};
    // Once the first times out the second goes, carrying both goals.
    QTRY_COMPARE_WITH_TIMEOUT(f.goalPuts().size(), 2, 5000);
    QCOMPARE(sentGoals(f.goalPuts().last()), newest);
    QTRY_COMPARE(f.model->prevSelectedGoals(), newest);
    QCOMPARE(f.model->selectedGoals(), newest);
    QVERIFY(!f.model->isErrorLoadingChange());
    // The failure of the replaced save raised no error signal.
    QCOMPARE(errors.size(), 0);
}

void TestSettingsWidgetViewModel::loadDuringASaveKeepsTheUnsavedSelection()
{
    ModelFixture f;
    f.backend.server.setHang(GatewayService::goalsPath, true);
    f.model->toggleGoal(kConcise);
    f.clock.advance(250ms);
    QTRY_COMPARE(f.backend.server.heldRequestCount(), 1);

    // The backend has no goals yet, but the in-flight selection is kept over what the load brings.
    f.model->loadPreferences(); // the backend still has no goals
    QTRY_VERIFY(!f.model->isLoading());
    QCOMPARE(f.model->selectedGoals(), QStringList{kConcise.goal});

    // A pending (not yet sent) selection is kept in the same way.
    f.backend.server.setHang(GatewayService::goalsPath, false);
    // Toggled without advancing the clock, so this save is still only pending when the load runs.
    f.model->toggleGoal(kFiller);
    f.model->loadPreferences();
    QTRY_VERIFY(!f.model->isLoading());
    QCOMPARE(f.model->selectedGoals(), (QStringList{kConcise.goal, kFiller.goal}));
}

void TestSettingsWidgetViewModel::tooltipShowsForFiveSecondsAndHidesEarly()
{
    ModelFixture f;
    // Turning the switch off shows the tooltip for five seconds.
    f.model->setEchoCancellationTooltip(false);
    QVERIFY(f.model->isEchoCancellationTooltipShown());
    f.clock.advance(3s);
    // A second call at 3 s restarts the count, so the tooltip hides at 8 s: still shown at 4999 ms
    // after the restart, gone 1 ms later.
    f.model->setEchoCancellationTooltip(false); // restarts the five seconds
    f.clock.advance(4999ms);
    QVERIFY(f.model->isEchoCancellationTooltipShown());
    f.clock.advance(1ms);
    QVERIFY(!f.model->isEchoCancellationTooltipShown());

    f.model->setEchoCancellationTooltip(false);
    f.clock.advance(1s);
    // Turning the switch on hides the tooltip early, and in the next 10 s no timer shows or hides
    // it again.
    f.model->setEchoCancellationTooltip(true);
    QVERIFY(!f.model->isEchoCancellationTooltipShown());
    QSignalSpy changed(f.model.get(), &SettingsWidgetViewModel::tooltipShownChanged);
    f.clock.advance(10s);
    QCOMPARE(changed.size(), 0);
}

void TestSettingsWidgetViewModel::privacySwitchStoresTheChoice()
{
    ModelFixture f;
    QVERIFY(f.model->isUseWebViewRecorder()); // on by default
    QVERIFY(f.model->setUseWebViewRecorder(false));
    QVERIFY(!f.model->isUseWebViewRecorder());
    QVERIFY(f.model->isEchoCancellationTooltipShown());
    // A second store over the same file shows the value was written out, not just kept in memory.
    brelta::platform::SettingsStore reread(f.backend.settings.filePath());
    QCOMPARE(reread.boolValue(QStringLiteral("isUseWebViewRecorderNewest")), std::optional<bool>(false));
}

void TestSettingsWidgetViewModel::privacySwitchOnAnUnwritableStoreGoesBack()
{
    ModelFixture f;
    // A regular file where the folder should be: no write can succeed, whoever runs the test.
    QTemporaryDir dir;
    QFile blocker(dir.filePath(QStringLiteral("not-a-folder")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    brelta::platform::SettingsStore broken(blocker.fileName() + QStringLiteral("/brelta.ini"));
    // A model of its own over a store whose file cannot be written.
    SettingsWidgetViewModel model({f.backend.client.get(), &broken, &f.clock, nullptr});

    QSignalSpy switched(&model, &SettingsWidgetViewModel::useWebViewRecorderChanged);
    // The store refused the write: the call returns false and the switch stays on.
    QVERIFY(!model.setUseWebViewRecorder(false));
    QVERIFY(model.isUseWebViewRecorder());
    // One change signal, so the switch reads the value again and shows it on.
    QCOMPARE(switched.size(), 1); // the switch is told to read the value again
    QVERIFY(model.isErrorLoadingChange());
    // No tooltip, since the switch never turned off.
    QVERIFY(!model.isEchoCancellationTooltipShown());

    // A goal saved meanwhile does not make the unstored choice look stored.
    model.toggleGoal(kConcise);
    f.clock.advance(250ms);
    QTRY_COMPARE(model.prevSelectedGoals(), QStringList{kConcise.goal});
    QVERIFY(model.isErrorLoadingChange());
}

void TestSettingsWidgetViewModel::privacySwitchLeavesAFailedGoalSaveReported()
{
    ModelFixture f;
    // Only the next goal save fails.
    f.backend.server.failNext(GatewayService::goalsPath, 500);
    f.model->toggleGoal(kConcise);
    f.clock.advance(250ms);
    QTRY_VERIFY(f.model->isErrorLoadingChange());
    QSignalSpy errorChanges(f.model.get(), &SettingsWidgetViewModel::errorLoadingChangeChanged);

    // Stored fine, but the goals are still not saved: "Please try again" stays until a goal save starts.
    QVERIFY(f.model->setUseWebViewRecorder(false));
    QVERIFY(f.model->isErrorLoadingChange());
    QCOMPARE(errorChanges.size(), 0);
    // Starting a new goal save clears the error at once.
    f.model->toggleGoal(kConcise);
    f.clock.advance(250ms);
    QVERIFY(!f.model->isErrorLoadingChange());
}

void TestSettingsWidgetViewModel::resetAtSignOutForgetsTheUserAndRunningSaves()
{
    ModelFixture f;
    // A save is held, a second one pending, the tooltip shown, and at 500 ms into the held save
    // the spinner is on.
    f.backend.server.setHang(GatewayService::goalsPath, true);
    f.model->toggleGoal(kConcise);
    f.clock.advance(250ms);
    QTRY_COMPARE(f.backend.server.heldRequestCount(), 1);
    f.model->toggleGoal(kFiller); // pending
    f.model->setEchoCancellationTooltip(false);
    f.clock.advance(500ms);
    QVERIFY(f.model->isChangeLoading());

    // Reset brings the model back to its state before the first load: loading, nothing loaded, and
    // no goals, language, spinner or tooltip.
    f.model->reset();
    QVERIFY(f.model->isLoading());
    QVERIFY(!f.model->hasLoadedOnce());
    QVERIFY(f.model->selectedGoals().isEmpty());
    QVERIFY(f.model->availableGoals().empty());
    QVERIFY(!f.model->selectedLanguage());
    QVERIFY(!f.model->isChangeLoading());
    QVERIFY(!f.model->isEchoCancellationTooltipShown());

    // Neither the pending save nor the held one's failure reaches the fresh model.
    QSignalSpy goals(f.model.get(), &SettingsWidgetViewModel::goalsChanged);
    QSignalSpy errors(f.model.get(), &SettingsWidgetViewModel::errorLoadingChangeChanged);
    // One second on the clock is past the pending save's 250 ms, and 2.5 s of real time is past
    // the client's timeout for the held one.
    f.clock.advance(1s);
    QTest::qWait(2500); // past the client's transfer timeout
    // Still only the held request: the pending save never went out, and the held one's failure
    // brought no signal.
    QCOMPARE(f.goalPuts().size(), 1);
    QCOMPARE(goals.size(), 0);
    QCOMPARE(errors.size(), 0);
    QVERIFY(f.model->selectedGoals().isEmpty());
}

// No application window is needed: the model is tested without widgets.
QTEST_GUILESS_MAIN(TestSettingsWidgetViewModel)
#include "tst_settingswidgetviewmodel.moc"
