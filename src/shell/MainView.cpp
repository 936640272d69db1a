/*
 * Builds the main popover's content for a signed-in user: a painted background, a glow behind the
 * header, and four panels stacked in one widget with only the current mode's panel visible. The
 * view model holds the current mode. Its currentModeChanged signal drives showPanel, which sets
 * visibility, places the panels and can fade the new one in. The recording panel is built here
 * from the header and the recorder. The other three slots in m_panels start null and are filled
 * later through setPanelContent, which replaces any earlier panel. When a calendar sync state is
 * given, its changes show or hide the dot on the meetings button.
 */
#include "shell/MainView.h"

#include "designsystem/components/BrandMenu.h"
#include "designsystem/components/HighlightBlurView.h"
#include "designsystem/components/WidgetContainerView.h"
#include "designsystem/foundation/Colors.h"
#include "designsystem/foundation/IconView.h"
#include "screens/frames/ScreenImage.h"
#include "shell/CalendarSyncState.h"
#include "shell/RecorderView.h"
#include "shell/popovers/PopoverSurface.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLoggingCategory>
#include <QPainter>
#include <QPropertyAnimation>
#include <QUrlQuery>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcMainView, "brelta.shell.MainView")

namespace brelta::shell {

namespace {

using designsystem::Colors;
using designsystem::IconButton;
using designsystem::IconName;

// Pixel metrics for the layout: the padding around the recording panel's column, the gap between
// the header and the recorder, the gap between header buttons, and the logo's width.
constexpr int kPanelPadding = 16;
constexpr int kPanelSpacing = 24;
constexpr int kHeaderSpacing = 4;
constexpr int kLogoWidth = 56;
// The glow starts kGlowOffsetX to the left of the view's edge, so the part outside the view is
// clipped by its parent. It is drawn through an opacity effect at kGlowOpacity.
constexpr QSize kGlowSize{250, 95};
constexpr int kGlowOffsetX = -40;
constexpr qreal kGlowOpacity = 0.75;
constexpr int kDotSide = 10;
constexpr QPoint kDotOffset{-2, 4};
// The secondary panels' fixed size, taken from the container component's own constants, so
// placePanels centres a frame of exactly that size.
constexpr QSize kSecondaryPanelSize{designsystem::WidgetContainerView::panelWidth,
                                    designsystem::WidgetContainerView::panelHeight};

// The logo, stretched to its width with its aspect ratio kept.
// A Negative dot that lets every click through to the button under it.
class Dot : public QWidget
{
public:
    explicit Dot(QWidget *parent) : QWidget(parent)
    {
        setFixedSize(kDotSide, kDotSide);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    // Fills the whole square with an antialiased circle in the negative colour and draws no
    // outline.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Colors::negative());
        painter.drawEllipse(QRectF(rect()));
    }
};

// Maps a mode to its slot in m_panels. This relies on the enum's declaration order, Recording 0
// through Calendar 3, matching the array's four entries.
std::size_t index(MainViewMode mode)
{
    return static_cast<std::size_t>(mode);
}

// Object names given to the panels so they can be looked up by name. A value outside the four
// cases gives an empty name.
QString panelName(MainViewMode mode)
{
    switch (mode) {
    case MainViewMode::Recording:
        return QStringLiteral("recordingPanel");
    case MainViewMode::Settings:
        return QStringLiteral("settingsPanel");
    case MainViewMode::Notifications:
        return QStringLiteral("notificationsPanel");
    case MainViewMode::Calendar:
        return QStringLiteral("calendarPanel");
    }
    return {};
}

} // namespace

// Returns an empty, invalid URL when the base fails strict parsing, has no host, or is neither
// http nor https. openInsights takes that to mean there is nothing to open.
QUrl MainView::insightsUrl(const QString &webApplicationBase, const QString &username)
{
    QUrl url(webApplicationBase, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()
        || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")))
        return {};
    url.setPath(url.path() + QStringLiteral("/coach/sessions"));
    // The sessions path is appended to any path the base already has, so a base path /app becomes
    // /app/coach/sessions.
    if (!username.isEmpty()) {
        // Encoded as a query value: "+" would read as a space and "&" would start another field.
        const QByteArray value = QUrl::toPercentEncoding(username);
        // Every reserved character is escaped, so a name a+b&c becomes account=a%2Bb%26c.
        url.setQuery(QStringLiteral("account=") + QString::fromLatin1(value), QUrl::StrictMode);
    }
    return url;
}

// The glow is created before any panel, so the panels, as later children, stack above it. The
// first showPanel call is unanimated. If the view model already points at a panel that is not
// mounted, it falls back to the recording panel.
MainView::MainView(MainViewViewModel *viewModel, RecorderView *recorder, MainViewActions actions,
                   CalendarSyncState *calendar, QWidget *parent)
    : QWidget(parent)
    , m_viewModel(viewModel)
    , m_actions(std::move(actions))
    , m_calendar(calendar)
    , m_glow(new designsystem::HighlightBlurView(kGlowSize.width(), kGlowSize.height(), this))
{
    setObjectName(QStringLiteral("mainView"));
    m_glow->setGeometry(QRect(QPoint(kGlowOffsetX, 0), kGlowSize));
    // glowLayer() may return null, and the glow then keeps full opacity.
    if (QWidget *layer = m_glow->glowLayer()) {
        auto *opacity = new QGraphicsOpacityEffect(layer);
        opacity->setOpacity(kGlowOpacity);
        layer->setGraphicsEffect(opacity);
    }

    // The other three panels are mounted by their subsystems' wiring (setPanelContent).
    m_panels[index(MainViewMode::Recording)] = buildRecordingPanel(recorder);

    // Every mode change reaches showPanel with its animated flag, whether it comes from the header
    // buttons, a back button or a link.
    connect(m_viewModel, &MainViewViewModel::currentModeChanged, this, &MainView::showPanel);
    if (m_calendar)
        connect(m_calendar, &CalendarSyncState::syncedChanged, this, &MainView::updateCalendarDot);
    // Sets the dot's first state; with no calendar the dot is shown.
    updateCalendarDot();
    showPanel(m_viewModel->currentMode(), false);
}

MainView::~MainView() = default;

QWidget *MainView::panel(MainViewMode mode) const
{
    return m_panels[index(mode)];
}

// Falls back the same way showPanel does, so callers get the widget that is actually visible.
QWidget *MainView::shownPanel() const
{
    QWidget *shown = panel(m_viewModel->currentMode());
    return shown ? shown : panel(MainViewMode::Recording);
}

QWidget *MainView::buildRecordingPanel(RecorderView *recorder)
{
    // The recording panel fills the whole view. Its column holds the header, then the recorder,
    // then a stretch that takes any leftover height. Both are reparented into the panel, so the
    // view owns the recorder through it.
    auto *panel = new QWidget(this);
    panel->setObjectName(panelName(MainViewMode::Recording));
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(kPanelPadding, kPanelPadding, kPanelPadding, kPanelPadding);
    column->setSpacing(kPanelSpacing);
    QWidget *header = buildHeader();
    header->setParent(panel);
    column->addWidget(header);
    recorder->setParent(panel);
    column->addWidget(recorder);
    column->addStretch();
    // The popover keeps its usual height until the recorder needs more (its banner shows).
    const auto followRecorder = [this, panel] {
        // Invalidating first makes the layout take the recorder's new size hint into account. The
        // height is measured at the recording popover's fixed width, and the view model resizes
        // only when that value changes.
        panel->layout()->invalidate();
        m_viewModel->setRecordingPanelHeight(
            panel->layout()->totalHeightForWidth(MainViewViewModel::popoverSize(MainViewMode::Recording).width()));
    };
    connect(recorder, &RecorderView::neededHeightChanged, this, followRecorder);
    // Run once now, so the view model knows the panel's needed height before the first switch to
    // recording.
    followRecorder();
    // The header lies above the recorder, so its open menu does too.
    header->raise();
    return panel;
}

QWidget *MainView::buildHeader()
{
    // Made without a parent; buildRecordingPanel reparents it into the recording panel.
    auto *header = new QWidget;
    header->setObjectName(QStringLiteral("mainHeader"));
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kHeaderSpacing);
    // The "logo" wordmark, as on the welcome page; the app icon is the tray's.
    auto *logo =
        new screens::ScreenImage(QStringLiteral("logo"), screens::ScreenImage::Scaling::Fit, kLogoWidth, header);
    logo->setObjectName(QStringLiteral("logo"));
    logo->setAccessibleName(QStringLiteral("Brelta"));
    row->addWidget(logo, 0, Qt::AlignVCenter);
    row->addStretch();

    // The meetings button carries the dot while the calendar is not synced.
    auto *calendarHolder = new QWidget(header);
    auto *calendar = new IconButton(IconName::Calendar, IconButton::Size::Medium, Colors::overlay10(), calendarHolder);
    calendar->setObjectName(QStringLiteral("calendarButton"));
    calendar->setAccessibleName(QStringLiteral("Meetings"));
    // The holder is exactly the button's size, so the dot is placed relative to the button's
    // top-right corner and the holder adds no width to the row.
    calendarHolder->setFixedSize(calendar->sizeHint());
    m_calendarDot = new Dot(calendarHolder);
    m_calendarDot->setObjectName(QStringLiteral("calendarDot"));
    // For example, a 32-wide holder puts the dot at x = 32 - 10 - 2 = 20, y = 4.
    m_calendarDot->move(calendarHolder->width() - kDotSide + kDotOffset.x(), kDotOffset.y());
    // Raised so it paints above the button's icon.
    m_calendarDot->raise();
    row->addWidget(calendarHolder, 0, Qt::AlignVCenter);

    auto *bell = new IconButton(IconName::Bell, IconButton::Size::Medium, Colors::overlay10(), header);
    bell->setObjectName(QStringLiteral("notificationsButton"));
    bell->setAccessibleName(QStringLiteral("Notifications"));
    row->addWidget(bell, 0, Qt::AlignVCenter);
    auto *settings = new IconButton(IconName::Settings, IconButton::Size::Medium, Colors::overlay10(), header);
    settings->setObjectName(QStringLiteral("settingsButton"));
    settings->setAccessibleName(QStringLiteral("Settings"));
    row->addWidget(settings, 0, Qt::AlignVCenter);

    // The sign-out and quit items run their actions only when they are set; an empty one does
    // nothing.
    m_menu = new designsystem::BrandMenuButton(header);
    m_menu->setObjectName(QStringLiteral("menuButton"));
    m_menu->addItem(QStringLiteral("Your Insights"), IconName::ExternalLink, [this] { openInsights(); });
    m_menu->addItem(QStringLiteral("Sign Out"), std::nullopt, [this] {
        if (m_actions.signOut)
            m_actions.signOut();
    });
    m_menu->addItem(QStringLiteral("Quit Brelta"), std::nullopt, [this] {
        if (m_actions.quit)
            m_actions.quit();
    });
    row->addWidget(m_menu, 0, Qt::AlignVCenter);

    // The lambdas capture the view model pointer, and the view is the connection context, so the
    // connections end when the view is destroyed. Each switch from a header button is animated.
    MainViewViewModel *vm = m_viewModel;
    connect(calendar, &QAbstractButton::clicked, this, [vm] { vm->switchMode(MainViewMode::Calendar, true); });
    connect(bell, &QAbstractButton::clicked, this, [vm] { vm->switchMode(MainViewMode::Notifications, true); });
    connect(settings, &QAbstractButton::clicked, this, [vm] { vm->switchMode(MainViewMode::Settings, true); });
    return header;
}

designsystem::WidgetContainerView *MainView::buildPanel(const QString &title, QWidget *content)
{
    // Each secondary panel's back button returns to the recording panel, animated.
    auto *panel = new designsystem::WidgetContainerView(title, content, this);
    MainViewViewModel *vm = m_viewModel;
    connect(panel, &designsystem::WidgetContainerView::backPressed, this,
            [vm] { vm->switchMode(MainViewMode::Recording, true); });
    return panel;
}

designsystem::WidgetContainerView *MainView::setPanelContent(MainViewMode mode, const QString &title, QWidget *content)
{
    // Only the constructor fills the recording slot; it is never replaced here.
    Q_ASSERT(mode != MainViewMode::Recording);
    QWidget *&slot = m_panels[index(mode)];
    // Deleting the old frame also deletes the content mounted with it. On the first mount the slot
    // is null.
    delete slot;
    designsystem::WidgetContainerView *panel = buildPanel(title, content);
    panel->setObjectName(panelName(mode));
    slot = panel;
    // Runs unanimated so the new frame gets its visibility and centred geometry at once, whether
    // or not its mode is current.
    showPanel(m_viewModel->currentMode(), false);
    return panel;
}

void MainView::openInsights()
{
    // With no username callback, the URL carries no account parameter.
    const QString username = m_actions.username ? m_actions.username() : QString();
    const QUrl url = insightsUrl(m_actions.webApplicationBase, username);
    if (!url.isValid()) {
        qCWarning(lcMainView).noquote() << "no web application address in this build (" << m_actions.webApplicationBase
                                        << "); nothing to open";
        return;
    }
    // A failed open still closes the popover, and so does an unset openUrl. Only an invalid
    // address leaves the popover open.
    if (m_actions.openUrl && !m_actions.openUrl(url))
        qCWarning(lcMainView) << "the browser could not be asked to open the sessions page";
    if (m_actions.closePopover)
        m_actions.closePopover();
}

void MainView::showPanel(MainViewMode mode, bool animated)
{
    QWidget *shown = panel(mode);
    if (!shown) {
        // Only before the wiring has mounted it: the user keeps a panel with working buttons.
        qCWarning(lcMainView) << "no panel mounted for mode" << int(mode) << "; the recording panel stays";
        shown = panel(MainViewMode::Recording);
        mode = MainViewMode::Recording;
    }
    // Only the chosen panel stays visible; unmounted slots are skipped.
    for (QWidget *candidate : m_panels) {
        if (candidate)
            candidate->setVisible(candidate == shown);
    }
    // The glow belongs to the recording panel's header.
    m_glow->setVisible(mode == MainViewMode::Recording);
    placePanels();
    // No fade while the view is hidden, so a panel switched while the popover is closed appears
    // fully opaque.
    if (!animated || !isVisible())
        return;
    auto *fade = new QGraphicsOpacityEffect(shown);
    // Qt deletes any earlier effect still fading this panel when the new one is set. The animation
    // is a child of the effect, so it is deleted along with it.
    shown->setGraphicsEffect(fade);
    auto *animation = new QPropertyAnimation(fade, "opacity", fade);
    animation->setDuration(int(MainViewViewModel::kAnimationDuration.count()));
    animation->setEasingCurve(MainViewViewModel::easeInOut());
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    // Painting through the effect costs on every frame: drop it once faded in.
    connect(animation, &QAbstractAnimation::finished, shown, [shown] { shown->setGraphicsEffect(nullptr); });
    animation->start();
}

void MainView::placePanels()
{
    // The recording panel always spans the whole view; the other panels keep their fixed size.
    panel(MainViewMode::Recording)->setGeometry(rect());
    // The 400-high panels stay centred on the popover, also while it grows or shrinks around them.
    const QRect centred(
        QPoint((width() - kSecondaryPanelSize.width()) / 2, (height() - kSecondaryPanelSize.height()) / 2),
        kSecondaryPanelSize);
    // Example: a 500-high view with a 400-high panel puts the panel's top at (500 - 400) / 2 = 50.
    // A view smaller than the panel gives a negative offset, and the panel is clipped on both
    // sides.
    for (const MainViewMode mode : {MainViewMode::Settings, MainViewMode::Notifications, MainViewMode::Calendar}) {
        if (QWidget *mounted = panel(mode))
            mounted->setGeometry(centred);
    }
}

void MainView::updateCalendarDot()
{
    // m_calendar is a QPointer, so after the calendar object is destroyed it reads as null and the
    // dot shows.
    m_calendarDot->setVisible(!m_calendar || !m_calendar->isSynced());
}

void MainView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Only the ground is painted here; the glow and panels are child widgets painted above it.
    PopoverSurface::paintGround(painter, rect(), layoutDirection());
}

void MainView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Re-placing the panels on every resize keeps the secondary panels centred while the popover
    // animates its size.
    placePanels();
}

} // namespace brelta::shell
