/*
 * Builds the card that asks the user to connect a calendar: a column of heading, body and two pill
 * buttons between stretches, with a close icon laid over the top trailing corner outside that
 * column. Each control leads to one action, and every action works through the services: connect
 * asks the calendar manager to connect, decline records the refusal with the manager and closes
 * the popover, close only closes it. A connection to the manager's syncedChanged closes the
 * popover once the calendar is synced, so the connect action can leave the card open and wait. The
 * close button is placed again on every resize.
 */
#include "calendar/reminder/CalendarIntegrationReminderView.h"

#include "analytics/AnalyticsManager.h"
#include "analytics/Event.h"
#include "calendar/GoogleCalendarManager.h"
#include "calendar/reminder/ReminderPopover.h"
#include "designsystem/components/BrandButton.h"
#include "designsystem/foundation/Colors.h"
#include "designsystem/foundation/Gradients.h"
#include "designsystem/foundation/IconView.h"
#include "designsystem/foundation/TextView.h"
#include "designsystem/layout/FlexibleView.h"

#include <QLoggingCategory>
#include <QPainter>
#include <QStyle>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcReminderView, "brelta.calendar.CalendarIntegrationReminderView")

namespace brelta::calendar {

using namespace designsystem;

namespace {

// The close icon sits 8 points in from the top trailing corner; its round hit area is centred on it.
constexpr int kCloseInset = 8;

// The Maximum horizontal policy keeps each pill at its content width, so the flexible row wraps
// the pills instead of stretching them.
BrandButton *pillButton(const QString &title, std::optional<IconName> icon, BrandButton::Type type, QWidget *parent)
{
    auto *button = new BrandButton(title, icon, type, BrandButton::Shape::Pill, BrandButton::Size::Small, parent);
    button->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    return button;
}

} // namespace

CalendarIntegrationReminderView::CalendarIntegrationReminderView(ReminderCardServices services, QWidget *parent)
    : QWidget(parent)
    , m_services(services)
{
    // The stretches before the heading and after the button row share the spare height, which
    // keeps the content vertically centred inside the padding.
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    column->setSpacing(0);
    column->addStretch();
    column->addWidget(new HeadingView(kHeading, HeadingSize::H3, Colors::gray100(), this));
    column->addSpacing(4);
    column->addWidget(new BodyView(kBody, BodySize::Small, BodyWeight::Regular, Colors::gray100(), this));
    column->addSpacing(24);

    // The two pills are wider together than the popover leaves inside its padding: the second one goes
    // onto a row of its own rather than past the edge.
    auto *row = new FlexibleView(8, Qt::AlignLeading);
    BrandButton *connectButton = pillButton(kConnectTitle, IconName::GoogleCalendar, BrandButton::Type::Primary, this);
    connectButton->setObjectName(QStringLiteral("connectGoogleCalendar"));
    connect(connectButton, &BrandButton::clicked, this, &CalendarIntegrationReminderView::connectCalendar);
    row->addWidget(connectButton);
    BrandButton *declineButton = pillButton(kDeclineTitle, std::nullopt, BrandButton::Type::Secondary, this);
    declineButton->setObjectName(QStringLiteral("dontRemindMe"));
    connect(declineButton, &BrandButton::clicked, this, &CalendarIntegrationReminderView::decline);
    row->addWidget(declineButton);
    column->addLayout(row);
    column->addStretch();

    // Over the column, in the top trailing corner; not part of its layout.
    m_close = new IconButton(IconName::Close, IconButton::Size::Medium, Qt::transparent, this);
    m_close->setObjectName(QStringLiteral("close"));
    m_close->setAccessibleName(QStringLiteral("Close"));
    connect(m_close, &IconButton::clicked, this, &CalendarIntegrationReminderView::dismiss);
    placeCloseButton();

    // Only a change to synced closes the card; a change to not synced leaves it up. This is the
    // path that closes the card after connectCalendar starts a connection, and it needs a non-null
    // manager.
    connect(m_services.manager, &GoogleCalendarManager::syncedChanged, this, [this](bool synced) {
        if (synced)
            m_services.popover->closeReminder();
    });
}

void CalendarIntegrationReminderView::connectCalendar()
{
    // The click is reported before the check, so a press counts even when nothing else happens. A
    // calendar that is already synced sends no further syncedChanged, so that case closes the card
    // directly.
    analytics::sendClick(m_services.analytics, analytics::event::ScreenName::GoogleCalendarIntegrationReminderPopover,
                         analytics::event::ComponentName::ConnectGoogleCalendarButton);
    if (m_services.manager->isSynced()) {
        m_services.popover->closeReminder();
        return;
    }
    // The card stays: it closes itself once the connection is made.
    m_services.manager->connectCalendar();
}

void CalendarIntegrationReminderView::decline()
{
    qCInfo(lcReminderView) << "the user asked not to be reminded to connect a calendar";
    // The refusal goes to the manager before the popover is asked to close.
    m_services.manager->declineIntegrationReminder();
    m_services.popover->closeReminder();
}

void CalendarIntegrationReminderView::dismiss()
{
    m_services.popover->closeReminder();
}

void CalendarIntegrationReminderView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The gradient is built from the current rect and layout direction on every paint, so it
    // follows resizes and right-to-left layouts.
    painter.fillRect(rect(), Gradients::background(QRectF(rect()), layoutDirection()));
}

void CalendarIntegrationReminderView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A change of width moves the trailing corner, so the close button has to be placed again.
    placeCloseButton();
}

void CalendarIntegrationReminderView::placeCloseButton()
{
    // With card width W and icon side s, the icon centre is (W - 8 - s/2, 8 + s/2). The button's
    // own width is used as the side of a square centred there, so a hit area larger than the icon
    // reaches equally past it on every side. visualRect mirrors the square to the left corner in
    // right-to-left layouts, and raise keeps it above the column's widgets.
    const int iconSide = int(IconSize::Small);
    const int side = m_close->width();
    const QPoint iconCentre(width() - kCloseInset - iconSide / 2, kCloseInset + iconSide / 2);
    QRect area(QPoint(0, 0), QSize(side, side));
    area.moveCenter(iconCentre);
    m_close->setGeometry(QStyle::visualRect(layoutDirection(), rect(), area));
    m_close->raise();
}

} // namespace brelta::calendar
