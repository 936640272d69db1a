/*
 * Builds the cards shown in the messages popover. makeMessageCard picks one card type from
 * whichever content field a message carries, and each card lays itself out with the shared margins
 * and kit text views. The reminder cards share a CardServices value and follow RecordingControl's
 * signals: the start reminder relabels its button on each state change, and the end reminder keeps
 * a running elapsed time. Starting and stopping a recording run as coroutines that hold only a
 * QPointer to the control, so they carry on after the popover destroys the card that launched
 * them.
 */
#include "messages/MessageCards.h"

#include "analytics/AnalyticsManager.h"
#include "analytics/Event.h"
#include "designsystem/components/BrandButton.h"
#include "designsystem/components/HighlightBlurView.h"
#include "designsystem/components/KitPainting.h"
#include "designsystem/components/MediaPill.h"
#include "designsystem/foundation/Colors.h"
#include "designsystem/foundation/IconView.h"
#include "designsystem/foundation/TextView.h"
#include "designsystem/foundation/Typography.h"
#include "messages/MessageTexts.h"
#include "messages/MessagesShell.h"
#include "messages/RecordingControl.h"
#include "platform/telemetry/ErrorTracker.h"

#include <QCoroTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPainter>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcMessageCards, "brelta.messages.MessageCards")

namespace brelta::messages {

using namespace designsystem;
namespace Api = backend::ApiMessages;
using recording::AudioRecordingState;

namespace {

QColor gray100()
{
    return Colors::color(ColorToken::Gray100);
}

// Every card uses 24 px margins on all sides; only the spacing between rows differs (4, 16 or 24).
QVBoxLayout *cardLayout(QWidget *card, int spacing)
{
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(spacing);
    return layout;
}

// Backend titles run long; the start card keeps its title to one line and the report its summary to five.
constexpr int kStartTitleLines = 1;
constexpr int kReportSummaryLines = 5;

// A faint Overlay10 ground behind a card's badge or tip, rounded by `radius`.
class TintedBox : public QWidget
{
public:
    TintedBox(qreal radius, QWidget *parent) : QWidget(parent), m_radius(radius) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Paints only the rounded fill; the box's layout and children draw on top of it.
        painter.fillPath(kit::roundedRect(QRectF(rect()), m_radius), Colors::overlay10());
    }

private:
    qreal m_radius;
};

HighlightBlurView *glow(QSize size, qreal opacity, QWidget *card)
{
    auto *view = new HighlightBlurView(size.width(), size.height(), card);
    view->setObjectName(QStringLiteral("glow"));
    view->setOpacity(opacity);
    return view;
}

BrandButton *pillButton(const QString &title, std::optional<IconName> icon, BrandButton::Type type, QWidget *parent)
{
    auto *button = new BrandButton(title, icon, type, BrandButton::Shape::Pill, BrandButton::Size::Small, parent);
    // Horizontal policy Maximum keeps the pill from growing past its size hint in a stretching
    // layout; the height is fixed.
    button->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    return button;
}

// Runs apart from the card, which the popover may destroy while the recording starts.
QCoro::Task<> startRecordingAfterJoin(CardServices services, QPointer<RecordingControl> recording)
{
    // Waits 300 ms, then gives up if the control is gone or is no longer Stopped. That happens,
    // for example, when a recording was already running and the button read "Join".
    co_await QCoro::sleepFor(std::chrono::milliseconds(300));
    if (!recording || recording->state() != AudioRecordingState::Stopped)
        co_return;
    try {
        QCoro::Task<> start = recording->startPracticeRecording();
        co_await std::move(start);
    } catch (const std::exception &error) {
        qCWarning(lcMessageCards) << "the recording could not start:" << error.what();
        if (services.errorTracker)
            services.errorTracker->captureError(error);
        services.shell->showModalAlert(QStringLiteral("Unable to start recording. Please try again"), QString());
        co_return;
    }
    services.shell->showRecordingStartedPopover();
    // Checked again because the control may have been destroyed while the start was awaited.
    if (recording)
        recording->setHasDisplayedRecordingPopover(true);
}

QCoro::Task<> stopIgnoringFailure(QPointer<RecordingControl> recording)
{
    // Does nothing when the control is already gone.
    if (!recording)
        co_return;
    try {
        QCoro::Task<> stop = recording->stopRecording();
        co_await std::move(stop);
    } catch (const std::exception &error) {
        // A failed stop is only logged at info level; the caller has already closed the popover
        // without waiting for the stop.
        qCInfo(lcMessageCards) << "stopping from the meeting-end card failed:" << error.what();
    }
}

} // namespace

SimpleTextCard::SimpleTextCard(const Api::SimpleTextMessageContent &content, QWidget *parent) : QWidget(parent)
{
    QVBoxLayout *layout = cardLayout(this, 4);
    layout->addWidget(new HeadingView(content.title, HeadingSize::H3, gray100(), this));
    layout->addWidget(new BodyView(content.body, BodySize::Small, BodyWeight::Regular, gray100(), this));
}

MeetingReportCard::MeetingReportCard(const Api::MeetingReportMessageContent &content, const QColor &secondaryColor,
                                     QWidget *parent)
    : QWidget(parent)
    , m_glow(glow(kGlowSize, 1, this))
{
    QVBoxLayout *layout = cardLayout(this, 16);
    auto *heading = new QVBoxLayout;
    heading->setSpacing(4);
    heading->addWidget(new HeadingView(content.messageTitle, HeadingSize::H3, Qt::white, this));

    const std::optional<QString> date = texts::formattedDate(content);
    const std::optional<QString> duration = texts::formattedDuration(content.meetingDuration);
    // Bullets go only between pieces that are present. A date and a duration without a word count
    // give [date, •, duration]; a word count alone gives just its text.
    if (date)
        m_pieces << *date;
    if (content.wordsSaid) {
        if (date)
            m_pieces << QStringLiteral("•");
        m_pieces << texts::wordsText(*content.wordsSaid);
    }
    if (duration) {
        if (date || content.wordsSaid)
            m_pieces << QStringLiteral("•");
        m_pieces << *duration;
    }
    auto *info = new QHBoxLayout;
    info->setSpacing(8);
    // The kit's body font: the desktop's default font is not one the cards are designed in.
    const QFont infoFont = Typography::bodyFont(BodySize::Small, BodyWeight::Regular);
    for (const QString &piece : std::as_const(m_pieces)) {
        auto *label = new QLabel(piece, this);
        // Set to plain text so backend-supplied pieces are never read as rich-text markup.
        label->setTextFormat(Qt::PlainText);
        label->setFont(infoFont);
        label->setStyleSheet(QStringLiteral("color: %1").arg(secondaryColor.name()));
        info->addWidget(label);
    }
    info->addStretch();
    heading->addLayout(info);
    layout->addLayout(heading);

    auto *summary = new BodyView(content.summary, BodySize::Small, BodyWeight::Regular, Qt::white, this);
    summary->setObjectName(QStringLiteral("summary"));
    summary->setMaximumLineCount(kReportSummaryLines);
    layout->addWidget(summary);

    // Shows the button only when openableLink accepts the dashboard URL; the URL is copied into
    // the click handler.
    if (const std::optional<QUrl> link = texts::openableLink(content.dashboardUrl)) {
        BrandButton *seeMore = pillButton(QStringLiteral("See more"), std::nullopt, BrandButton::Type::Primary, this);
        seeMore->setObjectName(QStringLiteral("seeMore"));
        connect(seeMore, &BrandButton::clicked, this, [this, url = *link] { emit openDashboardUrl(url); });
        layout->addWidget(seeMore, 0, Qt::AlignLeft);
    }
}

void MeetingReportCard::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Centred across the top, then shifted left so the pink leans to the title's side.
    m_glow->move((width() - kGlowSize.width()) / 2 - 50, 0);
}

EventStartReminderCard::EventStartReminderCard(const Api::EventStartReminderMessageContent &content,
                                               CardServices services, QWidget *parent)
    : QWidget(parent)
    , m_content(content)
    , m_services(services)
{
    // A fixed 275 by 125 glow at 75% opacity, placed 25 px past the card's left edge.
    glow(QSize(275, 125), 0.75, this)->move(-25, 0);
    QVBoxLayout *layout = cardLayout(this, 16);
    auto *badgeBox = new TintedBox(100, this);
    badgeBox->setObjectName(QStringLiteral("badge"));
    auto *badge = new QHBoxLayout(badgeBox);
    badge->setContentsMargins(8, 4, 8, 4);
    badge->setSpacing(6);
    badge->addWidget(new IconView(IconName::GoogleCalendar, IconSize::Tiny, badgeBox), 0, Qt::AlignVCenter);
    badge->addWidget(
        new BodyView(QStringLiteral("From your calendar"), BodySize::Small, BodyWeight::Regular, gray100(), badgeBox),
        0, Qt::AlignVCenter);
    layout->addWidget(badgeBox, 0, Qt::AlignLeft);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto *title = new HeadingView(content.title, HeadingSize::H3, gray100(), this);
    title->setObjectName(QStringLiteral("title"));
    title->setMaximumLineCount(kStartTitleLines);
    texts->addWidget(title);
    // Body text and button title start empty; refresh fills both.
    m_body = new BodyView(QString(), BodySize::Small, BodyWeight::Regular, gray100(), this);
    m_body->setObjectName(QStringLiteral("body"));
    texts->addWidget(m_body);
    layout->addLayout(texts);

    m_button = pillButton(QString(), std::nullopt, BrandButton::Type::Primary, this);
    m_button->setObjectName(QStringLiteral("joinAndRecord"));
    connect(m_button, &BrandButton::clicked, this, &EventStartReminderCard::joinAndRecord);
    layout->addWidget(m_button, 0, Qt::AlignLeft);

    auto *tipBox = new TintedBox(4, this);
    tipBox->setObjectName(QStringLiteral("tipBox"));
    auto *tip = new QVBoxLayout(tipBox);
    tip->setContentsMargins(12, 8, 12, 8);
    tip->setSpacing(4);
    tip->addWidget(new BodyView(QStringLiteral("Coaching tip:"), BodySize::Small, BodyWeight::Bold, gray100(), tipBox));
    tip->addWidget(new BodyView(content.tip, BodySize::Small, BodyWeight::Regular, gray100(), tipBox));
    layout->addWidget(tipBox);

    // refresh runs once now for the initial state and again on every later state change.
    connect(m_services.recording, &RecordingControl::stateChanged, this, &EventStartReminderCard::refresh);
    refresh();
}

void EventStartReminderCard::refresh()
{
    // Four cases. Recording with a link shows "Don't miss out on the event." and a "Join" button
    // with the external-link icon. Recording without a link hides the button. Stopped with a link
    // reads "Join & record". Stopped without a link reads "Record" with the mic icon.
    const bool recording = m_services.recording->state() == AudioRecordingState::Recording;
    const bool hasLink = m_content.googleMeetUrl.has_value();
    m_body->setText(recording ? QStringLiteral("Don't miss out on the event.") : m_content.body);
    m_button->setVisible(!recording || hasLink);
    m_button->setTitle(recording ? QStringLiteral("Join")
                                 : (hasLink ? QStringLiteral("Join & record") : QStringLiteral("Record")));
    m_button->setIcon(hasLink ? IconName::ExternalLink : IconName::Mic);
}

void EventStartReminderCard::joinAndRecord()
{
    analytics::sendClick(m_services.analytics, analytics::event::ScreenName::NotificationsPopover,
                         analytics::event::ComponentName::StartRecordingButton);
    // Services and link are copied before actionTaken is emitted, since a receiver may destroy
    // this card; after the emit only these copies are used.
    const CardServices services = m_services;
    const std::optional<QUrl> link = texts::openableLink(m_content.googleMeetUrl);
    emit actionTaken();
    services.shell->showRecorderPanel();
    // A link that is not http(s) is not opened, but the recorder panel is still shown and the
    // recording still starts.
    if (link)
        services.shell->openUrl(*link);
    else if (m_content.googleMeetUrl)
        qCInfo(lcMessageCards) << "the meeting link is not an http(s) address; it is not opened";
    // Not awaited: the task outlives this card and checks the QPointer before touching the
    // control.
    startRecordingAfterJoin(services, QPointer<RecordingControl>(services.recording));
}

EventEndReminderCard::EventEndReminderCard(CardServices services, QWidget *parent)
    : QWidget(parent)
    , m_services(services)
{
    QVBoxLayout *layout = cardLayout(this, 24);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(new HeadingView(QStringLiteral("Did your meeting end?"), HeadingSize::H3, gray100(), this));
    texts->addWidget(new BodyView(QStringLiteral("Press stop, or let Brelta continue to listen."), BodySize::Small,
                                  BodyWeight::Regular, gray100(), this));
    layout->addLayout(texts);

    auto *row = new QHBoxLayout;
    auto *stop = new MediaPill(QStringLiteral("Stop"), IconName::Stop, Colors::color(ColorToken::Negative), this);
    stop->setObjectName(QStringLiteral("stop"));
    connect(stop, &MediaPill::clicked, this, &EventEndReminderCard::stopAndClose);
    row->addWidget(stop);
    row->addStretch();
    // Shows the elapsed time at construction and follows every durationChanged after that.
    m_elapsed = new BodyView(elapsed(), BodySize::Small, BodyWeight::Regular, gray100(), this);
    row->addWidget(m_elapsed);
    layout->addLayout(row);

    connect(m_services.recording, &RecordingControl::durationChanged, this, [this] { m_elapsed->setText(elapsed()); });
}

QString EventEndReminderCard::elapsed() const
{
    return texts::elapsedText(m_services.recording->recordingDuration());
}

void EventEndReminderCard::stopAndClose()
{
    // Does nothing unless recording, and the popover then stays open.
    if (m_services.recording->state() != AudioRecordingState::Recording)
        return;
    // The stop is not awaited; the popover closes right away.
    stopIgnoringFailure(QPointer<RecordingControl>(m_services.recording));
    m_services.shell->closeNotificationPopover();
}

void EventEndReminderCard::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A card shown while recording restarts the recording reminder. A card shown after the
    // recording has stopped is out of date, so the popover closes instead.
    if (m_services.recording->state() == AudioRecordingState::Recording)
        m_services.recording->restartRecordingReminder();
    else
        m_services.shell->closeNotificationPopover();
}

QWidget *makeMessageCard(const Api::Message &message, CardServices services, QWidget *parent)
{
    const Api::MessageContent &content = message.content;
    // The first content field present wins, in this order. A message with none of them gives
    // nullptr and no card.
    if (content.simpleText)
        return new SimpleTextCard(*content.simpleText, parent);
    if (content.meetingReport)
        return new MeetingReportCard(*content.meetingReport, MeetingReportCard::defaultSecondaryColor(), parent);
    if (content.eventStartReminder)
        return new EventStartReminderCard(*content.eventStartReminder, services, parent);
    if (content.eventEndReminder)
        return new EventEndReminderCard(services, parent);
    return nullptr;
}

} // namespace brelta::messages
