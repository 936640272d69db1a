// The calendar as main() assembles it (CalendarWiring: the Google account, the reader, the manager and the
// seams the shell sees it through) over the local backend's fake Google, the private Secret Service and
// the application delegate: a wake restores and syncs, a sign-out forgets, a consent in the browser brings
// the main popover back, and a grant Google revoked reaches the meetings panel.
#include "ShellTestSupport.h"

#include "calendar/GoogleAuthenticator.h"
#include "calendar/GoogleBrowser.h"
#include "calendar/GoogleCalendarManager.h"
#include "calendar/panel/CalendarWidgetView.h"
#include "messages/MessageFakes.h"
#include "shell/CalendarWiring.h"

#include <QSignalSpy>

using namespace std::chrono_literals;
using brelta::calendar::CalendarWidgetView;
using brelta::calendar::GoogleCalendarManager;
using brelta::devserver::GoogleService;
using brelta::shell::CalendarWiring;
using brelta::shell::PopoverKind;
using brelta::testsupport::shell::ShellFixture;
using Json = nlohmann::ordered_json;

class CalendarWiringTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ShellFixture> f;
    brelta::testsupport::calendar::Browser m_browser;
    brelta::testsupport::messages::FakeRecording m_recording;

    CalendarWiring::Google google() const
    {
        const QUrl base = f->server.baseUrl();
        CalendarWiring::Google google;
        google.client.authUrl = base.resolved(QUrl(GoogleService::authPath));
        google.client.tokenUrl = base.resolved(QUrl(GoogleService::tokenPath));
        google.client.clientId = GoogleService::devClientId;
        google.calendarApi = base;
        google.calendarApi.setPath(GoogleService::calendarApiPath);
        return google;
    }

    std::unique_ptr<CalendarWiring> makeWiring()
    {
        auto wiring =
            std::make_unique<CalendarWiring>(&f->clock, &f->network, &f->settings, &f->secrets, f->api.get(), google());
        wiring->authenticator()->setUrlOpener([this](const QUrl &url) { return m_browser.open(url); });
        return wiring;
    }

    // The application launched over `wiring`, its meetings panel mounted in the main popover.
    CalendarWidgetView *launchWith(CalendarWiring &wiring)
    {
        f->calendarManager = wiring.manager();
        f->makeDelegate();
        wiring.attachMeetingsPanel({f->delegate.get(), &m_recording, &f->analytics});
        f->delegate->launch();
        // The popovers are built once the launch has returned to the event loop.
        QWidget *mainRoot = nullptr;
        if (!QTest::qWaitFor([&] { return (mainRoot = f->delegate->popovers()->window(PopoverKind::Main)->root()); }))
            return nullptr;
        return mainRoot->findChild<CalendarWidgetView *>();
    }

    void connect(CalendarWiring &wiring)
    {
        QSignalSpy synced(wiring.manager(), &GoogleCalendarManager::eventsSynced);
        wiring.manager()->connectCalendar();
        QTRY_VERIFY_WITH_TIMEOUT(synced.size() == 1, 20000);
        QVERIFY(wiring.syncState()->isSynced());
    }

private slots:
    void init()
    {
        f = std::make_unique<ShellFixture>();
        f->storeSignedInUser();
        QVERIFY(brelta::testsupport::awaitTask(
                    f->secrets.remove({QStringLiteral("com.brelta.desktop-googleAccount"), QStringLiteral("brelta")}))
                    .succeeded());
        const QString start = f->clock.now().addSecs(7200).toString(Qt::ISODate);
        const QString end = f->clock.now().addSecs(9000).toString(Qt::ISODate);
        f->server.google().setEvents({Json{{"iCalUID", "m1"},
                                           {"summary", "Standup"},
                                           {"start", {{"dateTime", start.toStdString()}}},
                                           {"end", {{"dateTime", end.toStdString()}}}}});
        m_browser.opened.clear();
    }

    void cleanup() { f.reset(); }

    // After the consent in the browser the main popover comes back; a relaunch's wake restores the account
    // from the Secret Service and syncs at once.
    void consentThenWakeRestores()
    {
        auto wiring = makeWiring();
        QVERIFY(launchWith(*wiring));
        wiring->scheduleIntegrationReminder(); // as the launch does, with the signed-in user
        // The launch opens the main popover once the tokens are read; the user then clicks elsewhere.
        QTRY_VERIFY(f->shown(PopoverKind::Main));
        f->delegate->closePopover(PopoverKind::Main);
        QVERIFY(!f->shown(PopoverKind::Main));
        connect(*wiring);
        QTRY_VERIFY(f->shown(PopoverKind::Main));
        QCOMPARE(m_browser.opened.size(), 1);

        f.get()->delegate.reset();
        wiring.reset();
        auto relaunched = makeWiring();
        QSignalSpy synced(relaunched->manager(), &GoogleCalendarManager::eventsSynced);
        const qsizetype queries = f->server.google().eventsQueries().size();
        relaunched->restoreSession();
        QTRY_VERIFY_WITH_TIMEOUT(synced.size() == 1, 20000);
        QVERIFY(relaunched->syncState()->isSynced());
        QCOMPARE(f->server.google().eventsQueries().size(), queries + 1);
        QCOMPARE(m_browser.opened.size(), 1); // no second consent
    }

    // Sign-out: the account, its stored grant and the connect reminder's flags go.
    void signOutForgetsTheAccount()
    {
        auto wiring = makeWiring();
        QVERIFY(launchWith(*wiring));
        wiring->scheduleIntegrationReminder();
        connect(*wiring);
        f->settings.setBool(GoogleCalendarManager::kReminderSpedUpKey, true);
        wiring->disconnect();
        wiring->signOutOfGoogle();
        QVERIFY(!wiring->syncState()->isSynced());
        QVERIFY(!wiring->authenticator()->hasAccount());
        QCOMPARE(f->settings.boolValue(GoogleCalendarManager::kReminderSpedUpKey), std::optional<bool>(false));

        auto relaunched = makeWiring();
        relaunched->restoreSession();
        QTest::qWait(300);
        QVERIFY(!relaunched->syncState()->isSynced());
        QVERIFY(!relaunched->authenticator()->hasAccount());
    }

    // Google revokes the grant: the hourly sync finds out, the panel offers to connect again and says why,
    // and the connect reminder is armed again.
    void aRevokedGrantReachesThePanel()
    {
        auto wiring = makeWiring();
        CalendarWidgetView *panel = launchWith(*wiring);
        QVERIFY(panel);
        connect(*wiring);
        QVERIFY(!wiring->manager()->isIntegrationReminderArmed());
        f->server.google().revokeGrants();
        f->clock.advance(GoogleCalendarManager::kSyncInterval);
        QTRY_COMPARE_WITH_TIMEOUT(panel->state(), CalendarWidgetView::State::NotConnected, 20000);
        QVERIFY(panel->lostReason().contains(QStringLiteral("Connect it again")));
        QVERIFY(!wiring->syncState()->isSynced());
        QVERIFY(wiring->manager()->isIntegrationReminderArmed());
    }
};

BRELTA_SHELL_TEST_MAIN(CalendarWiringTest, None)
#include "tst_calendarwiring.moc"
