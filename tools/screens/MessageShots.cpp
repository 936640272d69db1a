// The notification popover with each message card kind (one message, and two waiting with "Next"), and
// the notifications panel with its history and empty.

#include "ScreenData.h"
#include "Shots.h"

#include "designsystem/components/WidgetContainerView.h"
#include "designsystem/foundation/GradientContainer.h"
#include "messages/NotificationStore.h"
#include "messages/NotificationsPanel.h"
#include "shell/PopoverSizes.h"
#include "shell/popovers/NotificationRoot.h"

namespace brelta::screenshots {

namespace {

using backend::ApiMessages::Message;

// A plain-text tip with id "tip-1", a title and a body.
Message simpleText()
{
    Message message;
    message.messageId = QStringLiteral("tip-1");
    message.content.simpleText = backend::ApiMessages::SimpleTextMessageContent{
        QStringLiteral("Coaching tip"),
        QStringLiteral("Pause for a second before you answer a hard question: it gives you time to think and "
                       "shows that you listened.")};
    return message;
}

// A meeting report with a long summary, dashboard link, timestamp, word count and duration; only
// the meetingReport content is set.
Message meetingReport()
{
    Message message;
    message.messageId = QStringLiteral("report-1");
    backend::ApiMessages::MeetingReportMessageContent report;
    report.messageTitle = QStringLiteral("Your meeting report for Weekly planning with the design team is ready");
    report.summary = QStringLiteral(
        "You asked four open questions and let others finish their thoughts. You spoke 38% of the time, a good "
        "balance for a planning meeting. Your pace was steady at 142 words a minute, slowing down well when "
        "you explained the plan. Next time, sum up the decisions at the end so that everyone leaves with the "
        "same list, and name who does what by when. You interrupted twice in the first ten minutes.");
    report.dashboardUrl = QStringLiteral("https://app.brelta.test/coach/sessions/42");
    report.meetingTimestamp = QStringLiteral("2026-03-10T09:00:00Z");
    report.wordsSaid = 1834;
    report.meetingDuration = QStringLiteral("1834.5s");
    message.content.meetingReport = report;
    return message;
}

// The ids differ by event (e1 with the link, e2 without) so the two variants stay separate
// messages; without the link the optional is nullopt.
Message meetingStart(bool withLink)
{
    Message message;
    message.messageId = withLink ? QStringLiteral("event;e1;start") : QStringLiteral("event;e2;start");
    message.content.eventStartReminder = backend::ApiMessages::EventStartReminderMessageContent{
        QStringLiteral("Weekly planning starts in 1 minute"),
        QStringLiteral("Record it to get feedback on how you spoke."),
        QStringLiteral("Open with the one decision the meeting has to make."),
        withLink ? std::optional<QString>(QStringLiteral("https://meet.google.com/abc-defg-hij")) : std::nullopt};
    return message;
}

// An end reminder with empty content; its id shares event e1 with meetingStart(true).
Message meetingEnd()
{
    Message message;
    message.messageId = QStringLiteral("event;e1;end");
    message.content.eventEndReminder = backend::ApiMessages::EventEndReminderMessageContent{};
    return message;
}

// The popover's content over a queue holding `messages`, as high as the card needs.
struct NotificationPopover : QWidget
{
    // The store works over the shared settings and clock.
    NotificationPopover(ScreenData &data, const QList<Message> &messages) : store(&data.settings, &data.clock)
    {
        // Enqueued from last to first: for {simpleText, meetingReport} the report goes in before
        // the tip.
        for (auto it = messages.rbegin(); it != messages.rend(); ++it)
            store.enqueue(*it);
        shell::NotificationRootServices services;
        services.store = &store;
        services.client = data.client.get();
        services.clock = &data.clock;
        // Cards reach the quiet shell and the card seam of the shared recording; the other two
        // services are null.
        services.cards = messages::CardServices{&data.shell, &data.cardRecording, nullptr, nullptr};
        // The popover always counts as shown, and closing it does nothing.
        services.isPopoverShown = [] { return true; };
        services.closePopover = [] {};
        // The popover takes the size its content asks for, as the program's popover window does.
        services.setContentSize = [this](QSize size) { resize(size); };
        root = new shell::NotificationRoot(services, this);
        root->setGeometry(rect());
    }
    void resizeEvent(QResizeEvent *) override
    {
        // Guards against a resize that arrives before root is assigned.
        if (root)
            root->setGeometry(rect());
    }

    messages::NotificationStore store;
    shell::NotificationRoot *root = nullptr;
};

// Captures name, messages and state by value for a later build; any state other than Stopped gets
// 2712 s recorded, which is 45 min 12 s.
Shot cardShot(const QString &name, QList<Message> messages, AudioRecordingState state = AudioRecordingState::Stopped)
{
    return Shot{name, [=](ScreenData &data) {
                    data.recording.set(state, state == AudioRecordingState::Stopped ? 0 : 2712);
                    return new NotificationPopover(data, messages);
                }};
}

// The notifications panel in its frame over `store` (which it takes).
QWidget *notificationsPanel(ScreenData &data, messages::NotificationStore *store)
{
    // The frame owns the content; the gradient then owns the frame.
    auto *frame = new designsystem::WidgetContainerView(QStringLiteral("Notifications"),
                                                        new messages::NotificationsPanelContent(store, &data.shell));
    auto *panel = new designsystem::BackgroundGradientContainer(frame);
    // The store becomes a QObject child of the panel, so deleting the panel frees it.
    store->setParent(panel);
    panel->resize(shell::sizes::kMainPopoverWidth, shell::sizes::kMainPopoverNotificationsHeight);
    return panel;
}

} // namespace

QList<Shot> messageShots()
{
    // Seven card shots; only the recording-start and meeting-end cards run with the recording in
    // the Recording state.
    QList<Shot> shots{
        cardShot(QStringLiteral("card-simple-text"), {simpleText()}),
        cardShot(QStringLiteral("card-meeting-report"), {meetingReport()}),
        cardShot(QStringLiteral("card-meeting-start"), {meetingStart(true)}),
        cardShot(QStringLiteral("card-meeting-start-recording"), {meetingStart(true)}, AudioRecordingState::Recording),
        cardShot(QStringLiteral("card-meeting-start-no-link"), {meetingStart(false)}),
        cardShot(QStringLiteral("card-meeting-end"), {meetingEnd()}, AudioRecordingState::Recording),
        cardShot(QStringLiteral("card-two-waiting"), {simpleText(), meetingReport()}),
    };
    shots << Shot{QStringLiteral("panel-notifications"), [](ScreenData &data) {
                      auto *store = new messages::NotificationStore(&data.settings, &data.clock);
                      // Cleared first because the store sits over the shared settings, so the
                      // history starts empty whatever they hold.
                      store->clearHistory();
                      store->addToHistory(meetingReport());
                      // The tip is added with the clock one hour before fixedNow(), at 09:00 UTC,
                      // after the report.
                      data.clock.setWallClock(fixedNow().addSecs(-3600));
                      store->addToHistory(simpleText());
                      // The clock goes back to fixedNow() so the panel reads the entries' ages
                      // against 10:00.
                      data.clock.setWallClock(fixedNow());
                      return notificationsPanel(data, store);
                  }};
    shots << Shot{QStringLiteral("panel-notifications-long"), [](ScreenData &data) {
                      auto *store = new messages::NotificationStore(&data.settings, &data.clock);
                      store->clearHistory();
                      // Three passes (6, 4 and 2 hours ago) give six entries: a report at 04:00
                      // and a tip at 04:30, then 06:00 and 06:30, then 08:00 and 08:30.
                      for (int hoursAgo = 6; hoursAgo > 0; hoursAgo -= 2) {
                          // Each its own message: the history keeps one entry per id.
                          Message report = meetingReport();
                          // Suffixing the hours makes ids such as "report-16" and "tip-16".
                          report.messageId += QString::number(hoursAgo);
                          Message tip = simpleText();
                          tip.messageId += QString::number(hoursAgo);
                          data.clock.setWallClock(fixedNow().addSecs(-3600 * hoursAgo));
                          store->addToHistory(report);
                          data.clock.setWallClock(fixedNow().addSecs(-3600 * hoursAgo + 1800));
                          store->addToHistory(tip);
                      }
                      data.clock.setWallClock(fixedNow());
                      return notificationsPanel(data, store);
                  }};
    shots << Shot{QStringLiteral("panel-notifications-empty"), [](ScreenData &data) {
                      auto *store = new messages::NotificationStore(&data.settings, &data.clock);
                      store->clearHistory();
                      // Cleared and left empty, so the panel shows its empty history.
                      return notificationsPanel(data, store);
                  }};
    return shots;
}

} // namespace brelta::screenshots
