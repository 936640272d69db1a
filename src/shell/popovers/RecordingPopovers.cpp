/*
 * Builds the contents of the recording popovers on PopoverSurface's column: a recording-started
 * notice, a recording-ended notice, a time-left reminder with an Extend button, and a
 * post-onboarding hint. Shared helpers make an icon-and-text row, a gray body text and a rounded
 * overlay box, and centreVertically pads each column with stretches once it is filled. The started
 * and reminder contents follow an optional RecordingSession: they refresh on its signals and read
 * its values, and Extend writes a longer maximum back to it. Closing is always left to callbacks
 * the owner passes in.
 */
#include "shell/popovers/RecordingPopovers.h"

#include "designsystem/components/Banners.h"
#include "designsystem/components/BrandButton.h"
#include "designsystem/foundation/Colors.h"
#include "designsystem/foundation/IconView.h"
#include "designsystem/foundation/TextView.h"
#include "platform/Clock.h"
#include "platform/SettingsStore.h"
#include "platform/StoredSettings.h"
#include "shell/RecordingSession.h"

#include <QBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace brelta::shell {

namespace {

using designsystem::BodySize;
using designsystem::BodyView;
using designsystem::BodyWeight;
using designsystem::BrandButton;
using designsystem::Colors;
using designsystem::IconName;
using designsystem::IconSize;
using designsystem::IconView;

// A rounded Overlay20 box behind a notice inside a popover.
class NoticeBox : public QWidget
{
public:
    explicit NoticeBox(QWidget *parent = nullptr) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // An 8-pixel radius, smaller than the surface's 12, so the box sits visibly inside the
        // popover's corners.
        path.addRoundedRect(QRectF(rect()), 8, 8);
        painter.fillPath(path, Colors::overlay20());
    }
};

QHBoxLayout *iconRow(IconName icon, QWidget *text, int spacing)
{
    auto *row = new QHBoxLayout;
    row->setSpacing(spacing);
    // The icon gets stretch 0 and keeps its natural width; the text gets stretch 1 and takes the
    // rest of the row.
    row->addWidget(new IconView(icon, IconSize::Small), 0, Qt::AlignVCenter);
    row->addWidget(text, 1, Qt::AlignVCenter);
    return row;
}

BodyView *body(const QString &text, BodySize size, BodyWeight weight = BodyWeight::Regular)
{
    // Made without a parent; adding it to a layout that is installed on a widget reparents it to
    // that widget.
    return new BodyView(text, size, weight, Colors::gray100());
}

QVBoxLayout *column(QWidget *surface)
{
    // Valid only for PopoverSurface widgets, whose constructor installs a QVBoxLayout as their
    // layout.
    return static_cast<QVBoxLayout *>(surface->layout());
}

// Popovers are framed larger than a short content needs; equal room above and below keeps it centred.
void centreVertically(QVBoxLayout *stack)
{
    // The stretch at index 0 goes before everything already added and the other after it, so this
    // must run after a column's last item is added.
    stack->insertStretch(0);
    stack->addStretch();
}

} // namespace

// Recording started ---------------------------------------------------------------------------------

RecordingStartedRoot::RecordingStartedRoot(platform::SettingsStore *settings, std::function<void()> goToSettings,
                                           QWidget *parent, RecordingSession *session)
    : PopoverSurface(parent)
    , m_settings(settings)
    , m_session(session)
    , m_warning(new NoticeBox(this))
    , m_otherSideHeard(new designsystem::ErrorBanner(RecordingSession::kOtherSideHeardText, {}, this))
{
    QVBoxLayout *stack = column(this);
    stack->setSpacing(16);
    stack->addLayout(iconRow(IconName::Mic, body(QStringLiteral("Brelta is currently on"), BodySize::Medium), 8));

    m_warning->setObjectName(QStringLiteral("headsetWarning"));
    auto *warning = new QVBoxLayout(m_warning);
    warning->setContentsMargins(16, 8, 16, 8);
    warning->setSpacing(8);
    warning->addLayout(
        iconRow(IconName::Warning,
                body(QStringLiteral("Everyone in the conversation will be recorded if you're not using a headset"),
                     BodySize::Small),
                16));
    auto *button = new BrandButton(QStringLiteral("Go to settings"), std::nullopt, BrandButton::Type::Secondary,
                                   BrandButton::Shape::Pill, BrandButton::Size::Small, m_warning);
    button->setObjectName(QStringLiteral("goToSettingsButton"));
    warning->addWidget(button, 0, Qt::AlignLeading);
    // The callback is moved into the lambda; an empty function makes the button do nothing.
    connect(button, &QAbstractButton::clicked, this, [goToSettings = std::move(goToSettings)] {
        if (goToSettings)
            goToSettings();
    });
    stack->addWidget(m_warning);
    m_otherSideHeard->setObjectName(QStringLiteral("otherSideHeardBanner"));
    stack->addWidget(m_otherSideHeard);
    // Without a session the banner is never shown, since refresh() then reads otherSideHeard as
    // false.
    if (session)
        connect(session, &RecordingSession::otherSideHeardChanged, this, &RecordingStartedRoot::refresh);
    centreVertically(stack);
    // Sets the first visibility of the warning and banner from the current setting and session.
    refresh();
}

bool RecordingStartedRoot::isWarningShown() const
{
    return !m_warning->isHidden();
}

bool RecordingStartedRoot::isOtherSideHeardShown() const
{
    return !m_otherSideHeard->isHidden();
}

void RecordingStartedRoot::refresh()
{
    // The headset warning is shown only while the kUseWebViewRecorderNewest setting reads false.
    m_warning->setVisible(!m_settings->value(platform::settings::kUseWebViewRecorderNewest));
    const bool otherSideHeard = m_session && m_session->otherSideHeard();
    // contentChanged is emitted only when this call actually changes the banner's visibility, so
    // repeated refreshes stay silent.
    if (otherSideHeard == isOtherSideHeardShown())
        return;
    m_otherSideHeard->setVisible(otherSideHeard);
    emit contentChanged();
}

void RecordingStartedRoot::showEvent(QShowEvent *event)
{
    // The privacy switch may have changed in the settings since the last show.
    refresh();
    PopoverSurface::showEvent(event);
}

// Recording ended -----------------------------------------------------------------------------------

RecordingEndedRoot::RecordingEndedRoot(QWidget *parent)
    : PopoverSurface(parent)
    , m_stoppedEarly(body(kStoppedEarlyText, BodySize::Small))
{
    QVBoxLayout *stack = column(this);
    // The ended notice uses 16/12 margins instead of the base 16 on every side.
    stack->setContentsMargins(16, 12, 16, 12);
    stack->addLayout(
        iconRow(IconName::Check, body(QStringLiteral("Session finished"), BodySize::Medium, BodyWeight::Bold), 6));
    m_stoppedEarly->setObjectName(QStringLiteral("stoppedEarly"));
    // Hidden until setStoppedEarly(true) is called.
    m_stoppedEarly->hide();
    stack->addWidget(m_stoppedEarly);
    stack->addWidget(body(QStringLiteral("Your feedback will be with you soon!"), BodySize::Small));
    centreVertically(stack);
}

void RecordingEndedRoot::setStoppedEarly(bool stoppedEarly)
{
    m_stoppedEarly->setVisible(stoppedEarly);
}

bool RecordingEndedRoot::isStoppedEarlyShown() const
{
    return !m_stoppedEarly->isHidden();
}

// Recording reminder --------------------------------------------------------------------------------

int RecordingReminderRoot::minutesLeft(double maxRecordingSeconds, qint64 recordedSeconds)
{
    // Whole minutes of the maximum minus whole minutes recorded: a 3600 s maximum with 3420 s
    // recorded gives 60 - 57 = 3; 3540 s gives 1, and 3700 s gives -1, both reported as 1, so the
    // result is never below 1.
    const qint64 left = qint64(std::floor(maxRecordingSeconds / 60)) - recordedSeconds / 60;
    return left < 2 ? 1 : int(left);
}

QString RecordingReminderRoot::minutesLeftText(int minutes)
{
    // Gives "1 minute left" for one and "5 minutes left" for five; any other count also takes the
    // plural.
    return QStringLiteral("%1 minute%2 left").arg(minutes).arg(minutes == 1 ? QString() : QStringLiteral("s"));
}

RecordingReminderRoot::RecordingReminderRoot(RecordingSession *session, std::function<void()> close, QWidget *parent)
    : PopoverSurface(parent)
    , m_session(session)
    , m_close(std::move(close))
    , m_extendRow(new NoticeBox(this))
    , m_minutes(body(QString(), BodySize::Medium))
{
    QVBoxLayout *stack = column(this);
    stack->setContentsMargins(12, 12, 12, 12);
    stack->setSpacing(12);
    stack->addLayout(iconRow(IconName::Mic, body(QStringLiteral("Brelta is currently on"), BodySize::Medium), 8));

    m_extendRow->setObjectName(QStringLiteral("extendRow"));
    m_minutes->setObjectName(QStringLiteral("minutesLeft"));
    auto *row = new QHBoxLayout(m_extendRow);
    row->setContentsMargins(12, 6, 8, 6);
    // The row's stretch of 1 pushes the Extend button to the trailing edge.
    row->addLayout(iconRow(IconName::Warning, m_minutes, 6), 1);
    auto *extend = new BrandButton(QStringLiteral("Extend"), std::nullopt, BrandButton::Type::Primary,
                                   BrandButton::Shape::Smooth, BrandButton::Size::Tiny, m_extendRow);
    extend->setObjectName(QStringLiteral("extendButton"));
    row->addWidget(extend, 0, Qt::AlignVCenter);
    connect(extend, &QAbstractButton::clicked, this, &RecordingReminderRoot::extend);
    stack->addWidget(m_extendRow);
    centreVertically(stack);

    // Each duration change recomputes the text, so the reminder counts down while it is open.
    if (m_session)
        connect(m_session, &RecordingSession::durationChanged, this, &RecordingReminderRoot::refresh);
    refresh();
}

bool RecordingReminderRoot::isExtendRowShown() const
{
    return !m_extendRow->isHidden();
}

QString RecordingReminderRoot::minutesText() const
{
    return m_minutes->text();
}

void RecordingReminderRoot::refresh()
{
    // Without a session the extend row is hidden and the minutes text stays empty.
    if (!m_session) {
        m_extendRow->hide();
        return;
    }
    const int minutes = minutesLeft(m_session->maxRecordingDuration(), m_session->recordingDuration());
    m_minutes->setText(minutesLeftText(minutes));
    // The row, and with it Extend, appears only once the minutes left fall to kExtendRowMinutes or
    // fewer.
    m_extendRow->setVisible(minutes <= kExtendRowMinutes);
}

void RecordingReminderRoot::extend()
{
    // The popover closes first, even when there is no session to extend.
    if (m_close)
        m_close();
    if (!m_session)
        return;
    // The new maximum is set before the session is asked to schedule its automatic stop again, so
    // that scheduling reads the extended limit.
    m_session->setMaxRecordingDuration(m_session->maxRecordingDuration() + kExtensionSeconds);
    m_session->scheduleAutomaticStop();
}

// Post-onboarding hint ------------------------------------------------------------------------------

PostOnboardingRoot::PostOnboardingRoot(platform::Clock *clock, std::function<void()> close, QWidget *parent)
    : PopoverSurface(parent)
    , m_close(std::move(close))
    , m_timer(clock->createTimer())
{
    // Plain white text here, unlike the gray body text the other contents use.
    auto *text =
        new BodyView(QStringLiteral("Click here to record anytime"), BodySize::Small, BodyWeight::Regular, Qt::white);
    column(this)->setContentsMargins(12, 8, 12, 8);
    column(this)->addWidget(text, 0, Qt::AlignCenter);
    setCursor(Qt::PointingHandCursor);
    // When the timer fires the hint closes through the owner's callback, as a click does.
    connect(m_timer.get(), &platform::Timer::timeout, this, [this] {
        if (m_close)
            m_close();
    });
}

PostOnboardingRoot::~PostOnboardingRoot() = default;

void PostOnboardingRoot::showEvent(QShowEvent *event)
{
    // Each show restarts the single-shot timer, so the hint closes kShownFor after its latest
    // show.
    m_timer->start(kShownFor, platform::Timer::Mode::SingleShot);
    PopoverSurface::showEvent(event);
}

void PostOnboardingRoot::mouseReleaseEvent(QMouseEvent *event)
{
    // As in AlertRoot, only a left-button release inside the hint closes it, and only when a close
    // callback was given.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_close)
        m_close();
    PopoverSurface::mouseReleaseEvent(event);
}

} // namespace brelta::shell
