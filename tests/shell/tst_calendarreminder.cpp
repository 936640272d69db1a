// The connect-calendar reminder as the shell shows it: the calendar manager's reminder timer, over the
// fake Google of the local backend, puts the card into the alert popover.
#include "ShellTestSupport.h"

#include "calendar/GoogleAuthenticator.h"
#include "calendar/GoogleCalendarEventsProvider.h"
#include "calendar/GoogleCalendarManager.h"
#include "calendar/NudgeScheduler.h"
#include "calendar/reminder/CalendarIntegrationReminderView.h"
#include "designsystem/components/BrandButton.h"
#include "designsystem/foundation/IconView.h"
#include "shell/popovers/PopoverSurface.h"

using namespace std::chrono_literals;
using brelta::calendar::CalendarIntegrationReminderView;
using brelta::calendar::GoogleCalendarManager;
using brelta::designsystem::BrandButton;
using brelta::designsystem::IconButton;
using brelta::shell::AlertRoot;
using brelta::shell::PopoverKind;
using brelta::testsupport::shell::ShellFixture;

namespace {

// A scheduler whose two overrides do nothing, so the manager can be built without any nudge being
// processed or cancelled.
class NoNudges final : public brelta::calendar::NudgeScheduler
{
public:
    void processNudge(const brelta::backend::ApiMessages::Message &, const QDateTime &, const QDateTime &) override {}
    void cancelScheduledMessage(const QString &) override {}
};

} // namespace

// Each test gets a new fixture and calendar stack from init(), and cleanup() tears it down in
// reverse dependency order.
class CalendarReminderTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ShellFixture> f;
    // The authenticator talks to the fixture server's fake Google. The events provider and the
    // manager keep raw pointers to it, so it has to outlive both of them.
    std::unique_ptr<brelta::calendar::GoogleAuthenticator> m_auth;
    std::unique_ptr<brelta::calendar::GoogleCalendarEventsProvider> m_events;
    // Held by value and declared before m_manager, so it is still alive whenever the manager is
    // destroyed.
    NoNudges m_nudges;
    std::unique_ptr<GoogleCalendarManager> m_manager;

    // The root widget of the Alert popover window. It is either the reminder card, a plain
    // AlertRoot, or null.
    QWidget *alertRoot() const { return f->delegate->popovers()->window(PopoverKind::Alert)->root(); }
    CalendarIntegrationReminderView *card() const
    {
        // qobject_cast gives null for a null root and for any other widget type, so card() is null
        // both when the popover is empty and when a plain alert fills it.
        return qobject_cast<CalendarIntegrationReminderView *>(alertRoot());
    }

    // The reminder's 355 x 200, taller when the card's buttons wrap.
    QSize cardPopoverSize() const { return QSize(355, std::max(200, card()->heightForWidth(355))); }

    // Launches with the reminder sped up and lets its first tick come.
    void launchUntilTheReminderIsDue()
    {
        // With this flag the reminder comes due sixty seconds after scheduling, as the 59s and 1s
        // steps below pin down.
        f->settings.setBool(GoogleCalendarManager::kReminderSpedUpKey, true);
        // No onboarding popover in the way.
        f->settings.setValue(brelta::platform::settings::kOnboardingCompleted, true);
        f->makeDelegate();
        f->delegate->launch();
        // The reminder's timer runs on the fixture's fake clock, so only advance() moves it
        // forward.
        m_manager->scheduleIntegrationReminder();
        // At 59 seconds there must be no card yet, and one more second must show it. This pins the
        // due time to exactly 60 seconds.
        f->clock.advance(59s);
        QVERIFY(!card());
        f->clock.advance(1s);
        QVERIFY(card());
    }

private slots:
    // resolved() joins the auth and token paths onto the server base, while setPath() replaces the
    // base's path with the calendar API path.
    void init()
    {
        f = std::make_unique<ShellFixture>();
        using brelta::devserver::GoogleService;
        const QUrl base = f->server.baseUrl();
        brelta::calendar::GoogleClientConfig config;
        config.authUrl = base.resolved(QUrl(GoogleService::authPath));
        config.tokenUrl = base.resolved(QUrl(GoogleService::tokenPath));
        config.clientId = GoogleService::devClientId;
        m_auth = std::make_unique<brelta::calendar::GoogleAuthenticator>(config, &f->secrets, &f->network, &f->clock);
        QUrl api = base;
        api.setPath(GoogleService::calendarApiPath);
        m_events =
            std::make_unique<brelta::calendar::GoogleCalendarEventsProvider>(m_auth.get(), &f->network, &f->clock, api);
        // The fourth service is a coroutine that always yields an empty QString.
        m_manager = std::make_unique<GoogleCalendarManager>(brelta::calendar::GoogleCalendarManagerServices{
            m_auth.get(), m_events.get(), &m_nudges, []() -> QCoro::Task<QString> { co_return QString(); }, &f->clock,
            &f->settings});
        // The delegate made later by makeDelegate() uses this manager.
        // withoutACalendarNothingIsShown sets it back to null before making its delegate.
        f->calendarManager = m_manager.get();
    }

    void cleanup()
    {
        // The card goes with the delegate, before the manager it watches; the fixture's clock last.
        f->delegate.reset();
        // The manager goes before the events provider and the authenticator it points to. The
        // fixture goes last, because all three hold its clock, network, settings or secrets.
        m_manager.reset();
        m_events.reset();
        m_auth.reset();
        f.reset();
    }

    // The popover takes the card's size, the card fills the window, and the window is not
    // activated. qWait gives it time to paint before the screenshot.
    void aDueReminderShowsTheCardInTheAlertPopover()
    {
        launchUntilTheReminderIsDue();
        QVERIFY(f->shown(PopoverKind::Alert));
        auto *window = f->delegate->popovers()->window(PopoverKind::Alert);
        QCOMPARE(window->size(), cardPopoverSize());
        QCOMPARE(card()->size(), window->size());
        QVERIFY(!window->isActiveWindow());
        QTest::qWait(100);
        QVERIFY(brelta::testsupport::shell::saveScreenshot(window, QStringLiteral("calendar-reminder-popover")));

        // The next tick puts a fresh card in the same popover.
        CalendarIntegrationReminderView *first = card();
        // A QPointer nulls itself when its object is destroyed, so a null watched shows that the
        // next tick replaced the card rather than reusing it.
        QPointer<CalendarIntegrationReminderView> watched(first);
        // Sixty seconds is one sped-up reminder period.
        f->clock.advance(60s);
        QVERIFY(!watched);
        QVERIFY(card());
        QVERIFY(f->shown(PopoverKind::Alert));
    }

    // The close icon leaves the reminder armed and the canceled flag unset. "Don't remind me"
    // disarms it and stores the flag as true.
    void theCardsControlsCloseThePopover_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<bool>("stillArmed");
        QTest::newRow("close icon") << QStringLiteral("close") << true;
        QTest::newRow("don't remind me") << QStringLiteral("dontRemindMe") << false;
    }

    void theCardsControlsCloseThePopover()
    {
        QFETCH(QString, control);
        QFETCH(bool, stillArmed);
        launchUntilTheReminderIsDue();
        // findChild matches on objectName, so the card's buttons must keep the names given in the
        // rows.
        auto *pressed = card()->findChild<QAbstractButton *>(control);
        QVERIFY(pressed);
        QTest::mouseClick(pressed, Qt::LeftButton);
        QVERIFY(!f->shown(PopoverKind::Alert));
        QCOMPARE(m_manager->isIntegrationReminderArmed(), stillArmed);
        // value_or(false) counts a missing key as not canceled, which is the expected result for
        // the close-icon row.
        QCOMPARE(f->settings.boolValue(GoogleCalendarManager::kReminderCanceledKey).value_or(false), !stillArmed);
        // Declined, no later tick shows the card again.
        f->clock.advance(5min);
        // Five minutes holds several sped-up ticks. An armed reminder shows the card again, and a
        // declined one keeps the popover closed.
        QCOMPARE(f->shown(PopoverKind::Alert), stillArmed);
    }

    // A build without a Google client says so when the user tries to connect.
    void connectingWithoutAGoogleClientSaysSo()
    {
        // An empty GoogleClientConfig has no client id or URLs, so connecting reports
        // kNoClientMessage.
        brelta::calendar::GoogleAuthenticator noClient({}, &f->secrets, &f->network, &f->clock);
        GoogleCalendarManager manager(brelta::calendar::GoogleCalendarManagerServices{
            &noClient, m_events.get(), &m_nudges, []() -> QCoro::Task<QString> { co_return QString(); }, &f->clock,
            &f->settings});
        // The local manager takes the place of the one built in init(). The delegate is reset at
        // the end, before this manager and authenticator go out of scope.
        f->calendarManager = &manager;
        f->settings.setValue(brelta::platform::settings::kOnboardingCompleted, true);
        f->makeDelegate();
        f->delegate->launch();
        manager.connectCalendar();
        // QTRY polls the event loop until the alert appears.
        QTRY_VERIFY(f->shown(PopoverKind::Alert));
        auto *alert = qobject_cast<AlertRoot *>(alertRoot());
        QVERIFY(alert);
        QCOMPARE(alert->title(), brelta::shell::AppDelegate::kCalendarUnavailableTitle);
        QCOMPARE(alert->message(), brelta::calendar::GoogleAuthenticator::kNoClientMessage);
        f->delegate.reset();
    }

    void anAlertAndTheCardReplaceEachOther()
    {
        launchUntilTheReminderIsDue();
        f->delegate->showAlert(QStringLiteral("Unable to record"), QStringLiteral("Try again"));
        QVERIFY(qobject_cast<AlertRoot *>(alertRoot()));
        // A plain alert sets the shared window to a width of 285. Showing the reminder afterwards
        // must resize the same window back to cardPopoverSize().
        QCOMPARE(f->delegate->popovers()->window(PopoverKind::Alert)->width(), 285);
        f->delegate->showCalendarIntegrationReminder();
        QVERIFY(card());
        QVERIFY(f->shown(PopoverKind::Alert));
        QCOMPARE(f->delegate->popovers()->window(PopoverKind::Alert)->size(), cardPopoverSize());
    }

    void withoutACalendarNothingIsShown()
    {
        // With no calendar manager, asking for the reminder shows neither the popover nor a card.
        f->calendarManager = nullptr;
        f->makeDelegate();
        f->delegate->launch();
        f->delegate->showCalendarIntegrationReminder();
        QVERIFY(!f->shown(PopoverKind::Alert));
        QVERIFY(!card());
    }
};

BRELTA_SHELL_TEST_MAIN(CalendarReminderTest, None)
#include "tst_calendarreminder.moc"
