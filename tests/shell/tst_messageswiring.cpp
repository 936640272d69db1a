// The in-app messages joined to the application: a signed-in launch polls the local backend and shows
// what it finds, the notifications panel lists it, sign-out empties everything and waking re-arms the
// message timers.

#include "MessagesShellFixture.h"

#include "designsystem/components/WidgetContainerView.h"
#include "messages/NotificationsPanel.h"
#include "shell/MainView.h"
#include "shell/popovers/MainRoot.h"

#include <QScrollArea>

using namespace std::chrono_literals;
using brelta::designsystem::WidgetContainerView;
using brelta::shell::PopoverKind;
using brelta::testsupport::shell::MessagesShellFixture;
using brelta::testsupport::shell::waitUntil;
namespace settings = brelta::platform::settings;

// Each test gets a fresh fixture from init and loses it in cleanup, so the server's queue, the
// message store and the test clock never carry over from one test to the next.
class MessagesWiringTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<MessagesShellFixture> f;

    // The server answers with an empty string when it accepts the message for the seeded user's
    // address and with its reason otherwise, which becomes the failure text.
    void queueForTheUser(const nlohmann::json &message)
    {
        const QString refused = f->server.queueMessage(message, f->server.seededUser().email);
        QVERIFY2(refused.isEmpty(), qPrintable(refused));
    }

    // The asap schedule makes the message due as soon as a poll returns it, so one poll after
    // launch is enough to show it.
    static nlohmann::json text(const std::string &id)
    {
        return {{"messageId", id},
                {"content", {{"simpleText", {{"title", "Welcome"}, {"body", "Your first tip is on its way."}}}}},
                {"schedule", {{"asap", nlohmann::json::object()}}}};
    }

    // The user is stored before the delegate is made and launched, so the launch finds a signed-in
    // session and starts the message machinery.
    void launchSignedIn()
    {
        f->storeSignedInUser();
        f->makeMessagesDelegate();
        QVERIFY(f->launchAndWaitForServices());
        // Without a tray host the launch opens the main popover, which a notification would wait for.
        QVERIFY(waitUntil([this] { return f->shown(PopoverKind::Main); }));
        // Closing it leaves no popover on screen, so each test's first popover check sees only
        // what messages put there.
        f->delegate->closePopover(PopoverKind::Main);
    }

private slots:
    void init() { f = std::make_unique<MessagesShellFixture>(); }
    void cleanup() { f.reset(); }

    void aSignedInLaunchPollsAndShowsTheMessage()
    {
        queueForTheUser(text("welcome"));
        launchSignedIn();
        QVERIFY(!f->popoverShown());

        // The test relies on a poll falling due within 900 s of launch; before that advance
        // nothing is shown.
        f->clock.advance(900s);
        QVERIFY(waitUntil([this] { return f->popoverShown(); }));
        // The id reaching both the store and the manager's processed list, with at least one list
        // request on the server, shows the popover came from a real poll.
        QCOMPARE(f->store().currentIds(), QStringList{QStringLiteral("welcome")});
        QCOMPARE(f->manager().processedMessageIds(), QStringList{QStringLiteral("welcome")});
        QVERIFY(f->root()->card());
        QVERIFY(!f->server.receivedRequests(brelta::devserver::MessagingService::listPath).isEmpty());

        // The notifications panel of the main popover lists it.
        auto *mainRoot =
            qobject_cast<brelta::shell::MainRoot *>(f->delegate->popovers()->window(PopoverKind::Main)->root());
        QVERIFY(mainRoot);
        auto *mainView = qobject_cast<brelta::shell::MainView *>(mainRoot->mainView());
        QVERIFY(mainView);
        auto *panel = mainView->panel(brelta::shell::MainViewMode::Notifications)
                          ->findChild<brelta::messages::NotificationsPanelContent *>();
        QVERIFY(panel);
        QVERIFY(!panel->isShowingEmptyState());

        // The list runs from under the panel's header down to the frame's bottom padding.
        f->delegate->showMainPopover();
        f->delegate->mainViewModel()->switchMode(brelta::shell::MainViewMode::Notifications, false);
        QVERIFY(waitUntil([panel] { return panel->isVisible(); }));
        auto *frame = qobject_cast<WidgetContainerView *>(mainView->panel(brelta::shell::MainViewMode::Notifications));
        QVERIFY(frame);
        auto *list = panel->findChild<QScrollArea *>();
        QVERIFY(list);
        const QRect shown(list->mapTo(frame, QPoint(0, 0)), list->size());
        const int headerBottom = frame->backButton()->mapTo(frame, QPoint(0, frame->backButton()->height())).y();
        QCOMPARE(shown.top(), headerBottom + WidgetContainerView::headerGap);
        // QRect::bottom() is one less than top plus height, so 1 is added to get the list's lower
        // edge.
        QCOMPARE(shown.bottom() + 1, WidgetContainerView::panelHeight - WidgetContainerView::padding);
    }

    void signOutEmptiesTheMessagesAndTheirHistory()
    {
        queueForTheUser(text("welcome"));
        launchSignedIn();
        f->clock.advance(900s);
        QVERIFY(waitUntil([this] { return f->popoverShown(); }));
        // Showing the message left exactly one history entry, which sign-out must remove.
        QCOMPARE(f->store().history().size(), std::size_t(1));

        f->delegate->logOut();
        // Advancing the test clock first lets any sign-out step timed on that clock fire before
        // the wait.
        f->clock.advance(500ms);
        QVERIFY(waitUntil([this] { return !f->delegate->isSigningOut(); }));
        QVERIFY(f->store().currentIds().isEmpty());
        QVERIFY(f->store().history().empty());
        QVERIFY(f->manager().processedMessageIds().isEmpty());
        QVERIFY(!f->popoverShown());
        // An empty poll interval shows polling stopped with the sign-out.
        QVERIFY(!f->manager().pollInterval().has_value());
    }

    void wakingShowsAMessageWhoseTimeCameInSleep()
    {
        launchSignedIn();
        // The earliest time lies 900 s plus two hours ahead, written in UTC with no zone suffix:
        // with now at 10:00:00 it is 12:15:00, still two hours off after the first poll, so the
        // manager only schedules it.
        const QString earliest =
            f->clock.now().addSecs(900 + 2 * 3600).toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
        queueForTheUser({{"messageId", "later"},
                         {"content", {{"simpleText", {{"title", "Later"}, {"body", "Time for a review."}}}}},
                         {"schedule", {{"localInterval", {{"earliestLocalIso", earliest.toStdString()}}}}}});
        f->clock.advance(900s);
        QVERIFY(waitUntil([this] { return f->manager().hasScheduledMessage(QStringLiteral("later")); }));

        // Asleep for three hours: the wall clock jumps while the monotonic one stood still.
        f->clock.setWallClock(f->clock.now().addSecs(3 * 3600));
        QVERIFY(!f->popoverShown());
        emit f->sleepWake.woke();
        // The 1 ms advance lets the timers re-armed by the wake signal fire on the test clock.
        f->clock.advance(1ms);
        QVERIFY(waitUntil([this] { return f->popoverShown(); }));
        QCOMPARE(f->store().currentIds(), QStringList{QStringLiteral("later")});
    }
};

BRELTA_SHELL_TEST_MAIN(MessagesWiringTest, None)
#include "tst_messageswiring.moc"
