/*
 * Implements a dropdown field. BrandDropdownMenu is a button that paints the selected title and a
 * chevron, and it toggles a DropdownList popup opened under it. The list holds one
 * DropDownMenuItem per title; a click emits rowChosen with that row's index, and the field
 * forwards it as itemChosen and then closes. The displayed title changes only through
 * setSelection, so choosing a row does not update it by itself. The m_open animation drives the
 * border fade and the chevron's turn, and it goes back to 0 whenever the panel reports closed.
 */
#include "designsystem/components/BrandDropdownMenu.h"

#include "designsystem/components/KitPainting.h"
#include "designsystem/foundation/Colors.h"
#include "designsystem/foundation/Icons.h"
#include "designsystem/foundation/Typography.h"

#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

using namespace std::chrono_literals;

namespace brelta::designsystem {

namespace {
constexpr int rowPadding = 8;
constexpr int fieldHorizontalPadding = 16;
constexpr int fieldVerticalPadding = 12;
constexpr int chevronSide = 16;
constexpr int chevronSpacing = 8;

QFont titleFont()
{
    return Typography::bodyFont(BodySize::Small, BodyWeight::Regular);
}

int lineHeight()
{
    // "Ag" measures a line with both an ascender and a descender, so row height does not depend on
    // which letters a title has, and an empty title still gets a full line.
    return int(std::ceil(kit::lineSize(QStringLiteral("Ag"), titleFont()).height()));
}
} // namespace

DropDownMenuItem::DropDownMenuItem(const QString &title, QWidget *parent)
    : KitButton(parent)
    , m_title(title)
    , m_highlight(this, 150ms, easing::easeIn())
{
    setAccessibleName(title);
    // As wide as the list; a long title is cut, never wrapped and never widening the list.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

QSize DropDownMenuItem::sizeHint() const
{
    // The text width plus 8 on each side, by one line plus 16; for example, a 100-wide title gives
    // 116.
    return QSize(int(std::ceil(kit::lineSize(m_title, titleFont()).width())) + 2 * rowPadding,
                 lineHeight() + 2 * rowPadding);
}

void DropDownMenuItem::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    updateHighlight();
    KitButton::enterEvent(event);
}

void DropDownMenuItem::leaveEvent(QEvent *event)
{
    m_hovered = false;
    updateHighlight();
    KitButton::leaveEvent(event);
}

void DropDownMenuItem::focusInEvent(QFocusEvent *event)
{
    // The base handler runs before updateHighlight, which reads hasKeyboardFocus().
    KitButton::focusInEvent(event);
    updateHighlight();
}

void DropDownMenuItem::focusOutEvent(QFocusEvent *event)
{
    KitButton::focusOutEvent(event);
    updateHighlight();
}

void DropDownMenuItem::updateHighlight()
{
    // The keyboard's place in the list shows the way the pointer's does.
    m_highlight.setTarget(m_hovered || hasKeyboardFocus() ? 1 : 0);
}

void DropDownMenuItem::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The overlay is drawn only while the animation is above 0, and its opacity follows the value
    // from 0 to 1, so the row fades in and out.
    if (m_highlight.value() > 0) {
        painter.setOpacity(m_highlight.value());
        painter.fillPath(kit::roundedRect(rect(), 8), Colors::overlay20());
        painter.setOpacity(1);
    }
    kit::drawLine(painter, QRectF(rect()).adjusted(rowPadding, rowPadding, -rowPadding, -rowPadding), m_title,
                  titleFont(), Colors::gray100());
}

DropdownList::DropdownList(QWidget *owner) : PopupPanel(Colors::brandDarkPurple(), 200ms, easing::easeIn(), owner)
{
    auto *rows = new QVBoxLayout(this);
    rows->setContentsMargins(4, 4, 4, 4);
    rows->setSpacing(0);
}

void DropdownList::setTitles(const QStringList &titles)
{
    // Every call rebuilds the rows from scratch. Each index is captured by value so each row
    // reports its own position, and addWidget makes each parentless row a child of the list.
    qDeleteAll(m_rows);
    m_rows.clear();
    for (int i = 0; i < titles.size(); ++i) {
        auto *row = new DropDownMenuItem(titles.at(i));
        layout()->addWidget(row);
        connect(row, &QAbstractButton::clicked, this, [this, i] { emit rowChosen(i); });
        m_rows << row;
    }
}

void DropdownList::openBelow(QWidget *field)
{
    openFor(field, false, field->width());
}

BrandDropdownMenu::BrandDropdownMenu(QWidget *parent)
    : KitButton(parent)
    , m_list(new DropdownList(this))
    , m_open(this, 200ms, easing::easeIn())
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Every click flips the open state through setExpanded, which is the one place opening and
    // closing happen.
    connect(this, &QAbstractButton::clicked, this, [this] { setExpanded(!isExpanded()); });
    connect(m_list, &DropdownList::rowChosen, this, [this](int index) {
        // itemChosen is emitted before the list closes.
        emit itemChosen(index);
        setExpanded(false);
    });
    // The target drops to 0 on every close the panel reports, including closes that setExpanded
    // did not start.
    connect(m_list, &PopupPanel::closed, this, [this] { m_open.setTarget(0); });
}

void BrandDropdownMenu::setItemTitles(const QStringList &titles)
{
    m_titles = titles;
    m_list->setTitles(titles);
}

void BrandDropdownMenu::setSelection(int index, const QString &title)
{
    m_selectedIndex = index;
    m_selectedTitle = title;
    updateGeometry();
    update();
    QAccessibleValueChangeEvent event(this, title);
    QAccessible::updateAccessibility(&event);
}

void BrandDropdownMenu::setExpanded(bool expanded)
{
    // exchange clears the keyboard flag on every call, including early returns, so the flag
    // applies only to the call right after the key press that set it.
    const bool keyboard = std::exchange(m_openedByKeyboard, false);
    if (expanded == isExpanded())
        return;
    if (!expanded) {
        m_list->close();
        return;
    }
    m_list->openBelow(this);
    // Opening may not take effect, so the animation starts and focus moves only when the list is
    // actually open.
    if (!m_list->isOpen())
        return;
    m_open.setTarget(1);
    if (keyboard) {
        const auto rows = m_list->rows();
        // A selection outside the rows, such as -1 for no selection, passes null instead of
        // reading past the list.
        m_list->focusRow(m_selectedIndex >= 0 && m_selectedIndex < rows.size() ? rows.at(m_selectedIndex) : nullptr);
    }
}

QSize BrandDropdownMenu::sizeHint() const
{
    // A 100-wide title gives a width of 32 + 100 + 8 + 16 = 156, and a height of max(line height,
    // 16) + 24.
    const int text = int(std::ceil(kit::lineSize(m_selectedTitle, titleFont()).width()));
    // The row is as high as the taller of the title and the chevron.
    return QSize(2 * fieldHorizontalPadding + text + chevronSpacing + chevronSide,
                 std::max(lineHeight(), chevronSide) + 2 * fieldVerticalPadding);
}

QSize BrandDropdownMenu::minimumSizeHint() const
{
    // The minimum leaves out the title, so the title can be cut down to nothing while the padding
    // and chevron (56 wide) stay.
    return QSize(2 * fieldHorizontalPadding + chevronSpacing + chevronSide, sizeHint().height());
}

void BrandDropdownMenu::keyPressEvent(QKeyEvent *event)
{
    // Up and Down open the list at once and bypass the base handler. The activation keys only set
    // the flag and then go to the base handler; if that clicks the button, setExpanded sees the
    // flag.
    switch (event->key()) {
    case Qt::Key_Down:
    case Qt::Key_Up:
        m_openedByKeyboard = true;
        setExpanded(true);
        return;
    case Qt::Key_Space:
    case Qt::Key_Select:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        m_openedByKeyboard = true;
        break;
    default:
        break;
    }
    KitButton::keyPressEvent(event);
}

void BrandDropdownMenu::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = rect();
    const qreal open = m_open.value();
    painter.fillPath(kit::roundedRect(frame, 8), Colors::overlay40());
    if (open > 0) {
        painter.setOpacity(open);
        // Gray800, not Gray600: Gray600 is the very grey of the field's Overlay40 fill over the dark
        // background (1.0:1), so the open border did not show. The dark line stands 3.9:1 or more against
        // the fill wherever the field lies, on the bare background or on a card.
        painter.setPen(QPen(Colors::gray800(), 1));
        painter.setBrush(Qt::NoBrush);
        // The half-pixel inset puts the 1-wide line on pixel centres, and the 7.5 radius keeps it
        // concentric with the fill's 8.
        painter.drawPath(kit::roundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), 7.5));
        painter.setOpacity(1);
    }

    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const QRectF content = frame.adjusted(fieldHorizontalPadding, 0, -fieldHorizontalPadding, 0);
    // The text area gives up the chevron's width on the trailing side; in right-to-left layouts it
    // moves to the right edge, which puts the chevron on the left.
    QRectF textArea = content.adjusted(0, 0, -(chevronSpacing + chevronSide), 0);
    if (rtl)
        textArea.moveRight(content.right());
    kit::drawLine(painter, textArea, m_selectedTitle, titleFont(), Colors::gray100());

    // Turned to point down while closed and up while open.
    const qreal ratio = devicePixelRatioF();
    // The centre is snapped to device pixels so the rotated image lands on the grid. For example,
    // at ratio 2 a y of 20.25 becomes round(40.5) / 2 = 20.5.
    const QPointF centre(
        std::round((rtl ? content.left() + chevronSide / 2.0 : content.right() - chevronSide / 2.0) * ratio) / ratio,
        std::round(frame.center().y() * ratio) / ratio);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.translate(centre);
    // open 0 turns the icon by 90°, open 1 by -90°, and halfway through the animation it is at 0°.
    painter.rotate(90 - 180 * open);
    painter.drawImage(QPointF(-chevronSide / 2.0, -chevronSide / 2.0),
                      Icons::image(IconName::Chevron, chevronSide, Colors::gray100(), ratio));
    painter.restore();

    if (hasKeyboardFocus())
        kit::drawFocusRing(painter, frame, 8);
}

} // namespace brelta::designsystem
