/*
 * Checks the message texts helpers, the three card widgets and the notifications history panel,
 * mostly through Qt data-driven tests where each `_data` slot fills rows that its twin slot
 * fetches with QFETCH. The cards are built with a FakeShell and a FakeRecording. Assertions read
 * what those fakes recorded: shell calls as strings, recording starts, stops and popover closes.
 * The panel tests share a HistoryFixture whose NotificationStore they fill or clear, and the panel
 * follows those changes. Cards are built with four services, the last two passed as nullptr.
 */
#include "MessageFakes.h"
#include "MessageFixtures.h"
#include "designsystem/components/BrandButton.h"
#include "designsystem/foundation/TextView.h"
#include "messages/MessageCards.h"
#include "messages/MessageTexts.h"
#include "messages/NotificationStore.h"
#include "messages/NotificationsPanel.h"
#include "platform/Clock.h"
#include "platform/SettingsStore.h"

#include <QApplication>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace brelta::messages;
using namespace brelta::testsupport::messages;
using brelta::designsystem::BrandButton;
using brelta::designsystem::TextView;
using brelta::recording::AudioRecordingState;
namespace Api = brelta::backend::ApiMessages;

// QTest columns and QFETCH need a registered metatype, so without this declaration the
// std::optional<QString> columns below would not compile.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// The content aggregate takes title, summary, dashboard, timestamp, words and duration in that
// order. This helper's parameters put the dashboard last, so it can default to empty.
Api::MeetingReportMessageContent report(std::optional<QString> timestamp, std::optional<qint64> words,
                                        std::optional<QString> duration, std::optional<QString> dashboard = {})
{
    return {QStringLiteral("Your report"), QStringLiteral("Calm and clear."), dashboard, timestamp, words, duration};
}

// A history store in a scratch folder and a shell that records what the panel asks of it.
struct HistoryFixture
{
    // The members are built in declaration order, so dir must come first: settings takes its file
    // path from dir.
    QTemporaryDir dir;
    brelta::platform::SettingsStore settings{dir.filePath(QStringLiteral("brelta.ini"))};
    brelta::platform::ManualClock clock;
    // The store keeps the addresses of settings and clock. They are declared before it, so they
    // are destroyed after it.
    NotificationStore store{&settings, &clock};
    FakeShell shell;
};

} // namespace

class MessageCardsTest : public QObject
{
    Q_OBJECT

private slots:
    // Each row pairs a raw backend duration with the text shown. Up to 60 seconds reads "under 1
    // min"; above that the minutes are rounded. For example, 754.2s / 60 = 12.57 becomes 13, and
    // 150s / 60 = 2.5 becomes 2 because halves go to the even number. A leading space or a
    // non-number gives no text at all.
    void durations_data()
    {
        QTest::addColumn<std::optional<QString>>("sent");
        QTest::addColumn<std::optional<QString>>("shown");
        QTest::newRow("42s") << std::optional<QString>("42s") << std::optional<QString>("under 1 min");
        QTest::newRow("60s") << std::optional<QString>("60s") << std::optional<QString>("under 1 min");
        QTest::newRow("75.5s") << std::optional<QString>("75.5s") << std::optional<QString>("1 minute");
        QTest::newRow("90s") << std::optional<QString>("90s") << std::optional<QString>("2 minutes");
        QTest::newRow("150s rounds half to even")
            << std::optional<QString>("150s") << std::optional<QString>("2 minutes");
        QTest::newRow("754.2s") << std::optional<QString>("754.2s") << std::optional<QString>("13 minutes");
        QTest::newRow("abc") << std::optional<QString>("abc") << std::optional<QString>();
        QTest::newRow("spaces") << std::optional<QString>(" 90s") << std::optional<QString>();
        QTest::newRow("absent") << std::optional<QString>() << std::optional<QString>();
    }

    void durations()
    {
        QFETCH(std::optional<QString>, sent);
        QFETCH(std::optional<QString>, shown);
        QCOMPARE(texts::formattedDuration(sent), shown);
    }

    void elapsedAndWords()
    {
        // Only zero lacks the leading space. Minutes are not folded into hours: 3725 s is 62 min 5
        // s, so it reads " 62:05".
        QCOMPARE(texts::elapsedText(0), QStringLiteral("00:00"));
        QCOMPARE(texts::elapsedText(75), QStringLiteral(" 01:15"));
        QCOMPARE(texts::elapsedText(3725), QStringLiteral(" 62:05"));
        // Only a count of exactly 1 takes the singular "word".
        QCOMPARE(texts::wordsText(0), QStringLiteral("0 spoken words"));
        QCOMPARE(texts::wordsText(1), QStringLiteral("1 spoken word"));
        QCOMPARE(texts::wordsText(2), QStringLiteral("2 spoken words"));
    }

    void links_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("opened");
        // Only http or https with a host counts as openable. The escaped "%40" in the query must
        // survive, since the click is compared with QUrl(link).
        QTest::newRow("https") << "https://app.brelta.test/coach/sessions?account=a%40b" << true;
        QTest::newRow("http") << "http://127.0.0.1:8787/coach/sessions" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("no scheme") << "app.brelta.test/coach" << false;
        QTest::newRow("no host") << "https:///coach" << false;
        QTest::newRow("empty") << "" << false;
    }

    // "See more" exists only for an http(s) link with a host, on the report card, the panel's row and
    // through the meeting-start card's link.
    void links()
    {
        QFETCH(QString, link);
        QFETCH(bool, opened);
        // The same rule is checked three ways: the helper, the report card's button, and the start
        // card's open call.
        QCOMPARE(texts::openableLink(link).has_value(), opened);

        // The report card is given only a dashboard link, so "seeMore" can only be there because
        // of it.
        MeetingReportCard card(report({}, {}, {}, link));
        auto *seeMore = card.findChild<BrandButton *>(QStringLiteral("seeMore"));
        QCOMPARE(seeMore != nullptr, opened);
        if (seeMore) {
            QSignalSpy open(&card, &MeetingReportCard::openDashboardUrl);
            seeMore->click();
            QCOMPARE(open.count(), 1);
            // The signal's one argument is the dashboard URL as a QUrl.
            QCOMPARE(open.at(0).at(0).toUrl(), QUrl(link));
        }

        FakeShell shell;
        FakeRecording recording;
        // The fourth content field is the meeting link. Here it is the row's link, so an
        // unopenable one must not reach the shell.
        EventStartReminderCard start({QStringLiteral("Standup"), QStringLiteral("Soon"), QStringLiteral("Tip"), link},
                                     {&shell, &recording, nullptr, nullptr});
        start.joinAndRecord();
        // The shell logs each open as "open " followed by the URL's string form.
        QCOMPARE(shell.calls.contains(QStringLiteral("open ") + QUrl(link).toString()), opened);
        // The recording starts whether or not the link could be opened.
        QTRY_COMPARE(recording.starts, 1);
    }

    // The information line: a dot only between two pieces.
    void reportInformationLine_data()
    {
        QTest::addColumn<std::optional<QString>>("timestamp");
        QTest::addColumn<std::optional<qint64>>("words");
        QTest::addColumn<std::optional<QString>>("duration");
        QTest::addColumn<QStringList>("pieces");
        const std::optional<QString> none;
        QTest::newRow("duration only") << none << std::optional<qint64>() << std::optional<QString>("90s")
                                       << QStringList{"2 minutes"};
        QTest::newRow("words and duration") << none << std::optional<qint64>(1) << std::optional<QString>("30s")
                                            << QStringList{"1 spoken word", "•", "under 1 min"};
        // Neither "yesterday" nor "x" can be read, and no words are given, so the line is empty
        // and has no stray dot.
        QTest::newRow("unreadable date and duration") << std::optional<QString>("yesterday") << std::optional<qint64>()
                                                      << std::optional<QString>("x") << QStringList{};
        QTest::newRow("date and duration")
            << std::optional<QString>("2024-03-05T14:30:00+0000") << std::optional<qint64>()
            << std::optional<QString>("90s") << QStringList{"DATE", "•", "2 minutes"};
    }

    void reportInformationLine()
    {
        QFETCH(std::optional<QString>, timestamp);
        QFETCH(std::optional<qint64>, words);
        QFETCH(std::optional<QString>, duration);
        QFETCH(QStringList, pieces);
        const auto content = report(timestamp, words, duration);
        // "DATE" marks where the card's formatted date goes. It is replaced with formattedDate's
        // own output, so the row needn't spell out the date text.
        if (!pieces.isEmpty() && pieces.first() == QLatin1String("DATE"))
            pieces.first() = *texts::formattedDate(content);
        MeetingReportCard card(content);
        QCOMPARE(card.infoPieces(), pieces);
    }

    // A long backend title keeps the start card to one line and a long summary the report to five; shorter
    // texts keep their lines.
    void lineLimits_data()
    {
        QTest::addColumn<bool>("startCard");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("sameHeightAs");
        // The phrase is 35 characters long; repeated 12 times it makes 420 characters, far more
        // than the line limits can fit.
        const QString words = QStringLiteral("a backend text that runs on and on ").repeated(12);
        QTest::newRow("long start title") << true << words << "Standup";
        // Five one-line paragraphs give the height of exactly five lines.
        QTest::newRow("long summary") << false << words << "1\n2\n3\n4\n5";
        QTest::newRow("three-line summary") << false << "1\n2\n3"
                                            << "1\n2\n3";
    }

    void lineLimits()
    {
        QFETCH(bool, startCard);
        QFETCH(QString, text);
        QFETCH(QString, sameHeightAs);
        FakeShell shell;
        FakeRecording recording;
        std::unique_ptr<QWidget> card;
        if (startCard)
            card = std::make_unique<EventStartReminderCard>(
                Api::EventStartReminderMessageContent{text, QStringLiteral("Soon"), QStringLiteral("Breathe"), {}},
                CardServices{&shell, &recording, nullptr, nullptr});
        else
            card = std::make_unique<MeetingReportCard>(
                Api::MeetingReportMessageContent{QStringLiteral("Report"), text, {}, {}, {}, {}});
        // The start card limits its title view and the report card its summary view. Each is found
        // by object name.
        auto *view = card->findChild<TextView *>(startCard ? QStringLiteral("title") : QStringLiteral("summary"));
        QVERIFY(view);
        // The accessible name keeps the full text even when the view cuts it off.
        QCOMPARE(view->accessibleName(), text);
        // At this fixed width, the cut text must be as tall as the reference text. Then, with the
        // line count set to 0, the full text must be at least that tall, and strictly taller when
        // it was cut.
        const int width = 290;
        const int limited = view->heightForWidth(width);
        view->setText(sameHeightAs);
        QCOMPARE(limited, view->heightForWidth(width));
        view->setMaximumLineCount(0);
        view->setText(text);
        QVERIFY(view->heightForWidth(width) >= limited);
        if (text != sameHeightAs)
            QVERIFY(view->heightForWidth(width) > limited);
    }

    // The button title depends on the recording state and the link. Stopped reads "Join & record"
    // or "Record". Recording reads "Join" and hides the button without a link. Paused reads "Join
    // & record" but starts nothing. Every row opens the recorder panel first.
    void joinAndRecord_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("link");
        QTest::addColumn<bool>("startFails");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("buttonShown");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<int>("starts");
        // The states travel through the table as ints and are cast back with
        // AudioRecordingState(state).
        const int stopped = int(AudioRecordingState::Stopped);
        const int recording = int(AudioRecordingState::Recording);
        const int paused = int(AudioRecordingState::Paused);
        const QString open = QStringLiteral("open https://meet.example.test/abc");
        QTest::newRow("stopped, link") << stopped << true << false << "Join & record" << true
                                       << QStringList{"recorder panel", open, "recording started"} << 1;
        QTest::newRow("stopped, no link")
            << stopped << false << false << "Record" << true << QStringList{"recorder panel", "recording started"} << 1;
        QTest::newRow("recording, link") << recording << true << false << "Join" << true
                                         << QStringList{"recorder panel", open} << 0;
        QTest::newRow("recording, no link")
            << recording << false << false << "Join" << false << QStringList{"recorder panel"} << 0;
        QTest::newRow("paused, link") << paused << true << false << "Join & record" << true
                                      << QStringList{"recorder panel", open} << 0;
        // A failed start still counts as one start. The alert text ends in "|" and the fake
        // records nothing after it.
        QTest::newRow("start fails") << stopped << false << true << "Record" << true
                                     << QStringList{"recorder panel",
                                                    "alert: Unable to start recording. Please try again|"}
                                     << 1;
    }

    void joinAndRecord()
    {
        QFETCH(int, state);
        QFETCH(bool, link);
        QFETCH(bool, startFails);
        QFETCH(QString, title);
        QFETCH(bool, buttonShown);
        QFETCH(QStringList, calls);
        QFETCH(int, starts);
        FakeShell shell;
        FakeRecording recording;
        recording.recordingState = AudioRecordingState(state);
        recording.startFails = startFails;
        auto *card = new EventStartReminderCard(
            {QStringLiteral("Standup"), QStringLiteral("Starts in 5 minutes"), QStringLiteral("Breathe"),
             link ? std::optional<QString>("https://meet.example.test/abc") : std::nullopt},
            {&shell, &recording, nullptr, nullptr});
        auto *button = card->findChild<BrandButton *>(QStringLiteral("joinAndRecord"));
        QCOMPARE(button->title(), title);
        QCOMPARE(!button->isHidden(), buttonShown);
        QSignalSpy actionTaken(card, &EventStartReminderCard::actionTaken);

        card->joinAndRecord();
        // actionTaken is emitted once, before joinAndRecord returns.
        QCOMPARE(actionTaken.count(), 1);
        // The popover closes and drops its cards: the start must not depend on the card.
        delete card;
        // The wait gives the deferred start and the shell calls time to run after the card is
        // gone.
        QTest::qWait(500);
        QCOMPARE(shell.calls, calls);
        QCOMPARE(recording.starts, starts);
        // The recording popover is shown only after one start that succeeded.
        QCOMPARE(recording.displayedPopover, starts == 1 && !startFails);
    }

    // With 75 seconds recorded, showing the card restarts the reminder once and shows " 01:15".
    // stopAndClose then stops the recording once and closes the popover once.
    void meetingEndCard()
    {
        FakeShell shell;
        FakeRecording recording;
        recording.recordingState = AudioRecordingState::Recording;
        recording.duration = 75;
        EventEndReminderCard card({&shell, &recording, nullptr, nullptr});
        card.show();
        QCOMPARE(recording.reminderRestarts, 1);
        QCOMPARE(card.elapsed(), QStringLiteral(" 01:15"));
        card.stopAndClose();
        QCOMPARE(recording.stops, 1);
        QCOMPARE(shell.popoverCloses, 1);

        // Shown while nothing records: the popover closes at once.
        EventEndReminderCard idle({&shell, &recording, nullptr, nullptr});
        idle.show();
        QCOMPARE(shell.popoverCloses, 2);
        // The stop count stays at 1, so this card does not call stop.
        idle.stopAndClose();
        QCOMPARE(recording.stops, 1);
    }

    // The panel follows the store: it shows the empty state until history arrives and again after
    // clearHistory. Rows list the newest entry first, so "t", added last, comes first.
    void panelListsTheHistory()
    {
        HistoryFixture f;
        NotificationStore &store = f.store;
        FakeShell &shell = f.shell;
        NotificationsPanelContent panel(&store, &shell);
        QVERIFY(panel.isShowingEmptyState());
        QVERIFY(panel.findChild<QWidget *>(QStringLiteral("emptyHeading")));

        Api::Message dated = message(QStringLiteral("r1"), Kind::MeetingReport);
        dated.content.meetingReport->meetingTimestamp = QStringLiteral("2024-03-05T14:30:00+0000");
        Api::Message undated = message(QStringLiteral("r2"), Kind::MeetingReport);
        // A file link cannot be opened, so this undated row must have no "seeMore" button.
        undated.content.meetingReport->dashboardUrl = QStringLiteral("file:///etc/passwd");
        store.addToHistory(dated);
        store.addToHistory(undated);
        store.addToHistory(message(QStringLiteral("t")));
        QVERIFY(!panel.isShowingEmptyState());
        const auto rows = panel.findChildren<NotificationHistoryItemView *>();
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows.at(0)->title(), QStringLiteral("Title t"));
        QCOMPARE(rows.at(1)->title(), QStringLiteral("Session"));
        QVERIFY(!rows.at(1)->findChild<BrandButton *>(QStringLiteral("seeMore")));
        // The dated report's title adds its date. Its "seeMore" opens the dashboard link that
        // message() gives by default.
        QVERIFY(rows.at(2)->title().startsWith(QStringLiteral("Session on ")));
        rows.at(2)->findChild<BrandButton *>(QStringLiteral("seeMore"))->click();
        QCOMPARE(shell.calls, (QStringList{"open https://app.brelta.test/coach/sessions"}));

        store.clearHistory();
        QVERIFY(panel.isShowingEmptyState());
    }

    // The history lies on the panel's own ground: the list's room below its rows lets it show through.
    void panelHistoryHasNoGroundOfItsOwn()
    {
        HistoryFixture f;
        NotificationStore &store = f.store;
        FakeShell &shell = f.shell;
        store.addToHistory(message(QStringLiteral("t")));
        NotificationsPanelContent panel(&store, &shell);
        panel.resize(355, 600);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        auto *scroll = panel.findChild<QScrollArea *>();
        QVERIFY(scroll);
        // The grab keeps alpha, so a pixel with no ground under it reads as alpha 0.
        const QImage list = scroll->viewport()->grab().toImage();
        // The viewport must be taller than 200 pixels, so the pixel sampled 5 above its bottom
        // lies in the room below the single row.
        QVERIFY(list.height() > 200);
        const QColor below = list.pixelColor(list.width() / 2, list.height() - 5);
        QVERIFY2(below.alpha() == 0, qPrintable(below.name(QColor::HexArgb)));
    }
};

// QTEST_MAIN builds the application and runs each private slot. The moc include is needed because
// the Q_OBJECT class is declared in this cpp file.
QTEST_MAIN(MessageCardsTest)
#include "tst_messagecards.moc"
