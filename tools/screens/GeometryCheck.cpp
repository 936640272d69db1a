#include "GeometryCheck.h"

#include "designsystem/foundation/TextView.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QFontMetrics>
#include <QList>
#include <QRect>
#include <QWidget>

#include <algorithm>

namespace brelta::screenshots {

namespace {

using designsystem::TextView;

// The controls and texts the user sees: every shown button, and every shown text that is not part of one.
struct Item
{
    QWidget *widget;
    QRect global;
};

bool isShown(const QWidget *widget, const QWidget *root)
{
    for (const QWidget *w = widget; w && w != root; w = w->parentWidget()) {
        if (w->isHidden() || w->size().isEmpty())
            return false;
    }
    return true;
}

QRect globalRect(const QWidget *widget)
{
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

// The part of `widget` that its ancestors up to `root` leave visible.
QRect visiblePart(const QWidget *widget, const QWidget *root)
{
    QRect visible = globalRect(widget);
    for (const QWidget *w = widget->parentWidget(); w; w = w->parentWidget()) {
        visible &= globalRect(w);
        if (w == root)
            break;
    }
    return visible;
}

QString describe(const QWidget *widget)
{
    if (const auto *text = qobject_cast<const TextView *>(widget))
        return QStringLiteral("the text \"%1\"").arg(text->text());
    const QString name = widget->objectName().isEmpty() ? widget->accessibleName() : widget->objectName();
    return QStringLiteral("the %1 \"%2\"").arg(QString::fromLatin1(widget->metaObject()->className()), name);
}

QString size(const QRect &rect)
{
    return QStringLiteral("%1 x %2").arg(rect.width()).arg(rect.height());
}

template<typename T>
bool inside(const QWidget *widget, const QWidget *root)
{
    for (const QWidget *w = widget->parentWidget(); w && w != root; w = w->parentWidget()) {
        if (qobject_cast<const T *>(w))
            return true;
    }
    return false;
}

// Where a text is drawn: its width given to it, but only as far across as its longest line reaches (a short
// title leaves the room beside it free).
QRect drawnRect(const TextView *text)
{
    QRect drawn = globalRect(text);
    const QRect lines =
        QFontMetrics(text->font())
            .boundingRect(QRect(0, 0, text->width(), 100000), int(text->alignment()) | Qt::TextWordWrap, text->text());
    drawn.setLeft(drawn.left() + lines.left());
    drawn.setWidth(std::min(lines.width(), text->width()));
    return drawn;
}

} // namespace

QStringList geometryFaults(QWidget *root)
{
    QList<Item> items;
    for (QWidget *widget : root->findChildren<QWidget *>()) {
        if (!isShown(widget, root))
            continue;
        const bool button = qobject_cast<QAbstractButton *>(widget) != nullptr;
        const auto *text = qobject_cast<TextView *>(widget);
        if ((button || (text && !text->text().isEmpty())) && !inside<QAbstractButton>(widget, root))
            items.append({widget, (text ? drawnRect(text) : globalRect(widget)) & visiblePart(widget, root)});
    }

    QStringList faults;
    for (const Item &item : std::as_const(items)) {
        // What a list scrolls out of its view is there to be scrolled to.
        const QRect whole = globalRect(item.widget);
        const QRect visible = visiblePart(item.widget, root);
        if (visible != whole && !inside<QAbstractScrollArea>(item.widget, root)) {
            faults << QStringLiteral("%1 shows %2 of its %3").arg(describe(item.widget), size(visible), size(whole));
            continue;
        }
        // A text held to a number of lines ends in an ellipsis where it is cut, as meant.
        const auto *text = qobject_cast<TextView *>(item.widget);
        if (text && text->maximumLineCount() == 0 && text->height() < text->heightForWidth(text->width())) {
            faults << QStringLiteral("%1 is %2 px high where its lines need %3")
                          .arg(describe(text))
                          .arg(text->height())
                          .arg(text->heightForWidth(text->width()));
        }
    }
    for (qsizetype i = 0; i < items.size(); ++i) {
        for (qsizetype j = i + 1; j < items.size(); ++j) {
            const QRect overlap = items[i].global & items[j].global;
            if (!overlap.isEmpty()) {
                faults << QStringLiteral("%1 and %2 overlap by %3")
                              .arg(describe(items[i].widget), describe(items[j].widget), size(overlap));
            }
        }
    }
    return faults;
}

} // namespace brelta::screenshots
