/*
 * Tests the main popover's view and its view model: mode switches and the resizes they ask for,
 * the insights address, the header buttons and back buttons, mounting of subsystem panels, the
 * calendar dot, the menu, screenshots, and the view as the running shell mounts it. Most tests
 * build a MainViewFixture, wait until its window is exposed, then click real widgets and read back
 * the fixture's records of resizes, opened addresses and menu events. The view model owns the
 * current mode and reports each wanted size through the callback it was built with. The fixture's
 * callback resizes the popover window, as the program's wiring does. The last test drives a whole
 * ShellFixture launch instead.
 */
#include "RecorderTestSupport.h"

#include "designsystem/components/BrandMenu.h"
#include "designsystem/components/WidgetContainerView.h"
#include "shell/CalendarSyncState.h"
#include "shell/MainView.h"
#include "shell/MainViewViewModel.h"
#include "shell/PopoverSizes.h"
#include "shell/popovers/MainRoot.h"
#include <QPointer>

using namespace brelta::testsupport::shell;
using brelta::platform::desktop::PopoverAnchor;
using brelta::platform::desktop::PopoverWindow;
using brelta::shell::MainView;
using brelta::shell::MainViewMode;
using brelta::shell::MainViewViewModel;
using namespace std::chrono_literals;

// Lets MainViewMode serve as a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(MainViewMode)

namespace {

// Calendar sync state set by hand, so the dot test can flip it and watch the view follow.
class FakeCalendar final : public brelta::shell::CalendarSyncState
{
public:
    bool isSynced() const override { return synced; }
    // Emits syncedChanged on every call, even when the value does not change, so each call makes
    // the view read isSynced again.
    void setSynced(bool value)
    {
        synced = value;
        emit syncedChanged();
    }
    bool synced = false;
};

// A main view in a popover window on the Xvfb display, resized as the view model asks, with its menu
// actions written down.
struct MainViewFixture
{
    // With withPanels false, no mode but Recording gets a panel, which is what the unmounted-panel
    // test needs. The body runs after every member is built, and the members are built in the
    // order they are declared. So the recorder and calendar handed to MainView, and the window the
    // resize callback uses, already exist.
    explicit MainViewFixture(bool withPanels = true)
        : window(PopoverWindow::Behaviour::Transient)
        , viewModel([this](QSize size, std::chrono::milliseconds duration) {
            // Each resize is written down before being applied, so tests can check both the size
            // and the animation length asked for.
            resizes << qMakePair(size, duration);
            window.setContentSize(size);
        })
    {
        brelta::shell::MainViewActions actions;
        actions.webApplicationBase = QStringLiteral("https://app.example.com");
        // The name is read when the action runs, not when it is set up, so a test may set
        // f.username after the fixture is built.
        actions.username = [this] { return username; };
        actions.openUrl = [this](const QUrl &url) {
            // Addresses are kept fully encoded, so an expected string such as account=a%2Bb%40x.io
            // compares exactly.
            opened << url.toString(QUrl::FullyEncoded);
            return true;
        };
        actions.closePopover = [this] { events << QStringLiteral("close"); };
        actions.signOut = [this] { events << QStringLiteral("signOut"); };
        actions.quit = [this] { events << QStringLiteral("quit"); };
        view = new MainView(&viewModel, new brelta::shell::RecorderView(recorder.dependencies()), actions, &calendar);
        if (withPanels) {
            // Stand-ins for the subsystems' panels, mounted as their wiring mounts them in the program.
            view->setPanelContent(MainViewMode::Calendar, QStringLiteral("Meetings"), new QWidget);
            view->setPanelContent(MainViewMode::Notifications, QStringLiteral("Notifications"), new QWidget);
            view->setPanelContent(MainViewMode::Settings, QStringLiteral("Settings"), new QWidget);
        }
        // The window starts at the recording size, matching the view model's first mode, before it
        // is shown.
        window.setContentSize(brelta::shell::sizes::kMainPopoverRecordingSize);
        window.setRoot(view);
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        // Anchored to a 1x1 rectangle at the top-right of the primary screen's available area.
        window.showAt(PopoverAnchor{PopoverAnchor::Kind::ScreenCorner, QRect(screen.topRight(), QSize(1, 1))});
    }

    // Finds the button by object name and clicks its centre; a missing or hidden button fails the
    // test with that name.
    void click(const QString &name)
    {
        auto *button = view->findChild<QAbstractButton *>(name);
        QVERIFY2(button && button->isVisible(), qPrintable(name));
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    }

    // Titles come in the order findChildren returns the menu's items, which the menu test compares
    // against a fixed list.
    QStringList menuTitles() const
    {
        QStringList titles;
        for (auto *item : view->menuButton()->menu()->findChildren<brelta::designsystem::BrandMenuItem *>())
            titles << item->title();
        return titles;
    }

    // Opens the menu first so its items are shown, then clicks every item whose title matches.
    void choose(const QString &title)
    {
        view->menuButton()->setMenuVisible(true);
        for (auto *item : view->menuButton()->menu()->findChildren<brelta::designsystem::BrandMenuItem *>()) {
            if (item->title() == title)
                QTest::mouseClick(item, Qt::LeftButton, {}, item->rect().center());
        }
    }

    RecorderFixture recorder;
    FakeCalendar calendar;
    PopoverWindow window;
    MainViewViewModel viewModel;
    MainView *view = nullptr;
    QString username;
    QList<QPair<QSize, std::chrono::milliseconds>> resizes;
    QStringList opened;
    QStringList events;
};

} // namespace

class MainViewTest : public QObject
{
    Q_OBJECT

private slots:
    // Panel modes want 355x400 and Recording wants 355x180. An animated switch takes 250 ms; a
    // switch at once takes 0.
    void switchModeResizesFirst_data()
    {
        QTest::addColumn<MainViewMode>("mode");
        QTest::addColumn<bool>("animated");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("durationMs");
        QTest::newRow("settings at once") << MainViewMode::Settings << false << QSize(355, 400) << 0;
        QTest::newRow("recording animated") << MainViewMode::Recording << true << QSize(355, 180) << 250;
        QTest::newRow("notifications animated") << MainViewMode::Notifications << true << QSize(355, 400) << 250;
        QTest::newRow("calendar at once") << MainViewMode::Calendar << false << QSize(355, 400) << 0;
    }

    // The callback and the signal append to one list, so the list shows which came first. For
    // "recording animated" each switch adds "resize 355x180 250" and then "mode <n> 1".
    void switchModeResizesFirst()
    {
        QFETCH(MainViewMode, mode);
        QFETCH(bool, animated);
        QFETCH(QSize, size);
        QFETCH(int, durationMs);
        QStringList order;
        MainViewViewModel vm([&](QSize s, std::chrono::milliseconds d) {
            order << QStringLiteral("resize %1x%2 %3").arg(s.width()).arg(s.height()).arg(d.count());
        });
        QObject::connect(&vm, &MainViewViewModel::currentModeChanged, &vm,
                         [&](MainViewMode m, bool a) { order << QStringLiteral("mode %1 %2").arg(int(m)).arg(a); });
        // A new view model starts in Recording, so the row for Recording also checks a switch to
        // the mode already shown.
        QCOMPARE(vm.currentMode(), MainViewMode::Recording);
        // The mode already shown is switched to all the same.
        for (int i = 0; i < 2; ++i)
            vm.switchMode(mode, animated);
        const QString resize = QStringLiteral("resize %1x%2 %3").arg(size.width()).arg(size.height()).arg(durationMs);
        const QString changed = QStringLiteral("mode %1 %2").arg(int(mode)).arg(animated);
        // Two switches give four entries: the resize each time and always before the mode change.
        QCOMPARE(order, (QStringList{resize, changed, resize, changed}));
        QCOMPARE(vm.currentMode(), mode);
    }

    // The address is the base plus /coach/sessions, and the user name goes in an account query
    // item with every reserved character encoded. An empty name adds no query. A base with no
    // host, or one that is not a web address, gives an invalid URL.
    void insightsUrl_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("url");
        QTest::newRow("no user") << "https://app.example.com"
                                 << ""
                                 << "https://app.example.com/coach/sessions";
        QTest::newRow("plain") << "https://app.example.com"
                               << "ann"
                               << "https://app.example.com/coach/sessions?account=ann";
        QTest::newRow("plus and at are encoded") << "https://app.example.com"
                                                 << "a+b@x.io"
                                                 << "https://app.example.com/coach/sessions?account=a%2Bb%40x.io";
        QTest::newRow("ampersand and hash stay in the value")
            << "http://127.0.0.1:8787"
            << "a&b#c=d"
            << "http://127.0.0.1:8787/coach/sessions?account=a%26b%23c%3Dd";
        QTest::newRow("no host in this build") << "https://"
                                               << "ann"
                                               << "";
        QTest::newRow("not a web address") << "file:///etc"
                                           << "ann"
                                           << "";
    }

    void insightsUrl()
    {
        QFETCH(QString, base);
        QFETCH(QString, username);
        QFETCH(QString, url);
        const QUrl built = MainView::insightsUrl(base, username);
        // An invalid URL is compared as an empty string, which is what the last two rows expect.
        QCOMPARE(built.isValid() ? built.toString(QUrl::FullyEncoded) : QString(), url);
        if (built.isValid() && !username.isEmpty())
            QCOMPARE(QUrlQuery(built).queryItemValue(QStringLiteral("account"), QUrl::FullyDecoded), username);
    }

    // The header's buttons open their panels; each panel's back button returns to the recorder.
    void headerButtonsAndBack_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<MainViewMode>("mode");
        QTest::addColumn<QString>("title");
        QTest::newRow("meetings") << "calendarButton" << MainViewMode::Calendar << "Meetings";
        QTest::newRow("notifications") << "notificationsButton" << MainViewMode::Notifications << "Notifications";
        QTest::newRow("settings") << "settingsButton" << MainViewMode::Settings << "Settings";
    }

    void headerButtonsAndBack()
    {
        QFETCH(QString, button);
        QFETCH(MainViewMode, mode);
        QFETCH(QString, title);
        MainViewFixture f;
        QVERIFY(QTest::qWaitForWindowExposed(&f.window));
        f.click(button);
        QCOMPARE(f.viewModel.currentMode(), mode);
        // Header buttons switch with animation, hence the 250 ms entry.
        QCOMPARE(f.resizes.last(), qMakePair(QSize(355, 400), std::chrono::milliseconds(250)));
        auto *panel = qobject_cast<brelta::designsystem::WidgetContainerView *>(f.view->shownPanel());
        QVERIFY(panel && panel->isVisible());
        QVERIFY(!f.view->panel(MainViewMode::Recording)->isVisible());
        QCOMPARE(panel->backButton()->title(), title);
        // The panel fills the 355x400 content from the top-left corner.
        QCOMPARE(panel->geometry(), QRect(0, 0, 355, 400));

        QTest::mouseClick(panel->backButton(), Qt::LeftButton, {}, panel->backButton()->rect().center());
        QCOMPARE(f.viewModel.currentMode(), MainViewMode::Recording);
        // Back is also animated, back down to the recording height.
        QCOMPARE(f.resizes.last(), qMakePair(QSize(355, 180), std::chrono::milliseconds(250)));
        QVERIFY(f.view->panel(MainViewMode::Recording)->isVisible());
        QVERIFY(!panel->isVisible());
    }

    // A subsystem's panel takes the place of one mounted before, shown while its mode is current, and its
    // back button returns to the recording panel.
    void mountedPanelReplacesTheOneBefore()
    {
        MainViewFixture f;
        QVERIFY(QTest::qWaitForWindowExposed(&f.window));
        f.viewModel.switchMode(MainViewMode::Notifications, false);
        // A QPointer becomes null when its widget is deleted, which shows below whether the
        // earlier panel was destroyed.
        QPointer<QWidget> before = f.view->panel(MainViewMode::Notifications);
        QVERIFY(before);
        auto *content = new QWidget;
        brelta::designsystem::WidgetContainerView *panel =
            f.view->setPanelContent(MainViewMode::Notifications, QStringLiteral("Inbox"), content);
        // Null right after the call, so setPanelContent deleted the replaced panel at once.
        QVERIFY(before.isNull());
        QCOMPARE(f.view->panel(MainViewMode::Notifications), panel);
        QCOMPARE(panel->content(), content);
        // The object name follows the mode, not the title given.
        QCOMPARE(panel->objectName(), QStringLiteral("notificationsPanel"));
        QVERIFY(panel->isVisible());
        QCOMPARE(panel->geometry(), QRect(0, 0, 355, 400));
        QTest::mouseClick(panel->backButton(), Qt::LeftButton, {}, panel->backButton()->rect().center());
        QCOMPARE(f.viewModel.currentMode(), MainViewMode::Recording);
        QVERIFY(!panel->isVisible());
    }

    // Nothing stands in for a panel its subsystem has not mounted: the recorder, with working buttons, stays.
    void modeWithoutAMountedPanelKeepsTheRecorder()
    {
        // No panels mounted, so Settings has nothing to show.
        MainViewFixture f(false);
        QVERIFY(QTest::qWaitForWindowExposed(&f.window));
        QVERIFY(!f.view->panel(MainViewMode::Settings));
        f.click(QStringLiteral("settingsButton"));
        QCOMPARE(f.viewModel.currentMode(), MainViewMode::Settings);
        // The mode still changes, but the recording panel is the one shown.
        QCOMPARE(f.view->shownPanel(), f.view->panel(MainViewMode::Recording));
        QVERIFY(f.view->shownPanel()->isVisible());
        // No container is made for a mode whose subsystem has not mounted one.
        QCOMPARE(f.view->findChildren<brelta::designsystem::WidgetContainerView *>().size(), 0);

        // Mounting a panel for the mode already current shows it right away and hides the
        // recorder.
        auto *panel = f.view->setPanelContent(MainViewMode::Settings, QStringLiteral("Settings"), new QWidget);
        QCOMPARE(f.view->shownPanel(), panel);
        QVERIFY(panel->isVisible());
        QVERIFY(!f.view->panel(MainViewMode::Recording)->isVisible());
    }

    // While the popover is still 180 high, a 400-high panel is centred on it, overflowing equally.
    void tallPanelsStayCentredMidResize()
    {
        // The window is not waited on, since only geometry is checked.
        MainViewFixture f;
        f.viewModel.switchMode(MainViewMode::Settings, false);
        f.window.setContentSize(QSize(355, 290));
        // Centring 400 in 290 puts the top at (290 - 400) / 2 = -55, with 55 hidden above and 55
        // below.
        QCOMPARE(f.view->shownPanel()->geometry(), QRect(0, -55, 355, 400));
    }

    void calendarDotFollowsSync()
    {
        MainViewFixture f;
        QVERIFY(QTest::qWaitForWindowExposed(&f.window));
        QWidget *dot = f.view->calendarDot();
        QVERIFY(dot->isVisible());
        // The dot passes mouse events through, so clicks land on what lies under it.
        QVERIFY(dot->testAttribute(Qt::WA_TransparentForMouseEvents));
        // A click on the dot reaches the meetings button under it.
        QWidget *under = dot->parentWidget()->childAt(dot->geometry().center());
        QVERIFY(under);
        QCOMPARE(under->objectName(), QStringLiteral("calendarButton"));
        // The click point is mapped from the header's coordinates into the button's own.
        QTest::mouseClick(under, Qt::LeftButton, {}, under->mapFrom(dot->parentWidget(), dot->geometry().center()));
        QCOMPARE(f.viewModel.currentMode(), MainViewMode::Calendar);
        // The dot is shown while the calendar is not synced and hidden once it is.
        f.calendar.setSynced(true);
        QVERIFY(dot->isHidden());
        f.calendar.setSynced(false);
        QVERIFY(!dot->isHidden());
    }

    // "Your Insights" opens the address built from the user name and closes the popover. "Sign
    // Out" and "Quit Brelta" open nothing and only record their event.
    void menuItems_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("username");
        QTest::addColumn<QStringList>("opened");
        QTest::addColumn<QStringList>("events");
        QTest::newRow("Your Insights") << "Your Insights"
                                       << "a+b@x.io"
                                       << QStringList{"https://app.example.com/coach/sessions?account=a%2Bb%40x.io"}
                                       << QStringList{"close"};
        QTest::newRow("Your Insights, no user")
            << "Your Insights"
            << "" << QStringList{"https://app.example.com/coach/sessions"} << QStringList{"close"};
        QTest::newRow("Sign Out") << "Sign Out"
                                  << "ann" << QStringList{} << QStringList{"signOut"};
        QTest::newRow("Quit Brelta") << "Quit Brelta"
                                     << "ann" << QStringList{} << QStringList{"quit"};
    }

    void menuItems()
    {
        QFETCH(QString, item);
        QFETCH(QString, username);
        QFETCH(QStringList, opened);
        QFETCH(QStringList, events);
        MainViewFixture f;
        QVERIFY(QTest::qWaitForWindowExposed(&f.window));
        // The menu holds exactly these three items, in this order.
        QCOMPARE(f.menuTitles(), (QStringList{"Your Insights", "Sign Out", "Quit Brelta"}));
        f.username = username;
        f.choose(item);
        QCOMPARE(f.opened, opened);
        QCOMPARE(f.events, events);
    }

    // The short waits let the window repaint after each state change before it is grabbed.
    void screenshots()
    {
        MainViewFixture f;
        QVERIFY(QTest::qWaitForWindowExposed(&f.window));
        QTest::qWait(150);
        QVERIFY(saveScreenshot(&f.window, QStringLiteral("main-stopped")));
        // 754 seconds, which is 12:34 if the recorder shows minutes and seconds.
        f.recorder.session.setRecordingDuration(754);
        f.recorder.session.setState(AudioRecordingState::Recording);
        QTest::qWait(100);
        QVERIFY(saveScreenshot(&f.window, QStringLiteral("main-recording")));
        f.recorder.session.setState(AudioRecordingState::Paused);
        QTest::qWait(100);
        QVERIFY(saveScreenshot(&f.window, QStringLiteral("main-paused")));
        f.recorder.session.setState(AudioRecordingState::Stopped);
        // Stopped with the microphone undetermined shows the request for microphone access.
        f.recorder.permissions.set(brelta::shell::MicrophonePermissions::MicrophoneStatus::NotDetermined, false);
        QTest::qWait(100);
        QVERIFY(saveScreenshot(&f.window, QStringLiteral("main-ask-microphone")));
        f.view->menuButton()->setMenuVisible(true);
        QTest::qWait(150);
        // The menu is a window of its own: take the area of both.
        QWidget *menu = f.view->menuButton()->menu();
        const QRect both = f.window.geometry().united(menu->geometry());
        const QPixmap shot = f.window.screen()->grabWindow(0, both.x(), both.y(), both.width(), both.height());
        QVERIFY(shot.save(QDir(outputFolder()).filePath(QStringLiteral("main-menu-open.png"))));
        f.view->menuButton()->setMenuVisible(false);
        f.viewModel.switchMode(MainViewMode::Settings, false);
        QTest::qWait(100);
        QVERIFY(saveScreenshot(&f.window, QStringLiteral("main-settings-panel")));
    }

    // In the program: the main popover of a signed-in user holds this view; a header button grows the
    // popover to 355 x 400 and "Sign Out" takes the delegate's sign-out path.
    void mountedInTheMainPopover()
    {
        // A real launch: the stored signed-in user, the delegate and its services.
        ShellFixture f;
        f.storeSignedInUser();
        AppDelegate &delegate = f.makeDelegate();
        QVERIFY(f.launchAndWaitForServices());
        delegate.showMainPopover();
        QVERIFY(f.shown(PopoverKind::Main));
        PopoverWindow *window = delegate.popovers()->window(PopoverKind::Main);
        auto *root = qobject_cast<brelta::shell::MainRoot *>(window->root());
        QVERIFY(root);
        QVERIFY(root->mainView()->isVisible());
        // Made only while nobody is signed in.
        QVERIFY(!root->signInView()); // made only while nobody is signed in
        auto *view = qobject_cast<MainView *>(root->mainView());
        QVERIFY(view);
        QVERIFY(QTest::qWaitForWindowExposed(window));

        auto *settings = view->findChild<QAbstractButton *>(QStringLiteral("settingsButton"));
        QTest::mouseClick(settings, Qt::LeftButton, {}, settings->rect().center());
        QCOMPARE(delegate.mainViewModel()->currentMode(), MainViewMode::Settings);
        // The header click animates, so the size is polled until it arrives.
        QTRY_COMPARE(window->contentSize(), QSize(355, 400));
        delegate.mainViewModel()->switchMode(MainViewMode::Recording, false);
        // A switch at once resizes before returning, so no wait is needed here.
        QCOMPARE(window->contentSize(), QSize(355, 180));

        view->menuButton()->setMenuVisible(true);
        for (auto *item : view->menuButton()->menu()->findChildren<brelta::designsystem::BrandMenuItem *>()) {
            if (item->title() == QStringLiteral("Sign Out"))
                QTest::mouseClick(item, Qt::LeftButton, {}, item->rect().center());
        }
        // Sign-out closes the main popover at once.
        QVERIFY(!f.shown(PopoverKind::Main));
        // Onboarding appears only after the test clock moves on, and the stored user name is empty
        // by then.
        f.clock.advance(500ms);
        QVERIFY(f.shown(PopoverKind::Onboarding));
        QVERIFY(f.settings.text(brelta::platform::settings::kUsername).value_or(QString()).isEmpty());
    }
};

// Runs MainViewTest through the shell test main, with None as its second argument.
BRELTA_SHELL_TEST_MAIN(MainViewTest, None)
#include "tst_mainview.moc"
