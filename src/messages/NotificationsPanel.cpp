/*
 * Builds the notification history panel. NotificationsPanelContent holds a single child, which it
 * builds again from the store's history whenever historyChanged fires. The child is either a
 * centred empty-state note or a scroll area with one NotificationHistoryItemView for each history
 * item. Each item view shows a one-line title, the time of day it was shown and a body cut to
 * three lines. A meeting report whose dashboard link passes openableLink also gets a "See more"
 * button, which hands the link to the shell. Each item view paints its own rounded, translucent
 * background.
 */
#include "messages/NotificationsPanel.h"

#include "designsystem/components/BrandButton.h"
#include "designsystem/foundation/Colors.h"
#include "designsystem/foundation/TextView.h"
#include "designsystem/foundation/ViewHelpers.h"
#include "messages/MessageTexts.h"
#include "messages/MessagesShell.h"
#include "messages/NotificationStore.h"
#include "platform/format/DateFormatters.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace brelta::messages {

using namespace designsystem;

namespace {

// Every text in the panel uses this colour, including the empty-state note.
QColor gray100()
{
    return Colors::color(ColorToken::Gray100);
}

// A body text cut to `lines` lines, with an ellipsis where it is cut.
BodyView *clippedBody(const QString &text, BodySize size, BodyWeight weight, int lines, QWidget *parent)
{
    auto *view = new BodyView(text, size, weight, gray100(), parent);
    // Text past this many lines is cut, with an ellipsis where it is cut.
    view->setMaximumLineCount(lines);
    return view;
}

} // namespace

NotificationHistoryItemView::NotificationHistoryItemView(const NotificationHistoryItem &item, MessagesShell *shell,
                                                         QWidget *parent)
    : QWidget(parent)
    , m_title(texts::historyTitle(item.message))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 8, 16, 8);

    auto *top = new QHBoxLayout;
    BodyView *title = clippedBody(m_title, BodySize::Small, BodyWeight::Bold, 1, this);
    title->setObjectName(QStringLiteral("title"));
    top->addWidget(title, 1);
    // The time of day at which the item was shown, in the tiny size, to the right of the title.
    top->addWidget(new BodyView(platform::format::timeOfDay(item.shownAt()), BodySize::Tiny, BodyWeight::Regular,
                                gray100(), this));
    layout->addLayout(top);
    layout->addSpacing(4);
    BodyView *body = clippedBody(texts::historyBody(item.message), BodySize::Small, BodyWeight::Regular, 3, this);
    body->setObjectName(QStringLiteral("body"));
    layout->addWidget(body);

    const auto &report = item.message.content.meetingReport;
    // No button is made when the message is not a meeting report or when its dashboard link does
    // not pass openableLink().
    if (const std::optional<QUrl> link = report ? texts::openableLink(report->dashboardUrl) : std::nullopt) {
        layout->addSpacing(8);
        auto *seeMore = new BrandButton(QStringLiteral("See more"), std::nullopt, BrandButton::Type::Secondary,
                                        BrandButton::Shape::Pill, BrandButton::Size::Small, this);
        seeMore->setObjectName(QStringLiteral("seeMore"));
        // The shell pointer is used on each click, so a view whose item has a report link needs a
        // non-null shell. The checked link is captured by value.
        connect(seeMore, &BrandButton::clicked, this, [shell, url = *link] { shell->openUrl(url); });
        layout->addWidget(seeMore, 0, Qt::AlignLeft);
    }
}

void NotificationHistoryItemView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // Corners of 4 px over the whole widget, filled with no border.
    shape.addRoundedRect(rect(), 4, 4);
    painter.fillPath(shape, Colors::color(ColorToken::Overlay10));
}

NotificationsPanelContent::NotificationsPanelContent(NotificationStore *store, MessagesShell *shell, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_shell(shell)
    , m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    // Connected before the first build, so every later change to the history rebuilds the panel.
    connect(m_store, &NotificationStore::historyChanged, this, &NotificationsPanelContent::rebuild);
    rebuild();
}

void NotificationsPanelContent::rebuild()
{
    // The previous child and its item views go before the new child is built, so only one child
    // ever sits in the layout.
    delete m_content;
    const std::vector<NotificationHistoryItem> history = m_store->history();
    // Kept because the size policy chosen below depends on it.
    m_empty = history.empty();
    if (m_empty) {
        m_content = new QWidget(this);
        auto *column = new QVBoxLayout(m_content);
        column->setSpacing(4);
        // Sits 48 px below the centre.
        column->setContentsMargins(0, 96, 0, 0);
        column->addStretch();
        auto *heading = new HeadingView(QStringLiteral("No notifications yet"), HeadingSize::H3, gray100(), m_content);
        heading->setObjectName(QStringLiteral("emptyHeading"));
        column->addWidget(heading, 0, Qt::AlignHCenter);
        column->addWidget(new BodyView(QStringLiteral("When you get notifications, they'll show up here."),
                                       BodySize::Small, BodyWeight::Regular, gray100(), m_content),
                          0, Qt::AlignHCenter);
        column->addStretch();
    } else {
        auto *scroll = new QScrollArea(this);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        // A thin rounded indicator, there only when the history is taller than the panel: the desktop theme's
        // full scroll bar, arrows and all, stood beside cards that fitted.
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        // The handle takes the 40 % overlay colour as #AARRGGBB. The zero-height add-line and
        // sub-line remove the arrows, and the page areas stay unpainted.
        scroll->verticalScrollBar()->setStyleSheet(
            QStringLiteral("QScrollBar:vertical { background: transparent; width: 6px; margin: 0; }"
                           "QScrollBar::handle:vertical { background: %1; border-radius: 3px; min-height: 24px; }"
                           "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                           "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
                .arg(Colors::overlay40().name(QColor::HexArgb)));
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Parented to the scroll area for now; setWidget() below takes it over as the scrolled
        // content.
        auto *list = new QWidget(scroll);
        auto *rows = new QVBoxLayout(list);
        rows->setContentsMargins(0, 0, 0, 0);
        for (const NotificationHistoryItem &item : history)
            rows->addWidget(new NotificationHistoryItemView(item, m_shell, list));
        // The trailing stretch keeps the items packed at the top when they are shorter than the
        // visible area.
        rows->addStretch();
        scroll->setWidget(list);
        makeTransparent(scroll);
        m_content = scroll;
    }
    // The list takes all the height the panel frame leaves under its header (the frame's own stretch
    // below would otherwise keep it at a scroll area's default height); the empty note keeps its place.
    QSizePolicy policy(QSizePolicy::Preferred, m_empty ? QSizePolicy::Preferred : QSizePolicy::Expanding);
    // Only the list takes a share of the spare height: a stretch of 1 with the list, 0 with the
    // empty note.
    policy.setVerticalStretch(m_empty ? 0 : 1);
    setSizePolicy(policy);
    m_layout->addWidget(m_content);
}

} // namespace brelta::messages
