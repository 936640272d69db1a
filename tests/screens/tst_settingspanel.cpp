// The settings panel over the shared model and the local backend, its timers on a hand-driven clock: the
// pages of a load, the cards and their texts, the calendar button, goal chips, the privacy switch (its
// tooltip and a save that fails), the focus request's scroll and highlight, and the settings window.
// Screenshots go to the test output folder.

#include "designsystem/components/BrandButton.h"
#include "designsystem/components/BrandToggle.h"
#include "designsystem/components/WidgetContainerView.h"
#include "designsystem/foundation/Colors.h"
#include "designsystem/foundation/GradientContainer.h"
#include "designsystem/foundation/TextView.h"
#include "platform/Clock.h"
#include "platform/StoredSettings.h"
#include "recording/session/RecordingsDirectory.h"
#include "screens/settings/CalendarConnection.h"
#include "screens/settings/GoalChip.h"
#include "screens/settings/SettingsBlock.h"
#include "screens/settings/SettingsView.h"
#include "screens/settings/SettingsWidgetView.h"
#include "screens/settings/SettingsWidgetViewModel.h"
#include "testsupport/TestOutput.h"
#include "testsupport/backend/ClientFixture.h"

#include <functional>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;
using namespace brelta;
using designsystem::WidgetContainerView;
using screens::SettingsBlock;
using screens::SettingsWidgetView;
using screens::SettingsWidgetViewModel;

namespace {

using brelta::testsupport::outputFolder;

// The goal name in staleAnswer, checked again in leavingDropsTheLoadAndTheNextShowingLoadsAfresh:
// no chip may carry it once the panel has loaded afresh, which shows that the answer to the
// dropped load never reached the panel.
const QString kStaleGoalName = QStringLiteral("An answer nobody waits for");

// A preferences answer unlike the local backend's own: one goal and one language.
devserver::CannedResponse staleAnswer()
{
    // The body is built by hand: its %1 is filled with kStaleGoalName, so the answer offers one
    // goal and one language and is easy to tell apart from the local backend's own list.
    devserver::CannedResponse answer;
    answer.body = QStringLiteral(R"({"userPreferences": {},
        "globalGoalSpecification": {"availableGoals": [{"goal": "GOAL_STALE", "humanReadableGoalName": "%1"}]},
        "globalLanguageSpecification": {"languageSpecifications": [{"language": "en", "nameInEnglish": "English"}],
            "availableFeebackLanguages": ["en"], "defaultFeedbackLanguage": "en"}})")
                      .arg(kStaleGoalName)
                      .toUtf8();
    return answer;
}

// The calendar link as the shell's wiring gives it: connect and disconnect change the state at once.
class TestCalendar final : public screens::CalendarConnection
{
public:
    // Plain public state: isSynced and accountEmail return these fields as they are, so a test can
    // set email before a click and have the panel read it.
    bool synced = false;
    std::optional<QString> email;
    // Counts of calls, so a test can tell a connect from a disconnect after clicking the one
    // calendar button.
    int connects = 0;
    int disconnects = 0;

    bool isSynced() const override { return synced; }
    std::optional<QString> accountEmail() const override { return email; }
    // Sets the state and emits changed before returning, so the panel has already updated when the
    // next QCOMPARE runs, with no wait needed.
    void connectCalendar() override
    {
        ++connects;
        synced = true;
        emit changed();
    }
    void disconnectCalendar() override
    {
        ++disconnects;
        synced = false;
        emit changed();
    }
};

// A signed-in user, the shared model and the panel mounted in its frame on the popover's background.
struct PanelFixture
{
    // `prepare` sets the backend up before the panel is shown, which starts its first load.
    explicit PanelFixture(platform::SettingsStore *store = nullptr,
                          const std::function<void(testsupport::client::ClientFixture &)> &prepare = {})
    {
        // Sign in first: the model is built over this client and the first load runs as the
        // signed-in user.
        backend.signIn();
        // Runs before the panel exists; the panel starts its first load when the window is shown,
        // so failures or hangs set here are in place for that very first request.
        if (prepare)
            prepare(backend);
        // A null store falls back to the backend's own settings. The manual clock drives every
        // timer of the model and panel, so they fire only when a test calls advance. The fourth
        // dependency is left null.
        model = std::make_unique<SettingsWidgetViewModel>(SettingsWidgetViewModel::Dependencies{
            backend.client.get(), store ? store : &backend.settings, &clock, nullptr});
        SettingsWidgetView::Dependencies deps;
        deps.model = model.get();
        deps.clock = &clock;
        deps.calendar = &calendar;
        deps.username = [] { return QStringLiteral("ada@example.com"); };
        deps.webBase = QUrl(QStringLiteral("https://app.brelta.test"));
        // The lambda keeps this, so the fixture must stay where it was built; each opened URL is
        // collected for privacyPolicyOpensTheWebPage to compare, and returning true reports the
        // open as done.
        deps.openUrl = [this](const QUrl &url) {
            opened << url;
            return true;
        };
        // The panel is wrapped in a frame titled Settings and told about that frame; the frame's
        // error() is where a failed save shows, as privacySwitchGoesBackWhenTheStoreFails checks.
        panel = new SettingsWidgetView(deps);
        frame = new WidgetContainerView(QStringLiteral("Settings"), panel);
        panel->setContainer(frame);
        // The window owns the frame and through it the panel: resetting it deletes the panel and
        // its cards, as focusTimersDieWithThePanel relies on.
        window = std::make_unique<designsystem::BackgroundGradientContainer>(frame);
        // Sized to the popover's panel so layouts, scrolling and screenshots match what users see.
        window->resize(WidgetContainerView::panelWidth, WidgetContainerView::panelHeight);
        frame->resize(window->size());
        window->show();
        // A constructor cannot fail the test the way QVERIFY does inside a slot, so an unexposed
        // window aborts instead of running on half built.
        if (!QTest::qWaitForWindowExposed(window.get()))
            qFatal("the panel was not shown");
    }

    bool waitForLoad()
    {
        // Polls for up to 5 s for the model to stop loading, then also requires that no load error
        // is set; false on either timeout or error, so callers wrap it in QVERIFY.
        return QTest::qWaitFor([&] { return !model->isLoading(); }, 5000) && !model->errorLoading();
    }

    bool screenshot(const QString &name)
    {
        // Saves the whole window as name.png in the test output folder and returns whether the
        // save worked.
        return window->grab().save(QDir(outputFolder()).filePath(name + QStringLiteral(".png")));
    }

    // Declaration order matters: members are destroyed in reverse, so the window and with it the
    // panel go first, while the model, clock and calendar the panel points to are still alive.
    testsupport::client::ClientFixture backend;
    platform::ManualClock clock;
    TestCalendar calendar;
    QList<QUrl> opened;
    std::unique_ptr<SettingsWidgetViewModel> model;
    // Not owned here: both live inside the window and die with it.
    SettingsWidgetView *panel = nullptr;
    WidgetContainerView *frame = nullptr;
    std::unique_ptr<designsystem::BackgroundGradientContainer> window;
};

} // namespace

class TestSettingsPanel : public QObject
{
    Q_OBJECT

private slots:
    void firstLoadShowsSpinnerThenTheCards()
    {
        PanelFixture f;
        // Checked right after construction: showing the window started the load, and with nothing
        // shown yet the spinner page comes up.
        QCOMPARE(f.panel->shownPage(), SettingsWidgetView::Page::FirstLoad);
        QVERIFY(f.waitForLoad());
        QCOMPARE(f.panel->shownPage(), SettingsWidgetView::Page::List);

        QCOMPARE(f.panel->calendarBlock()->title(), QStringLiteral("Calendar sync"));
        // The calendar starts unsynced, so the card shows the no-calendar text.
        QCOMPARE(f.panel->calendarBlock()->subtitle(), QStringLiteral("No calendar connected."));
        QCOMPARE(f.panel->privacyBlock()->title(), QStringLiteral("Privacy control"));
        QCOMPARE(f.panel->accountBlock()->subtitle(), QStringLiteral("Email: ada@example.com"));
        // Only the prefix is compared, since the version number itself is not fixed.
        QVERIFY(f.panel->versionBlock()->subtitle().startsWith(QStringLiteral("Current version: ")));
        QVERIFY(f.panel->languageBlock()->isVisible());
        QVERIFY(!f.panel->goalChips().isEmpty());
        // One chip per goal the model offers.
        QCOMPARE(f.panel->goalChips().size(), int(f.model->availableGoals().size()));
        QVERIFY(f.screenshot(QStringLiteral("settings-list")));

        // A later showing reloads behind the list: no spinner once something was shown.
        f.window->hide();
        f.window->show();
        // Showing again started a new load at once, yet the page stays on the list the user
        // already saw.
        QVERIFY(f.model->isLoading());
        QCOMPARE(f.panel->shownPage(), SettingsWidgetView::Page::List);
        QVERIFY(f.waitForLoad());
    }

    void goalChipsShowTheirWholeNames()
    {
        PanelFixture f;
        QVERIFY(f.waitForLoad());
        QVERIFY(!f.panel->goalChips().isEmpty());
        // A chip whose shown title differs from its title has been cut short.
        for (screens::GoalChip *chip : f.panel->goalChips())
            QCOMPARE(chip->shownTitle(), chip->title());
    }

    void cardTitlesAreDrawnInFullColour()
    {
        // The list is drawn through the effect that fades its last 5 %; above that it keeps its colours.
        PanelFixture f;
        QVERIFY(f.waitForLoad());
        // Waits for exposure again so the grab holds painted pixels.
        QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
        const QImage image = f.window->grab().toImage();
        const designsystem::BodyView *title = f.panel->calendarBlock()->titleView();
        // The title's rectangle in window coordinates, since the grabbed image is the whole
        // window.
        const QRect area(title->mapTo(f.window.get(), QPoint(0, 0)), title->size());
        int brightest = 0;
        QColor found;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // Brightness as the sum of the three channels, 0 to 765; the strict comparison
                // keeps the first of equally bright pixels.
                if (pixel.red() + pixel.green() + pixel.blue() > brightest) {
                    brightest = pixel.red() + pixel.green() + pixel.blue();
                    found = pixel;
                }
            }
        }
        const QColor expected = designsystem::Colors::gray100();
        // Each channel may differ by up to 12, so antialiasing passes. For example, an expected
        // channel value of 200 accepts 188 to 212.
        QVERIFY2(std::abs(found.red() - expected.red()) <= 12 && std::abs(found.green() - expected.green()) <= 12
                     && std::abs(found.blue() - expected.blue()) <= 12,
                 qPrintable(QStringLiteral("brightest title pixel %1, Gray100 %2").arg(found.name(), expected.name())));
    }

    void failedLoadOffersTryAgain()
    {
        PanelFixture f(nullptr, [](testsupport::client::ClientFixture &backend) {
            // Set in prepare so the very first load already fails with 500.
            backend.server.setFailure(devserver::GatewayService::preferencesPath, 500);
        });
        QTRY_COMPARE(f.panel->shownPage(), SettingsWidgetView::Page::LoadError);
        // The failure must be cleared before the retry, or the new load would fail too.
        f.backend.server.clearFailure(devserver::GatewayService::preferencesPath);
        QTest::mouseClick(f.panel->tryAgainButton(), Qt::LeftButton);
        QVERIFY(f.waitForLoad());
        QCOMPARE(f.panel->shownPage(), SettingsWidgetView::Page::List);
    }

    void languageCardOnlyWhileALanguageIsChosen()
    {
        PanelFixture f;
        QVERIFY(f.waitForLoad());
        QVERIFY(f.panel->languageBlock()->isVisible());
        // After reset no language is chosen, so the card is hidden.
        f.model->reset();
        QVERIFY(f.panel->languageBlock()->isHidden());
    }

    void calendarButtonConnectsAndDisconnects()
    {
        PanelFixture f;
        QVERIFY(f.waitForLoad());
        QCOMPARE(f.panel->calendarButton()->title(), QStringLiteral("Connect Google Calendar"));
        QCOMPARE(f.panel->calendarButton()->type(), designsystem::BrandButton::Type::Primary);
        // Set before the click: connectCalendar emits changed, and the panel then reads this email
        // for the subtitle.
        f.calendar.email = QStringLiteral("ada@gmail.test");
        QTest::mouseClick(f.panel->calendarButton(), Qt::LeftButton);
        QCOMPARE(f.calendar.connects, 1);
        QCOMPARE(f.panel->calendarBlock()->subtitle(), QStringLiteral("Connected calendar: ada@gmail.test"));
        QCOMPARE(f.panel->calendarButton()->title(), QStringLiteral("Disconnect Google Calendar"));
        QCOMPARE(f.panel->calendarButton()->type(), designsystem::BrandButton::Type::Secondary);

        // Synced but with no email known: changed is emitted by hand because no connect or
        // disconnect runs, and the subtitle falls back to the generic text.
        f.calendar.email.reset();
        emit f.calendar.changed();
        QCOMPARE(f.panel->calendarBlock()->subtitle(), QStringLiteral("Connected Google Calendar"));
        QTest::mouseClick(f.panel->calendarButton(), Qt::LeftButton);
        QCOMPARE(f.calendar.disconnects, 1);
        // Still one connect: while synced the same button disconnects.
        QCOMPARE(f.calendar.connects, 1);
        QCOMPARE(f.panel->calendarButton()->title(), QStringLiteral("Connect Google Calendar"));
    }

    void goalChipsToggleAndStopAtThree()
    {
        PanelFixture f;
        QVERIFY(f.waitForLoad());
        // Start from no goals, whatever the seeded user had.
        for (const QString &goal : QStringList(f.model->selectedGoals()))
            for (const auto &offered : f.model->availableGoals())
                if (offered.goal == goal)
                    f.model->toggleGoal(offered);
        QVERIFY(f.model->selectedGoals().isEmpty());
        // More than three goals are needed so that a fourth chip exists to be refused.
        QVERIFY(f.model->availableGoals().size() > 3);

        for (int i = 0; i < 3; ++i)
            QTest::mouseClick(f.panel->goalChips().at(i), Qt::LeftButton);
        QCOMPARE(f.model->selectedGoals().size(), 3);
        const auto chips = f.panel->goalChips();
        // With three chosen the limit is reached: chosen chips stay usable, the others are
        // disabled and a click on the fourth changes nothing.
        QVERIFY(chips.at(0)->isSelected() && chips.at(0)->isEnabled());
        QVERIFY(!chips.at(3)->isSelected());
        QVERIFY(!chips.at(3)->isEnabled());
        QTest::mouseClick(chips.at(3), Qt::LeftButton);
        QCOMPARE(f.model->selectedGoals().size(), 3);

        // Deselecting one brings the others back.
        QTest::mouseClick(f.panel->goalChips().at(0), Qt::LeftButton);
        QVERIFY(f.panel->goalChips().at(3)->isEnabled());
        // The clicks only start the debounce; after kGoalSaveDelay on the manual clock one request
        // goes out for the whole burst.
        f.clock.advance(SettingsWidgetViewModel::kGoalSaveDelay);
        QTRY_COMPARE(f.backend.server.receivedRequests(devserver::GatewayService::goalsPath).size(), 1);
    }

    void privacySwitchShowsTheTooltipWhenTurnedOff()
    {
        PanelFixture f;
        QVERIFY(f.waitForLoad());
        QVERIFY(f.panel->privacySwitch()->isChecked());
        QVERIFY(!f.panel->privacyTooltip()->isVisible());
        // The click aims at the centre of the switch's track.
        QTest::mouseClick(f.panel->privacySwitch(), Qt::LeftButton, {}, f.panel->privacySwitch()->trackRect().center());
        QVERIFY(!f.panel->privacySwitch()->isChecked());
        // The choice is in the store at once, under the setting's stored name, as false.
        QCOMPARE(f.backend.settings.boolValue(platform::settings::kUseWebViewRecorderNewest.key.storedName()),
                 std::optional<bool>(false));
        QVERIFY(f.panel->privacyTooltip()->isVisible());
        // It floats above the switch, inside the card.
        QVERIFY(f.panel->privacyTooltip()->geometry().bottom()
                < f.panel->privacySwitch()->mapTo(f.panel->privacyBlock(), QPoint(0, 0)).y());
        // Scrolled so the card is in view for the screenshot.
        f.panel->scrollArea()->verticalScrollBar()->setValue(f.panel->privacyBlock()->y());
        QVERIFY(f.screenshot(QStringLiteral("settings-tooltip")));
        // The tooltip must lie wholly inside the card; the message gives its position and size
        // against the card's size.
        QVERIFY2(f.panel->privacyBlock()->rect().contains(f.panel->privacyTooltip()->geometry()),
                 qPrintable(QStringLiteral("%1,%2 %3x%4 in %5x%6")
                                .arg(f.panel->privacyTooltip()->x())
                                .arg(f.panel->privacyTooltip()->y())
                                .arg(f.panel->privacyTooltip()->width())
                                .arg(f.panel->privacyTooltip()->height())
                                .arg(f.panel->privacyBlock()->width())
                                .arg(f.panel->privacyBlock()->height())));

        // kTooltipDuration on the manual clock hides it with no further click.
        f.clock.advance(SettingsWidgetViewModel::kTooltipDuration);
        QVERIFY(!f.panel->privacyTooltip()->isVisible());
        // Turning the switch back on shows no tooltip.
        QTest::mouseClick(f.panel->privacySwitch(), Qt::LeftButton, {}, f.panel->privacySwitch()->trackRect().center());
        QVERIFY(f.panel->privacySwitch()->isChecked());
        QVERIFY(!f.panel->privacyTooltip()->isVisible());
    }

    void privacySwitchGoesBackWhenTheStoreFails()
    {
        // A regular file where the folder should be: no write can succeed, whoever runs the test.
        QTemporaryDir dir;
        // A regular file is created; the store's path below puts its ini file inside that file, as
        // if it were a folder.
        QFile blocker(dir.filePath(QStringLiteral("not-a-folder")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        platform::SettingsStore broken(blocker.fileName() + QStringLiteral("/brelta.ini"));
        PanelFixture f(&broken);
        QVERIFY(f.waitForLoad());

        // The switch flips back to on because the store refused the write; no tooltip shows and
        // the frame carries the save error text.
        QTest::mouseClick(f.panel->privacySwitch(), Qt::LeftButton, {}, f.panel->privacySwitch()->trackRect().center());
        QVERIFY(f.panel->privacySwitch()->isChecked());
        QVERIFY(!f.panel->privacyTooltip()->isVisible());
        QCOMPARE(f.frame->error(), std::optional<QString>(SettingsWidgetView::kSaveErrorText));
    }

    void focusRequestScrollsThenHighlightsThePrivacyCard_data()
    {
        QTest::addColumn<QString>("when");
        QTest::newRow("panel on screen") << "listed";
        // "Go to settings" asks before the popover shows: nothing runs until the panel does.
        QTest::newRow("panel shown later") << "hidden";
        // A first load slower than the delay: timed from the list showing, not from the spinner.
        QTest::newRow("list shown later") << "loading";
    }

    void focusRequestScrollsThenHighlightsThePrivacyCard()
    {
        QFETCH(QString, when);
        // The preferences path, held in the loading row so the first load waits until the test
        // releases it.
        const QString path = devserver::GatewayService::preferencesPath;
        const bool slowLoad = when == QLatin1String("loading");
        PanelFixture f(nullptr, [&](testsupport::client::ClientFixture &backend) {
            if (slowLoad)
                backend.server.setHang(path, true);
        });
        // The loading row waits only until the request is held; the others let the first load
        // finish.
        if (slowLoad)
            QTRY_COMPARE(f.backend.server.heldRequestCount(), 1);
        else
            QVERIFY(f.waitForLoad());
        QScrollBar *scroll = f.panel->scrollArea()->verticalScrollBar();
        if (when == QLatin1String("hidden"))
            f.window->hide();
        f.panel->focusPrivacySettings();
        // In the hidden and loading rows, 1200 ms is past both the 750 ms scroll and the 1100 ms
        // highlight, yet nothing happened and the request is still pending: the timers wait for
        // the list to show.
        if (when != QLatin1String("listed")) {
            f.clock.advance(1200ms);
            QCOMPARE(scroll->value(), 0);
            QVERIFY(!f.panel->privacyBlock()->isHighlighted());
            QVERIFY(f.panel->isFocusPending());
        }
        if (when == QLatin1String("hidden")) {
            f.window->show();
            QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
        }
        if (slowLoad) {
            // Hanging is turned off for later requests, then the held one is answered with
            // staleAnswer.
            f.backend.server.setHang(path, false);
            f.backend.server.releaseHeld(staleAnswer());
            QVERIFY(f.waitForLoad());
            QCOMPARE(f.panel->shownPage(), SettingsWidgetView::Page::List);
        }
        // The card's position must be reachable, or a scroll to it would be clamped and the check
        // below could not match.
        QVERIFY(scroll->maximum() >= f.panel->privacyBlock()->y());

        // Counted from when the list shows: at 749 ms still at the top, at 750 ms scrolled to the
        // card's top and the request is no longer pending.
        f.clock.advance(749ms);
        QCOMPARE(scroll->value(), 0);
        f.clock.advance(1ms);
        QCOMPARE(scroll->value(), f.panel->privacyBlock()->y());
        QVERIFY(!f.panel->isFocusPending());

        // 350 ms after the scroll the card lights up: 750 + 350 = 1100 ms from the start.
        f.clock.advance(349ms); // 1.099 s
        QVERIFY(!f.panel->privacyBlock()->isHighlighted());
        f.clock.advance(1ms);
        QVERIFY(f.panel->privacyBlock()->isHighlighted());
        // The level rises in real time, so QTRY waits for it to reach 1.0 rather than advancing
        // the manual clock.
        QTRY_COMPARE(f.panel->privacyBlock()->highlightLevel(), 1.0);
        QVERIFY(f.screenshot(QStringLiteral("settings-highlight")));
        // After another 650 ms, at 1.75 s, the highlight is gone; the goals card was never the
        // target and stays unlit.
        f.clock.advance(650ms); // 1.75 s
        QVERIFY(!f.panel->privacyBlock()->isHighlighted());
        QVERIFY(!f.panel->goalsBlock()->isHighlighted());
    }

    void leavingDropsTheLoadAndTheNextShowingLoadsAfresh()
    {
        const QString path = devserver::GatewayService::preferencesPath;
        // Every preferences request is held, so the first load cannot finish.
        PanelFixture f(nullptr,
                       [path](testsupport::client::ClientFixture &backend) { backend.server.setHang(path, true); });
        QTRY_COMPARE(f.backend.server.heldRequestCount(), 1);
        QCOMPARE(f.panel->shownPage(), SettingsWidgetView::Page::FirstLoad);
        f.window->hide(); // the user leaves the panel while it loads

        // A second model over the same client: once its answer is in, so is the one the panel left behind.
        SettingsWidgetViewModel witness(
            SettingsWidgetViewModel::Dependencies{f.backend.client.get(), &f.backend.settings, &f.clock, nullptr});
        witness.loadPreferences();
        // Both the panel's and the witness's requests are now held.
        QTRY_COMPARE(f.backend.server.heldRequestCount(), 2);
        // Spies set after hiding, so they only count what the late answer would do to the panel's
        // model.
        QSignalSpy goals(f.model.get(), &SettingsWidgetViewModel::goalsChanged);
        QSignalSpy loading(f.model.get(), &SettingsWidgetViewModel::loadingChanged);
        f.backend.server.setHang(path, false);
        // Answers the held requests with staleAnswer.
        f.backend.server.releaseHeld(staleAnswer());
        QTRY_VERIFY(!witness.isLoading());
        QCOMPARE(witness.availableGoals().size(), std::size_t(1));
        // A further 100 ms of real time so any late signal from the dropped load would have been
        // counted.
        QTest::qWait(100);
        QCOMPARE(goals.size(), 0);
        QCOMPARE(loading.size(), 0);
        // The panel's model took nothing from the answer: no goals and no chips.
        QVERIFY(f.model->availableGoals().empty());
        QVERIFY(f.panel->goalChips().isEmpty());

        // Back again: a load of its own, and only what it brings.
        f.window->show();
        // Nothing was loaded before, so showing again brings the spinner page, not an empty list.
        QCOMPARE(f.panel->shownPage(), SettingsWidgetView::Page::FirstLoad);
        QVERIFY(f.waitForLoad());
        // Three requests: the panel's dropped load, the witness's, and the new one.
        QCOMPARE(f.backend.server.receivedRequests(path).size(), 3);
        // More than one goal, so the list is the local backend's own, not the single stale goal.
        QVERIFY(f.panel->goalChips().size() > 1);
        for (screens::GoalChip *chip : f.panel->goalChips())
            QVERIFY(chip->title() != kStaleGoalName);
    }

    void focusTimersDieWithThePanel()
    {
        PanelFixture f;
        QVERIFY(f.waitForLoad());
        // Starts the scroll and highlight timers on the manual clock.
        f.panel->focusPrivacySettings();
        const QPointer<SettingsWidgetView> panel = f.panel;
        const QPointer<SettingsBlock> card = f.panel->privacyBlock();
        // Deleting the window deletes the panel and the card with it.
        f.window.reset();
        // The owners of the scroll and highlight timers are gone...
        QVERIFY(!panel);
        QVERIFY(!card);
        // ...and so are their timers: one left on the clock would run into the deleted panel here.
        f.clock.advance(2s);
    }

    void privacyPolicyOpensTheWebPage()
    {
        PanelFixture f;
        QVERIFY(f.waitForLoad());
        QTest::mouseClick(f.panel->privacyPolicyButton(), Qt::LeftButton);
        // The web base with /privacy appended, opened exactly once.
        QCOMPARE(f.opened, QList<QUrl>{QUrl(QStringLiteral("https://app.brelta.test/privacy"))});
    }

    void updateCheckWithoutAFeedPointsToThePackageManager()
    {
        PanelFixture f;
        QVERIFY(f.waitForLoad());
        // The button is the last card's: the user scrolls to the end to reach it.
        QScrollBar *scroll = f.panel->scrollArea()->verticalScrollBar();
        // Scrolled to the end before the click, as a user would.
        scroll->setValue(scroll->maximum());
        // Kept so the test can tell when the answer has been laid out and has grown the list.
        const int lengthBefore = scroll->maximum();
        QTest::mouseClick(f.panel->updateButton(), Qt::LeftButton);
        // QTRY because the answer arrives after the click returns.
        QTRY_VERIFY(f.panel->updateStatus()->isVisible());
        QCOMPARE(f.panel->updateStatus()->text(), QStringLiteral("Updates come with your system's package manager."));
        QTRY_VERIFY(scroll->maximum() > lengthBefore); // laid out: the answer has made the list longer
        // The answer shows where the user looks: in the view and clear of the fade over its last 5 %.
        QWidget *viewport = f.panel->scrollArea()->viewport();
        designsystem::BodyView *status = f.panel->updateStatus();
        // A lambda, so each retry measures again after layout or scrolling has moved the status.
        const auto shownRect = [&] { return QRect(status->mapTo(viewport, QPoint(0, 0)), status->size()); };
        // The status must start at or below the view's top and end within its upper 95 %. For a
        // 500 px view its bottom edge may reach no lower than 475 px.
        QTRY_VERIFY2(shownRect().top() >= 0 && shownRect().bottom() + 1 <= viewport->height() * 0.95,
                     qPrintable(QStringLiteral("answer at %1..%2 in a view of %3")
                                    .arg(shownRect().top())
                                    .arg(shownRect().bottom())
                                    .arg(viewport->height())));
        QVERIFY(f.screenshot(QStringLiteral("settings-update-checked")));
    }

    void settingsWindowFollowsTheUserAndOpensTheRecordings()
    {
        QTemporaryDir dir;
        // The store lives in the temporary folder, so the window reads and writes only test files.
        platform::SettingsStore store(dir.filePath(QStringLiteral("brelta.ini")));
        const QString folder = dir.filePath(QStringLiteral("Recordings"));
        QStringList shown;
        // The folder as the program finds it: recordingsDirectory makes it when it is missing.
        screens::SettingsView view({&store, [folder] { return recording::recordingsDirectory(folder); },
                                    [&shown](const QString &path) { shown << path; }});
        // No username stored yet: the line holds only its label.
        QCOMPARE(view.userLine()->text(), QStringLiteral("user: "));
        QVERIFY(view.versionLine()->text().startsWith(QStringLiteral("version: ")));
        // Writing the username to the store updates the line at once, with no extra call.
        QVERIFY(store.setText(platform::settings::kUsername.storedName(), QStringLiteral("ada@example.com")));
        QCOMPARE(view.userLine()->text(), QStringLiteral("user: ada@example.com"));

        // The recordings folder does not exist before the click.
        QVERIFY(!QDir(folder).exists());
        view.viewAudioFilesButton()->click();
        QVERIFY(QDir(folder).exists());
        // The folder is made on the click, and its absolute path is what gets shown.
        QCOMPARE(shown, QStringList{QFileInfo(folder).absoluteFilePath()});

        // A plain file where the folder should be: nothing to show, and the window carries on.
        const QString blocked = dir.filePath(QStringLiteral("Blocked"));
        // A plain file at the folder's path, so no folder can be made there.
        QFile file(blocked);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        screens::SettingsView blockedView({&store, [blocked] { return recording::recordingsDirectory(blocked); },
                                           [&shown](const QString &path) { shown << path; }});
        blockedView.viewAudioFilesButton()->click();
        // Still one: nothing was shown for the blocked path, and the click did not stop the
        // window.
        QCOMPARE(shown.size(), 1);
    }
};

// A full application object, since this test shows widgets.
QTEST_MAIN(TestSettingsPanel)
#include "tst_settingspanel.moc"
