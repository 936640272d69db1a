/*
 * Implements a popup menu of action rows and the icon button that opens it. BrandMenu is a
 * PopupPanel that stacks rows vertically. addItem wraps a title, an optional icon and a callback
 * in a BrandMenuItem, and addRow makes any button row close the panel after it is clicked.
 * BrandMenuButton toggles the menu on click, and when the opening came from the keyboard it
 * focuses the first row.
 */
#include "designsystem/components/BrandMenu.h"

#include "designsystem/components/KitPainting.h"
#include "designsystem/foundation/Colors.h"
#include "designsystem/foundation/Typography.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

using namespace std::chrono_literals;

namespace brelta::designsystem {

namespace {
constexpr int rowPadding = 8;
constexpr int iconSpacing = 12;
constexpr int iconSide = 16;

QFont itemFont()
{
    return Typography::bodyFont(BodySize::Small, BodyWeight::Regular);
}
} // namespace

BrandMenuItem::BrandMenuItem(const QString &title, std::optional<IconName> icon, std::function<void()> action,
                             QWidget *parent)
    : KitButton(parent)
    , m_title(title)
    , m_icon(icon)
{
    setAccessibleName(title);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // An empty action makes no connection; the callback is moved into the lambda, which owns it
    // from then on.
    if (action)
        connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

QSize BrandMenuItem::sizeHint() const
{
    const QSizeF text = kit::lineSize(m_title, itemFont());
    // An icon adds 12 + 16 = 28 to the width and makes the content at least 16 high.
    const int iconWidth = m_icon ? iconSpacing + iconSide : 0;
    const int contentHeight = std::max(int(std::ceil(text.height())), m_icon ? iconSide : 0);
    return QSize(int(std::ceil(text.width())) + iconWidth + 2 * rowPadding, contentHeight + 2 * rowPadding);
}

void BrandMenuItem::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The base button's state opacity dims the icon and text together.
    painter.setOpacity(stateOpacity());
    const QRectF content = QRectF(rect()).adjusted(rowPadding, rowPadding, -rowPadding, -rowPadding);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    QRectF textArea = content;
    if (m_icon) {
        // The icon takes the trailing 28 points; in right-to-left layouts the text moves to the
        // right and the icon is drawn at the left edge. Its top is snapped to device pixels.
        textArea.setWidth(content.width() - iconSpacing - iconSide);
        if (rtl)
            textArea.moveRight(content.right());
        const qreal ratio = devicePixelRatioF();
        const qreal x = rtl ? content.left() : content.right() - iconSide;
        const qreal y = std::round((content.top() + (content.height() - iconSide) / 2) * ratio) / ratio;
        painter.drawImage(QPointF(x, y), Icons::image(*m_icon, iconSide, Colors::gray100(), ratio));
    }
    kit::drawLine(painter, textArea, m_title, itemFont(), Colors::gray100());
    if (hasKeyboardFocus())
        kit::drawFocusRing(painter, rect(), 8);
}

BrandMenu::BrandMenu(QWidget *owner) : PopupPanel(Colors::gray800(), 150ms, easing::easeInOut(), owner)
{
    auto *rows = new QVBoxLayout(this);
    rows->setContentsMargins(4, 4, 4, 4);
    rows->setSpacing(0);
}

BrandMenuItem *BrandMenu::addItem(const QString &title, std::optional<IconName> icon, std::function<void()> action)
{
    // The item is created without a parent; addRow's addWidget makes it a child of the menu.
    auto *item = new BrandMenuItem(title, icon, std::move(action));
    addRow(item);
    return item;
}

void BrandMenu::addRow(QWidget *row)
{
    layout()->addWidget(row);
    // Connected after the row's own action, so the action runs first and the panel then closes.
    if (auto *button = qobject_cast<QAbstractButton *>(row))
        connect(button, &QAbstractButton::clicked, this, &QWidget::close);
}

void BrandMenu::openBelow(QWidget *button)
{
    openFor(button, true);
}

void BrandMenu::mouseReleaseEvent(QMouseEvent *event)
{
    // A release inside the panel closes it, and the event is still passed on to the base panel.
    if (rect().contains(event->position().toPoint()))
        close();
    PopupPanel::mouseReleaseEvent(event);
}

BrandMenuButton::BrandMenuButton(QWidget *parent)
    : IconButton(IconName::More, IconButton::Size::Medium, Colors::overlay10(), parent)
    , m_menu(new BrandMenu(this))
{
    setAccessibleName(QStringLiteral("More options"));
    connect(this, &QAbstractButton::clicked, this, [this] { setMenuVisible(!isMenuVisible()); });
}

void BrandMenuButton::setMenuVisible(bool visible)
{
    // If the requested state is already the current one, nothing happens, and the keyboard flag
    // stays as it is.
    if (visible == isMenuVisible())
        return;
    if (!visible) {
        m_menu->close();
        return;
    }
    m_menu->openBelow(this);
    // Opened from the keyboard, the first row takes focus so the arrow keys and Enter work at once.
    if (m_openedByKeyboard && m_menu->isOpen())
        m_menu->focusRow();
    // The flag is cleared after every open attempt, so a later mouse click never focuses a row.
    m_openedByKeyboard = false;
}

void BrandMenuButton::keyPressEvent(QKeyEvent *event)
{
    // Return and Enter are handled here and never reach the base. They click only on the first
    // press, not on auto-repeat, so holding the key does not keep toggling the menu. Space and
    // Select set the flag and go on to the base handler.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter || event->key() == Qt::Key_Space || event->key() == Qt::Key_Select)
        m_openedByKeyboard = true;
    if (enter) {
        if (!event->isAutoRepeat())
            click();
        return;
    }
    IconButton::keyPressEvent(event);
}

} // namespace brelta::designsystem
