/*
 * Shows today's meetings in the popover panel and turns its buttons into calendar and recorder
 * calls. The panel is always in one of five states, derived from the manager's sync flag and the
 * panel's own loading, failure and event fields. render() discards the previous body and builds
 * the one for the current state, while updateRows() only refreshes the time and recording look of
 * rows already built. Each refresh bumps a generation counter so that only the latest sync's
 * answer reaches the screen. Joining a meeting runs in a free coroutine that holds a copy of the
 * services, because a later render or the shell may delete the panel meanwhile.
 */
#include "calendar/panel/CalendarWidgetView.h"

#include "analytics/AnalyticsManager.h"
#include "analytics/Event.h"
#include "calendar/GoogleCalendarManager.h"
#include "calendar/panel/EventView.h"
#include "calendar/panel/MeetingsShell.h"
#include "calendar/panel/SkeletonEventView.h"
#include "calendar/panel/Surface.h"
#include "designsystem/components/Banners.h"
#include "designsystem/components/BrandButton.h"
#include "designsystem/components/KitButton.h"
#include "designsystem/components/KitPainting.h"
#include "designsystem/components/WidgetContainerView.h"
#include "designsystem/foundation/Colors.h"
#include "designsystem/foundation/Icons.h"
#include "designsystem/foundation/TextView.h"
#include "platform/Clock.h"
#include "platform/format/WebLink.h"
#include "platform/telemetry/ErrorTracker.h"

#include <QLoggingCategory>
#include <QPainter>
#include <QScrollArea>
#include <QTimeZone>
#include <QVBoxLayout>

#include <cmath>

Q_LOGGING_CATEGORY(lcCalendarWidgetView, "brelta.calendar.CalendarWidgetView")

namespace brelta::calendar {

using namespace designsystem;
using recording::AudioRecordingState;
namespace event = analytics::event;

namespace {

constexpr int kPlaceholderRows = 4;

// "Refresh" in the panel's header: a small pill with the refresh icon.
class RefreshButton : public KitButton
{
public:
    static constexpr int kIconSide = 12;
    static constexpr int kSpacing = 8;
    static constexpr QMargins kPadding{8, 4, 8, 4};

    explicit RefreshButton(QWidget *parent) : KitButton(parent)
    {
        setObjectName(QStringLiteral("refresh"));
        setAccessibleName(label());
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    static QString label() { return QStringLiteral("Refresh"); }
    static QFont font() { return Typography::bodyFont(BodySize::Tiny, BodyWeight::Bold); }

    // Padding, icon, gap and the text rounded up. For example, text 40.3 by 14.2 px gives
    // 8+12+8+41+8 = 77 wide and 4+max(12,15)+4 = 23 high.
    QSize sizeHint() const override
    {
        const QSizeF line = kit::lineSize(label(), font());
        return QSize(kPadding.left() + kIconSide + kSpacing + int(std::ceil(line.width())) + kPadding.right(),
                     kPadding.top() + std::max(kIconSide, int(std::ceil(line.height()))) + kPadding.bottom());
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Every layer is drawn at the opacity the button's current state calls for.
        painter.setOpacity(stateOpacity());
        const QRectF frame = rect();
        painter.fillPath(kit::roundedRect(frame, 1000), Colors::overlay10());
        const qreal ratio = devicePixelRatioF();
        // The icon's top is snapped to a device pixel. At height 23 and ratio 2, (23-12)/2*2 = 11
        // physical pixels, so 5.5 logical.
        const qreal iconY = std::round((frame.height() - kIconSide) / 2 * ratio) / ratio;
        painter.drawImage(QPointF(kPadding.left(), iconY),
                          Icons::image(IconName::Refresh, kIconSide, Colors::gray100(), ratio));
        const qreal textX = kPadding.left() + kIconSide + kSpacing;
        // The label takes the width left between the icon and the right padding, over the full
        // height.
        kit::drawLine(painter, QRectF(textX, 0, frame.width() - textX - kPadding.right(), frame.height()), label(),
                      font(), Colors::gray100());
        // The ring appears only for keyboard focus, not after a mouse click.
        if (hasKeyboardFocus())
            kit::drawFocusRing(painter, frame, 1000);
    }
};

BodyView *body(const QString &text, BodySize size, BodyWeight weight, const QColor &color, QWidget *parent)
{
    return new BodyView(text, size, weight, color, parent);
}

// A heading over a line of explanation, as the panel's top and its cards have.
QVBoxLayout *headingPair(const QString &heading, const QString &line, const QColor &lineColor, int spacing,
                         QWidget *parent)
{
    auto *pair = new QVBoxLayout;
    pair->setSpacing(spacing);
    pair->addWidget(body(heading, BodySize::Medium, BodyWeight::Bold, Colors::gray100(), parent));
    pair->addWidget(body(line, BodySize::Small, BodyWeight::Regular, lineColor, parent));
    return pair;
}

// Runs apart from the panel, which a refresh or the shell may destroy while the recording starts.
QCoro::Task<> joinAndRecord(CalendarWidgetServices services, CalendarEvent meeting)
{
    // Guarded, because the recorder may be gone by the time the start coroutine resumes.
    QPointer<MeetingRecorder> recorder(services.recorder);
    // The popover closes first, so the user lands in the meeting's page or app.
    services.shell->closeMainPopover();
    if (meeting.eventUrl) {
        if (platform::format::isOpenableWebLink(*meeting.eventUrl))
            services.shell->openUrl(*meeting.eventUrl);
        else
            qCInfo(lcCalendarWidgetView) << "the meeting link is not an http(s) address; it is not opened";
    }
    // A recording already under way is left alone, although the meeting link has still been
    // opened.
    if (!recorder || recorder->state() != AudioRecordingState::Stopped)
        co_return;
    try {
        QCoro::Task<> start = recorder->startPracticeRecording();
        co_await std::move(start);
    } catch (const std::exception &error) {
        qCWarning(lcCalendarWidgetView) << "the recording of a meeting could not start:" << error.what();
        if (services.errorTracker)
            services.errorTracker->captureError(error);
        // The user has gone to the meeting believing it is recorded: say that it is not.
        services.shell->showModalAlert(QStringLiteral("Unable to start recording. Please try again"), QString());
        co_return;
    }
    services.shell->showRecorderPanel();
    services.shell->showRecordingStartedPopover();
    // Checked again, because the recorder can be destroyed while the start is awaited.
    if (recorder)
        recorder->setHasDisplayedRecordingPopover(true);
}

} // namespace

// The layout keeps the heading at index 0 and a stretch after it, and render() inserts each body
// between them.
CalendarWidgetView::CalendarWidgetView(CalendarWidgetServices services, QWidget *parent)
    : QWidget(parent)
    , m_services(services)
    , m_clockCheck(services.clock->createTimer())
    , m_layout(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("meetingsPanel"));
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(8);
    m_layout->addLayout(headingPair(QStringLiteral("Today"),
                                    QStringLiteral("Get tailored coaching for your upcoming meetings."),
                                    Colors::gray100(), 2, this));
    m_layout->addStretch();

    connect(m_services.manager, &GoogleCalendarManager::syncedChanged, this, &CalendarWidgetView::syncedChanged);
    // The reason is kept so that the connect card shows it in place of its usual line until the
    // calendar is connected again.
    connect(m_services.manager, &GoogleCalendarManager::calendarLost, this, [this](const QString &reason) {
        m_lostReason = reason;
        render();
    });
    // A change in recording state can change each row's action, so the rows are refreshed.
    connect(m_services.recorder, &MeetingRecorder::stateChanged, this, &CalendarWidgetView::updateRows);
    connect(m_clockCheck.get(), &platform::Timer::timeout, this, &CalendarWidgetView::updateRows);
    render();
}

CalendarWidgetView::~CalendarWidgetView() = default;

void CalendarWidgetView::setFrame(WidgetContainerView *frame)
{
    m_frame = frame;
    updateHeader();
}

// The checks run in order, so disconnection wins over everything: a sign-out during a refresh
// shows the connect card and not the placeholders.
CalendarWidgetView::State CalendarWidgetView::state() const
{
    if (!m_services.manager->isSynced())
        return State::NotConnected;
    if (m_loading)
        return State::Loading;
    if (m_failed)
        return State::Failed;
    return m_events.isEmpty() ? State::Empty : State::List;
}

QList<EventView *> CalendarWidgetView::rows() const
{
    return m_rows;
}

EventView *CalendarWidgetView::row(const QString &key) const
{
    // A linear search over the built rows, returning the first row whose event has this key, or
    // nullptr when none has it.
    for (EventView *candidate : m_rows) {
        if (EventView::key(candidate->event()) == key)
            return candidate;
    }
    return nullptr;
}

void CalendarWidgetView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A screen-shown event is sent on every showing, but only when analytics has been set.
    if (m_services.analytics) {
        event::ScreenShown shown;
        shown.screenName = event::ScreenName::CalendarView;
        m_services.analytics->send(shown);
    }
    // The rows' times tick only while the panel is visible; hideEvent stops the timer.
    m_clockCheck->start(kClockCheckInterval, platform::Timer::Mode::Repeating);
    if (m_services.manager->isSynced())
        refresh();
}

void CalendarWidgetView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_clockCheck->stop();
}

void CalendarWidgetView::syncedChanged(bool synced)
{
    updateHeader();
    if (synced)
        m_lostReason.clear();
    // Connected while shown (from the card, say): read the list at once. Hidden, the next showing reads it.
    if (synced && isVisible())
        refresh();
    else
        render();
}

void CalendarWidgetView::refresh()
{
    m_loading = true;
    m_failed = false;
    render();
    // The placeholders are already shown when the read starts, and the incremented generation
    // marks this read as the newest.
    runRefresh(++m_generation);
}

QCoro::Task<> CalendarWidgetView::runRefresh(quint64 generation)
{
    // The panel may be destroyed while the sync is awaited, so it is reached through this guard
    // afterwards.
    QPointer<CalendarWidgetView> self(this);
    // The tracker is copied before the await so that it can still be used after the panel is gone.
    platform::ErrorTracker *errorTracker = m_services.errorTracker;
    // Empty means the read failed, which differs from an empty list of meetings.
    std::optional<QList<CalendarEvent>> read;
    try {
        QCoro::Task<QList<CalendarEvent>> syncing = m_services.manager->sync(true);
        read = co_await std::move(syncing);
    } catch (const std::exception &error) {
        qCWarning(lcCalendarWidgetView) << "today's meetings could not be read:" << error.what();
        if (errorTracker)
            errorTracker->captureError(error);
    }
    // A later refresh owns the panel now; its answer is the one to show.
    if (!self || self->m_generation != generation)
        co_return;
    self->m_loading = false;
    // A failure keeps the previous events but shows the failure banner; its retry calls refresh().
    if (read)
        self->m_events = *read;
    else
        self->m_failed = true;
    self->render();
}

void CalendarWidgetView::render()
{
    const State shown = state();
    // The rows are cleared before the body is deleted, because they are its children and would be
    // left dangling.
    m_rows.clear();
    // On the first render the body is null, and deleting it does nothing.
    delete m_body;
    switch (shown) {
    case State::NotConnected:
        m_body = buildConnectCard();
        break;
    case State::Loading:
        m_body = buildPlaceholders();
        break;
    case State::Failed:
        m_body = buildFailure();
        break;
    case State::Empty:
        m_body = buildEmptyCard();
        break;
    case State::List:
        m_body = buildList();
        break;
    }
    // Between the heading and the closing stretch; the lists take all the room, the cards what they need.
    m_layout->insertWidget(1, m_body, shown == State::List || shown == State::Loading ? 1 : 0);
    // Newly built rows get the current time and recording state at once, without waiting for the
    // clock check.
    updateRows();
}

void CalendarWidgetView::updateRows()
{
    // The user travelled (or changed the zone) while the list was up: its times are redrawn in the new zone.
    if (!m_rows.isEmpty() && QTimeZone::systemTimeZoneId() != m_listedZone) {
        // Rebuilding records the new zone and calls updateRows itself, so returning here avoids a
        // second pass. Outside the list state there are no rows, so this branch is not taken.
        render();
        return;
    }
    const QDateTime now = m_services.clock->now();
    const AudioRecordingState recording = m_services.recorder->state();
    for (EventView *eventRow : std::as_const(m_rows))
        eventRow->refresh(now, recording);
}

void CalendarWidgetView::updateHeader()
{
    if (!m_frame)
        return;
    // While disconnected the header holds no button.
    if (!m_services.manager->isSynced()) {
        m_frame->setHeaderRight(nullptr);
        return;
    }
    // The button is built only when none is held, so repeated sync changes do not stack buttons.
    if (m_refreshButton)
        return;
    auto *button = new RefreshButton(m_frame);
    connect(button, &KitButton::clicked, this, &CalendarWidgetView::refresh);
    m_refreshButton = button;
    m_frame->setHeaderRight(button);
}

QWidget *CalendarWidgetView::scrolling(QWidget *content)
{
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("meetingsScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The content stretches to the viewport's width, and with both bars off it scrolls only by
    // wheel or touch.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);
    // The popover's background shows through; setWidget() turns the content's filling on.
    scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    return scroll;
}

QWidget *CalendarWidgetView::buildList()
{
    auto *list = new QWidget;
    auto *column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 4);
    column->setSpacing(8);
    // The zone the times are drawn in is recorded so that updateRows can notice a later zone
    // change.
    m_listedZone = QTimeZone::systemTimeZoneId();
    const QTimeZone zone(m_listedZone);
    for (const CalendarEvent &meeting : std::as_const(m_events)) {
        // Each row takes its nudge state from the manager when it is built; toggles update it
        // afterwards.
        auto *eventRow = new EventView(meeting, m_services.manager->hasNudge(meeting), locale(), zone, list);
        eventRow->setObjectName(EventView::key(meeting));
        // The row pointer stays valid for the lambda, because the row and its connection both end
        // with the list.
        connect(eventRow, &EventView::toggleRequested, this, [this, eventRow] { toggleNudge(eventRow); });
        // The meeting is captured by value, so the action works on the row's own copy of the
        // event.
        connect(eventRow, &EventView::actionRequested, this, [this, meeting] { startMeeting(meeting); });
        column->addWidget(eventRow);
        m_rows.append(eventRow);
    }
    column->addStretch();
    return scrolling(list);
}

QWidget *CalendarWidgetView::buildPlaceholders()
{
    auto *list = new QWidget;
    list->setObjectName(QStringLiteral("placeholders"));
    auto *column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 4);
    column->setSpacing(8);
    for (int index = 0; index < kPlaceholderRows; ++index)
        column->addWidget(new SkeletonEventView(list));
    column->addStretch();
    return scrolling(list);
}

QWidget *CalendarWidgetView::buildEmptyCard()
{
    auto *card = new Surface(Colors::overlay10(), 8, this);
    card->setObjectName(QStringLiteral("emptyCard"));
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(16, 16, 16, 16);
    column->addLayout(headingPair(QStringLiteral("No upcoming meetings for today."),
                                  QStringLiteral("When you have meetings planned, they'll appear here."),
                                  Colors::gray100(), 4, card));
    return card;
}

QWidget *CalendarWidgetView::buildConnectCard()
{
    auto *card = new Surface(Colors::overlay10(), 8, this);
    card->setObjectName(QStringLiteral("connectCard"));
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(16);
    column->addLayout(headingPair(QStringLiteral("Connect Google Calendar"),
                                  m_lostReason.isEmpty() ? QStringLiteral(
                                      "Connect Google Calendar in order to get notified about upcoming meetings.")
                                                         : m_lostReason,
                                  Colors::gray400(), 2, card));
    auto *connectButton =
        new BrandButton(QStringLiteral("Connect Google Calendar"), IconName::GoogleCalendar, BrandButton::Type::Primary,
                        BrandButton::Shape::Pill, BrandButton::Size::Small, card);
    connectButton->setObjectName(QStringLiteral("connect"));
    connectButton->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    connect(connectButton, &BrandButton::clicked, this, &CalendarWidgetView::connectCalendar);
    column->addWidget(connectButton, 0, Qt::AlignLeft);
    return card;
}

QWidget *CalendarWidgetView::buildFailure()
{
    // The banner's retry runs a fresh refresh, which shows the placeholders again.
    auto *banner = new ErrorBanner(
        QStringLiteral("Sorry something went wrong"), [this] { refresh(); }, this);
    banner->setObjectName(QStringLiteral("failure"));
    return banner;
}

void CalendarWidgetView::connectCalendar()
{
    // The click is sent before the sign-in starts, whatever its outcome.
    analytics::sendClick(m_services.analytics, event::ScreenName::CalendarView,
                         event::ComponentName::ConnectGoogleCalendarButton);
    m_services.manager->connectCalendar();
}

void CalendarWidgetView::toggleNudge(EventView *eventRow)
{
    const bool on = m_services.manager->toggleReminder(eventRow->event());
    // The switch shows what the calendar did, also when a tip still on its way made it differ.
    eventRow->setNudgeOn(on);
    // The analytics value follows the result of the toggle, not the request.
    analytics::sendClick(m_services.analytics, event::ScreenName::CalendarView,
                         event::ComponentName::CalendarEventReminderToggle,
                         on ? QStringLiteral("On") : QStringLiteral("Off"));
}

void CalendarWidgetView::startMeeting(const CalendarEvent &meeting)
{
    const std::optional<QString> title = EventView::actionTitle(meeting, m_services.recorder->state());
    // When the current recording state offers no action for this meeting, the click does nothing
    // and sends no event.
    if (!title)
        return;
    analytics::sendClick(m_services.analytics, event::ScreenName::CalendarView,
                         event::ComponentName::StartRecordingButton, *title);
    // The coroutine gets copies of the services and the meeting, so it does not depend on the
    // panel staying alive.
    joinAndRecord(m_services, meeting);
}

} // namespace brelta::calendar
