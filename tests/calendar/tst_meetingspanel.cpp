// The meetings panel over real parts: the calendar manager reading the fake Google of the local backend
// (with the backend's coaching tips), the private Secret Service and a hand-driven clock in UTC. The shell
// and the recording session are the stand-ins: they record what the panel asks of them.
#include "CalendarStack.h"
#include "calendar/panel/CalendarWidgetView.h"
#include "calendar/panel/EventView.h"
#include "calendar/panel/MeetingsShell.h"
#include "designsystem/components/Banners.h"
#include "designsystem/components/BrandButton.h"
#include "designsystem/components/BrandToggle.h"
#include "designsystem/components/WidgetContainerView.h"
#include "designsystem/foundation/GradientContainer.h"
#include "designsystem/foundation/TextView.h"
#include "testsupport/CheckedWait.h"
#include "testsupport/TestOutput.h"
#include "testsupport/TimeZoneScope.h"

#include <QApplication>
#include <QDir>
#include <QSignalSpy>
#include <QTest>

#include <stdexcept>

using namespace brelta;
using namespace brelta::calendar;
using brelta::devserver::GoogleService;
using brelta::recording::AudioRecordingState;
using brelta::testsupport::awaitTask;
using Json = nlohmann::ordered_json;
using State = CalendarWidgetView::State;

// Registering AudioRecordingState as a metatype lets it serve as a QTest data column, which
// addColumn and QFETCH in actionPerRecorderState need.
Q_DECLARE_METATYPE(brelta::recording::AudioRecordingState)

namespace {

// The coaching-tips endpoint of the local server; notConnectedOffersConnectAndThenLists holds
// requests to it so that connecting stops at a known point.
const QString kTipsPath = QStringLiteral("/quombler/v2/GenerateCoachingTips");

using brelta::testsupport::outputFolder;

// Drops every nudge but records each cancelled id, so notifyMeReachesTheManager can check which
// reminder the switch cancelled.
class NoNudges final : public NudgeScheduler
{
public:
    void processNudge(const backend::ApiMessages::Message &, const QDateTime &, const QDateTime &) override {}
    void cancelScheduledMessage(const QString &id) override { cancelled << id; }
    QStringList cancelled;
};

// Each request is appended to calls as one string, in order; tests compare the whole list, so both
// the order and the exact text, such as "open " plus the URL, must match.
class FakeShell final : public MeetingsShell
{
public:
    void closeMainPopover() override { calls << QStringLiteral("close"); }
    void showRecorderPanel() override { calls << QStringLiteral("recorder panel"); }
    void showRecordingStartedPopover() override { calls << QStringLiteral("recording started"); }
    // Only the title is recorded and the message is dropped, so tests can check which alert
    // appeared but not its body.
    void showModalAlert(const QString &title, const QString &) override { calls << QStringLiteral("alert ") + title; }
    void openUrl(const QUrl &url) override { calls << QStringLiteral("open ") + url.toString(); }
    QStringList calls;
};

// The recorder reports current as its state and raises stateChanged whenever current changes,
// which is what the rows redraw from.
class FakeRecorder final : public MeetingRecorder
{
public:
    AudioRecordingState state() const override { return current; }
    QCoro::Task<> startPracticeRecording() override
    {
        // Counted before the failure check, so starts also counts attempts that throw.
        ++starts;
        // The throw happens inside the coroutine, so it reaches whatever awaits the task;
        // failedStartIsSaid checks that the panel turns it into an alert.
        if (fails)
            throw std::runtime_error("no microphone");
        current = AudioRecordingState::Recording;
        emit stateChanged();
        co_return;
    }
    void setHasDisplayedRecordingPopover(bool shown) override { displayedPopover = shown; }
    // Moves the recorder as if the recording changed outside the panel, and emits stateChanged so
    // the panel redraws its rows.
    void setState(AudioRecordingState state)
    {
        current = state;
        emit stateChanged();
    }

    AudioRecordingState current = AudioRecordingState::Stopped;
    bool fails = false;
    int starts = 0;
    bool displayedPopover = false;
};

} // namespace

// Members are built in declared order and destroyed in reverse; m_panel and m_frame are plain
// pointers set by makePanel and never deleted here, and cleanup resets m_window before m_stack.
class TestMeetingsPanel : public QObject
{
    Q_OBJECT

private:
    // Before the stack: its manager hands nudges here until it goes.
    NoNudges m_nudges;
    std::unique_ptr<testsupport::calendar::CalendarStack> m_stack;
    FakeShell m_shell;
    FakeRecorder m_recorder;
    std::unique_ptr<designsystem::BackgroundGradientContainer> m_window;
    designsystem::WidgetContainerView *m_frame = nullptr;
    CalendarWidgetView *m_panel = nullptr;

    // Shortcut to the local backend server held by the stack.
    devserver::DevServer &server() { return m_stack->server(); }

    // startIn and length are seconds relative to the stack clock; at 14:00 UTC, startIn 3600 with
    // length 1800 gives a 15:00 to 15:30 meeting, and link is left out when empty.
    Json event(const QString &id, qint64 startIn, qint64 length, const std::optional<std::string> &link = {}) const
    {
        return m_stack->event(id, startIn, length, link);
    }

    // The panel gets the stack's manager and clock plus the recording and shell doubles, with the
    // last two services null. The C locale keeps times in the "2:00-3:15pm" form the tests
    // compare. The window is sized to the panel dimensions and the frame to the window.
    void makePanel()
    {
        m_panel = new CalendarWidgetView(
            CalendarWidgetServices{m_stack->manager.get(), &m_recorder, &m_shell, &m_stack->clock, nullptr, nullptr});
        m_panel->setLocale(QLocale::c());
        m_frame = new designsystem::WidgetContainerView(CalendarWidgetView::title(), m_panel);
        // setFrame lets the panel reach the frame header, whose headerRight the tests check.
        m_panel->setFrame(m_frame);
        m_window = std::make_unique<designsystem::BackgroundGradientContainer>(m_frame);
        m_window->resize(designsystem::WidgetContainerView::panelWidth, designsystem::WidgetContainerView::panelHeight);
        m_frame->resize(m_window->size());
    }

    // Showing is what starts a reading, so waiting for exposure makes the Loading state that
    // follows reliable.
    void show()
    {
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    // Connected before the panel is shown, as after a launch that restored the calendar.
    void connectFirst()
    {
        // The spy exists before connectCalendar so the first sync cannot be missed; this waits for
        // exactly one sync, up to 20 s.
        QSignalSpy synced(m_stack->manager.get(), &GoogleCalendarManager::eventsSynced);
        m_stack->manager->connectCalendar();
        QTRY_VERIFY_WITH_TIMEOUT(synced.size() == 1, 20000);
    }

    // Shown while connected: placeholders first, then `expected`.
    void showAndLoad(State expected)
    {
        show();
        // Checked with no wait: the panel must already be Loading, with one placeholders widget,
        // as soon as it is shown.
        QCOMPARE(m_panel->state(), State::Loading);
        QCOMPARE(m_panel->findChildren<QWidget *>(QStringLiteral("placeholders")).size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(m_panel->state(), expected, 20000);
    }

    // Returns null unless there is exactly one row, so QVERIFY(onlyRow()) also checks the row
    // count.
    EventView *onlyRow()
    {
        const QList<EventView *> rows = m_panel->rows();
        return rows.size() == 1 ? rows.first() : nullptr;
    }

private slots:
    // A fixed clock at 2024-03-05 14:00 UTC makes each event offset a known wall time. The nudges
    // and the shell are reassigned to empty their records, the recorder is reset field by field,
    // and the manager is made before the panel, which takes its pointer.
    void init()
    {
        m_stack =
            std::make_unique<testsupport::calendar::CalendarStack>(QDateTime(QDate(2024, 3, 5), QTime(14, 0), Qt::UTC));
        m_nudges = NoNudges();
        m_stack->makeManager(&m_nudges);
        m_shell = FakeShell();
        m_recorder.current = AudioRecordingState::Stopped;
        m_recorder.fails = false;
        m_recorder.starts = 0;
        m_recorder.displayedPopover = false;
        makePanel();
    }

    // The window goes first, so the panel never outlives the manager and clock it was given.
    void cleanup()
    {
        m_window.reset();
        m_stack.reset();
    }

    void notConnectedOffersConnectAndThenLists()
    {
        server().google().setEvents({event(QStringLiteral("m1"), 3600, 1800)});
        show();
        QCOMPARE(m_panel->state(), State::NotConnected);
        // Not connected, the frame header has nothing on its right.
        QVERIFY(!m_frame->headerRight());
        auto *connect = m_panel->findChild<designsystem::BrandButton *>(QStringLiteral("connect"));
        QVERIFY(connect);
        QCOMPARE(connect->title(), QStringLiteral("Connect Google Calendar"));

        // The connect's own reading waits for its tip, and the panel's reading waits behind it.
        server().setHang(kTipsPath, true);
        // Connecting starts the manager's own reading, whose tip request the server now holds.
        connect->click();
        // No further press: connecting turns the panel to placeholders, then the list.
        QTRY_VERIFY_WITH_TIMEOUT(server().heldRequestCount() == 1, 20000);
        QCOMPARE(m_panel->state(), State::Loading);
        QVERIFY(m_frame->headerRight());
        // Holding is turned off before the release so later tip requests go through.
        server().setHang(kTipsPath, false);
        devserver::CannedResponse tip;
        // A canned tip body sent to the held request, letting the reading finish.
        tip.body = QByteArrayLiteral(R"({"generatedCoachingTips":[{"tipText":"Breathe."}]})");
        server().releaseHeld(tip);
        QTRY_COMPARE_WITH_TIMEOUT(m_panel->state(), State::List, 20000);
        QVERIFY(onlyRow());
        QCOMPARE(onlyRow()->event().title, QStringLiteral("Meeting m1"));
    }

    void everyShowingReadsAgain()
    {
        // An empty calendar gives the Empty state with its emptyCard.
        server().google().setEvents({});
        connectFirst();
        showAndLoad(State::Empty);
        QVERIFY(m_panel->findChild<QWidget *>(QStringLiteral("emptyCard")));

        // The events change while the panel is up; only hiding and showing again makes it read
        // them.
        server().google().setEvents({event(QStringLiteral("a"), 3600, 1800), event(QStringLiteral("b"), 7200, 900)});
        m_window->hide();
        showAndLoad(State::List);
        QCOMPARE(m_panel->rows().size(), 2);
        // Rows follow start time: "b", two hours ahead, comes after "a".
        QCOMPARE(m_panel->rows().at(1)->event().id, QStringLiteral("b"));
    }

    void failedReadOffersTryAgain()
    {
        server().google().setEvents({event(QStringLiteral("m1"), 3600, 1800)});
        connectFirst();
        // A 403 on the events path makes the reading fail.
        server().setFailure(GoogleService::eventsPath, 403);
        showAndLoad(State::Failed);
        auto *banner = m_panel->findChild<designsystem::ErrorBanner *>(QStringLiteral("failure"));
        QVERIFY(banner);
        QCOMPARE(banner->message(), QStringLiteral("Sorry something went wrong"));

        server().clearFailure(GoogleService::eventsPath);
        banner->tryAgainButton()->click();
        // Try again turns the panel to Loading at once, before the new reading ends.
        QCOMPARE(m_panel->state(), State::Loading);
        QTRY_COMPARE_WITH_TIMEOUT(m_panel->state(), State::List, 20000);

        // A failure after a good reading keeps what was read.
        server().setFailure(GoogleService::eventsPath, 403);
        // refresh reads again without a hide and show.
        m_panel->refresh();
        QTRY_COMPARE_WITH_TIMEOUT(m_panel->state(), State::Failed, 20000);
        // The one event from the earlier good reading is still held in the Failed state.
        QCOMPARE(m_panel->events().size(), 1);
    }

    // The join button window edge: 600 s (10 min) ahead is inside and 601 s is outside, while a
    // meeting that started 5 min ago still gets the button.
    void joinButtonWindow_data()
    {
        QTest::addColumn<qint64>("startIn");
        QTest::addColumn<bool>("button");
        QTest::newRow("599 s ahead") << qint64(599) << true;
        QTest::newRow("600 s ahead") << qint64(600) << true;
        QTest::newRow("601 s ahead") << qint64(601) << false;
        QTest::newRow("started 5 min ago") << qint64(-300) << true;
    }

    void joinButtonWindow()
    {
        QFETCH(qint64, startIn);
        QFETCH(bool, button);
        // The link makes sure a title exists whenever the button is shown.
        server().google().setEvents({event(QStringLiteral("m1"), startIn, 1800, "https://meet.example.com/m1")});
        connectFirst();
        showAndLoad(State::List);
        EventView *row = onlyRow();
        QVERIFY(row);
        QCOMPARE(row->shownActionTitle().has_value(), button);
        // Under way: "Now" in place of the switch.
        QCOMPARE(row->showsNow(), startIn < 0);
        // The nudge switch is hidden once the meeting has started and shown before then.
        QCOMPARE(row->nudgeToggle()->isVisibleTo(row), startIn >= 0);
    }

    void buttonComesWithTheMinute()
    {
        // 660 s ahead is 60 s outside the 600 s window.
        server().google().setEvents({event(QStringLiteral("m1"), 660, 1800)});
        connectFirst();
        showAndLoad(State::List);
        QVERIFY(!onlyRow()->shownActionTitle());
        // After 59 s the start is still 601 s away, so there is no button.
        m_stack->clock.advance(std::chrono::seconds(59));
        QVERIFY(!onlyRow()->shownActionTitle());
        // The next second brings the start to 600 s away; the panel sees it on its own clock
        // check.
        m_stack->clock.advance(std::chrono::seconds(1));
        QCOMPARE(onlyRow()->shownActionTitle(), std::optional<QString>(QStringLiteral("Record")));
        // With no link the action records only, with the microphone icon.
        QCOMPARE(onlyRow()->actionButton()->icon(), std::optional(designsystem::IconName::Mic));
        // Hidden, the panel stops looking at the clock.
        m_window->hide();
        // Now the start is 60 s past, yet the row still does not say "Now", because the hidden
        // panel never rechecked.
        m_stack->clock.advance(std::chrono::seconds(660));
        QVERIFY(!onlyRow()->showsNow());
    }

    void timeRange()
    {
        server().google().setEvents({event(QStringLiteral("m1"), 0, 4500)}); // 14:00 to 15:15
        connectFirst();
        showAndLoad(State::List);
        // Both ends fall in the afternoon, so "pm" appears once, after the end.
        QCOMPARE(onlyRow()->timeText(), QStringLiteral("2:00-3:15pm"));

        CalendarEvent noEnd;
        noEnd.startDate = m_stack->clock.now();
        // With no end date there is no range text.
        QVERIFY(!EventView::timeRangeText(noEnd, QLocale::c(), QTimeZone::utc()));
        CalendarEvent morning{QStringLiteral("x"), QStringLiteral("x"), std::nullopt,
                              QDateTime(QDate(2024, 3, 5), QTime(9, 0), Qt::UTC),
                              QDateTime(QDate(2024, 3, 5), QTime(10, 30), Qt::UTC)};
        // The zone is passed in, so this helper does not depend on the machine zone.
        QCOMPARE(EventView::timeRangeText(morning, QLocale::c(), QTimeZone::utc()),
                 std::optional<QString>(QStringLiteral("9:00-10:30am")));
    }

    // The user travels while the list is up: the times are redrawn in the new zone within the minute.
    void timesFollowAZoneChange()
    {
        // At 14:00, startIn 3600 and length 4500 give 15:00 to 16:15 UTC.
        server().google().setEvents({event(QStringLiteral("m1"), 3600, 4500)}); // 15:00 to 16:15 UTC
        connectFirst();
        showAndLoad(State::List);
        QCOMPARE(onlyRow()->timeText(), QStringLiteral("3:00-4:15pm"));
        // Kolkata is UTC+5:30, so 15:00 to 16:15 becomes 20:30 to 21:45, shown as "8:30-9:45pm".
        testsupport::TimeZoneScope::moveTo("Asia/Kolkata");
        // One check interval lets the panel's clock check run and notice the new zone.
        m_stack->clock.advance(CalendarWidgetView::kClockCheckInterval);
        QTRY_VERIFY(onlyRow() && onlyRow()->timeText() == QStringLiteral("8:30-9:45pm"));
    }

    // Google revokes the grant: the panel turns to the connect card, which says why.
    void aRevokedGrantShowsTheConnectCardWithTheReason()
    {
        server().google().setEvents({event(QStringLiteral("m1"), 7200, 1800)});
        connectFirst();
        showAndLoad(State::List);
        // After this the next sync finds the grant gone.
        server().google().revokeGrants();
        // Advancing one sync interval makes the manager's periodic sync run against the revoked
        // grant.
        m_stack->clock.advance(GoogleCalendarManager::kSyncInterval);
        QTRY_COMPARE_WITH_TIMEOUT(m_panel->state(), State::NotConnected, 20000);
        QVERIFY(m_panel->lostReason().contains(QStringLiteral("Connect it again")));
        QStringList texts;
        for (const designsystem::TextView *text :
             m_panel->findChild<QWidget *>(QStringLiteral("connectCard"))->findChildren<designsystem::TextView *>())
            texts << text->text();
        // On failure the card texts are printed joined by '|'.
        QVERIFY2(texts.contains(m_panel->lostReason()), qPrintable(texts.join(u'|')));

        // Connected again, the card and its reason are gone.
        connectFirst();
        QTRY_COMPARE_WITH_TIMEOUT(m_panel->state(), State::List, 20000);
        QVERIFY(m_panel->lostReason().isEmpty());
    }

    // One row per recorder state, with and without a link: the expected button title, the shell
    // calls in order after a click, and how many recordings were started. Paused starts nothing,
    // and recording with no link shows no button.
    void actionPerRecorderState_data()
    {
        QTest::addColumn<AudioRecordingState>("recording");
        QTest::addColumn<bool>("link");
        QTest::addColumn<QString>("title"); // empty: no button
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<int>("starts");
        const QString open = QStringLiteral("open https://meet.example.com/m1");
        const QStringList started{QStringLiteral("recorder panel"), QStringLiteral("recording started")};
        // Stopped with a link: close, open the link, then show the recorder panel and the started
        // popover once the recording starts.
        QTest::newRow("stopped, link") << AudioRecordingState::Stopped << true << "Join & record"
                                       << (QStringList{QStringLiteral("close"), open} + started) << 1;
        QTest::newRow("stopped, no link") << AudioRecordingState::Stopped << false << "Record"
                                          << (QStringList{QStringLiteral("close")} + started) << 1;
        QTest::newRow("recording, link") << AudioRecordingState::Recording << true << "Join"
                                         << QStringList{QStringLiteral("close"), open} << 0;
        QTest::newRow("recording, no link") << AudioRecordingState::Recording << false << "" << QStringList{} << 0;
        QTest::newRow("paused, link") << AudioRecordingState::Paused << true << "Join & record"
                                      << QStringList{QStringLiteral("close"), open} << 0;
        QTest::newRow("paused, no link") << AudioRecordingState::Paused << false << "Record"
                                         << QStringList{QStringLiteral("close")} << 0;
    }

    void actionPerRecorderState()
    {
        QFETCH(AudioRecordingState, recording);
        QFETCH(bool, link);
        QFETCH(QString, title);
        QFETCH(QStringList, calls);
        QFETCH(int, starts);
        // Two minutes ahead is inside the join window, so a button can show.
        server().google().setEvents(
            {event(QStringLiteral("m1"), 120, 1800,
                   link ? std::optional<std::string>("https://meet.example.com/m1") : std::nullopt)});
        connectFirst();
        showAndLoad(State::List);
        // The row follows the recording as it changes.
        m_recorder.setState(recording);
        EventView *row = onlyRow();
        // An empty title means no button, and the test ends there.
        QCOMPARE(row->shownActionTitle().value_or(QString()), title);
        if (title.isEmpty())
            return;
        QCOMPARE(row->actionButton()->icon(),
                 std::optional(link ? designsystem::IconName::ExternalLink : designsystem::IconName::Mic));
        row->actionButton()->click();
        // Waited for, because the recording starts in a coroutine after the click.
        QTRY_COMPARE(m_shell.calls, calls);
        QCOMPARE(m_recorder.starts, starts);
        // The popover flag is set only when a recording really started.
        QCOMPARE(m_recorder.displayedPopover, starts == 1);
    }

    void linkThatIsNotWebIsNotOpened()
    {
        // A file URL is not a web link.
        server().google().setEvents({event(QStringLiteral("m1"), 120, 1800, "file:///etc/passwd")});
        connectFirst();
        showAndLoad(State::List);
        // The title still offers joining, but the click does not open the link.
        QCOMPARE(onlyRow()->shownActionTitle(), std::optional<QString>(QStringLiteral("Join & record")));
        onlyRow()->actionButton()->click();
        QTRY_COMPARE(m_recorder.starts, 1);
        // The shell gets no "open" call; only the recording starts.
        QCOMPARE(m_shell.calls, (QStringList{QStringLiteral("close"), QStringLiteral("recorder panel"),
                                             QStringLiteral("recording started")}));
    }

    void failedStartIsSaid()
    {
        // Started a minute ago, so the button is shown, and no link is given.
        server().google().setEvents({event(QStringLiteral("m1"), -60, 1800)});
        connectFirst();
        showAndLoad(State::List);
        // The next start attempt throws.
        m_recorder.fails = true;
        onlyRow()->actionButton()->click();
        // The popover closes first, then the alert reports the failure.
        QTRY_COMPARE(m_shell.calls, (QStringList{QStringLiteral("close"),
                                                 QStringLiteral("alert Unable to start recording. Please try again")}));
        // The recording popover flag stays unset after a failed start.
        QVERIFY(!m_recorder.displayedPopover);
    }

    void notifyMeReachesTheManager()
    {
        server().google().setEvents({event(QStringLiteral("m1"), 3600, 1800)});
        connectFirst();
        showAndLoad(State::List);
        // The event is one hour ahead, at 15:00 UTC.
        EventView *row = onlyRow();
        // The nudge the reading scheduled: the switch starts on.
        QVERIFY(m_stack->manager->hasNudge(row->event()));
        QVERIFY(row->isNudgeOn());

        // Turning the switch off removes the nudge from the manager at once.
        row->nudgeToggle()->click();
        QVERIFY(!row->isNudgeOn());
        QVERIFY(!m_stack->manager->hasNudge(row->event()));
        // The cancelled id carries the event id and its 15:00 UTC start.
        QVERIFY(m_nudges.cancelled.contains(QStringLiteral("event;m1;start;2024-03-05T15:00:00+0000")));

        // Turning it on again restores the nudge.
        row->nudgeToggle()->click();
        QVERIFY(row->isNudgeOn());
        QVERIFY(m_stack->manager->hasNudge(row->event()));
        // The manager ends up with exactly one scheduled reminder, the row event's id.
        QTRY_COMPARE_WITH_TIMEOUT(m_stack->manager->scheduledEventReminderIds(),
                                  QStringList{GoogleCalendarManager::reminderId(row->event())}, 20000);
    }

    void screenshotOfADay()
    {
        // One meeting under way (started 15 minutes ago), one in 3 minutes with a link so it shows
        // a button, and one two hours ahead.
        server().google().setEvents({event(QStringLiteral("now"), -900, 2700),
                                     event(QStringLiteral("soon"), 180, 1800, "https://meet.example.com/soon"),
                                     event(QStringLiteral("later"), 7200, 1800)});
        connectFirst();
        showAndLoad(State::List);
        QCOMPARE(m_panel->rows().size(), 3);
        // The picture is saved to the output folder.
        QVERIFY(m_window->grab().save(QDir(outputFolder()).filePath(QStringLiteral("meetings-panel.png"))));
    }
};

// QTEST_MAIN builds the application and runs every private slot; the moc include is needed because
// the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(TestMeetingsPanel)
#include "tst_meetingspanel.moc"
