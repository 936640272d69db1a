/*
 * Owns one popover window per PopoverKind, built in the constructor and stored in an array indexed
 * by the kind's numeric value. An entry also holds a single-shot close timer, only for kinds whose
 * setup gives an autoClose time, and a size animation created on the first animated resize. show()
 * places a window clear of the others and starts its timer; close() stops the timer before
 * closing. resizeContent() animates toward a size or falls back to setContentSize(), which stops
 * any running animation; both announce every size change with contentResized.
 */
#include "shell/popovers/Popovers.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcPopovers, "brelta.shell.Popovers")

namespace brelta::shell {

Popovers::Popovers(platform::Clock *clock, QObject *parent) : QObject(parent)
{
    for (const PopoverKind kind : kAllPopoverKinds) {
        const PopoverSetup &setup = popoverSetup(kind);
        Entry &e = entry(kind);
        e.window = std::make_unique<platform::desktop::PopoverWindow>(setup.behaviour);
        // The setup name is converted using its explicit length and suffixed with "Popover" to
        // give each window a distinct object name.
        e.window->setObjectName(QString::fromLatin1(setup.name.data(), qsizetype(setup.name.size()))
                                + QStringLiteral("Popover"));
        e.window->setContentSize(setup.size);
        // The window's own dismissal is relayed together with its kind, so one signal serves all
        // popovers.
        connect(e.window.get(), &platform::desktop::PopoverWindow::dismissed, this,
                [this, kind](platform::desktop::PopoverWindow::DismissReason reason) { emit dismissed(kind, reason); });
        if (setup.autoClose) {
            // Only kinds with an autoClose time get a timer; show() relies on this when it
            // dereferences that time.
            e.autoClose = clock->createTimer();
            connect(e.autoClose.get(), &platform::Timer::timeout, this, [this, kind] {
                // A popover may already have closed itself by dismissal, which does not stop the
                // timer, so the timeout closes only a window still visible.
                if (isShown(kind)) {
                    qCDebug(lcPopovers) << "closing" << popoverSetup(kind).name.data() << "after its time";
                    entry(kind).window->close();
                }
            });
        }
    }
}

Popovers::~Popovers() = default;

platform::desktop::PopoverWindow *Popovers::window(PopoverKind kind) const
{
    return entry(kind).window.get();
}

bool Popovers::isShown(PopoverKind kind) const
{
    return entry(kind).window->isVisible();
}

QList<QRect> Popovers::keptClearBy(PopoverKind kind) const
{
    // The main and onboarding popovers open where the user clicked; the small ones make way for them.
    if (kind == PopoverKind::Main || kind == PopoverKind::Onboarding)
        return {};
    // Frame rectangles of every other visible popover; showAt receives them as areas to keep
    // clear.
    QList<QRect> shown;
    for (const PopoverKind other : kAllPopoverKinds) {
        if (other != kind && isShown(other))
            shown << window(other)->frameGeometry();
    }
    return shown;
}

void Popovers::show(PopoverKind kind, const platform::desktop::PopoverAnchor &anchor)
{
    Entry &e = entry(kind);
    qCDebug(lcPopovers) << "showing the" << popoverSetup(kind).name.data() << "popover";
    e.window->showAt(anchor, keptClearBy(kind));
    // The timer exists only when the setup's autoClose has a value, so dereferencing it here
    // cannot read an empty optional.
    if (e.autoClose)
        e.autoClose->start(*popoverSetup(kind).autoClose, platform::Timer::Mode::SingleShot);
}

platform::desktop::PopoverAnchor Popovers::anchorOn(PopoverKind kind) const
{
    // Treats this window's frame as an icon's geometry, so the next popover is placed against the
    // window the same way as against an icon.
    return {platform::desktop::PopoverAnchor::Kind::IconGeometry, entry(kind).window->frameGeometry()};
}

void Popovers::moveTo(PopoverKind kind, const platform::desktop::PopoverAnchor &anchor)
{
    Entry &e = entry(kind);
    // A hidden popover is left alone and keeps its old anchor; a shown one is re-placed only when
    // the anchor really differs.
    if (e.window->isVisible() && e.window->anchor() != anchor)
        e.window->showAt(anchor, keptClearBy(kind));
}

void Popovers::close(PopoverKind kind)
{
    Entry &e = entry(kind);
    // Stopping the timer first keeps a stale timeout from closing the popover after a later show.
    if (e.autoClose)
        e.autoClose->stop();
    e.window->close();
}

void Popovers::setRoot(PopoverKind kind, QWidget *root)
{
    entry(kind).window->setRoot(root);
}

void Popovers::setContentSize(PopoverKind kind, const QSize &size)
{
    Entry &e = entry(kind);
    // A size set outright ends a resize still under way, which would otherwise overwrite it.
    if (e.resize)
        e.resize->stop();
    e.window->setContentSize(size);
    emit contentResized(kind);
}

void Popovers::resizeContent(PopoverKind kind, const QSize &size, std::chrono::milliseconds duration,
                             const QEasingCurve &easing)
{
    Entry &e = entry(kind);
    // A hidden popover has nothing to show on the way.
    if (duration.count() <= 0 || !e.window->isVisible() || e.window->contentSize() == size) {
        // Zero or negative durations, a hidden window or an unchanged size all set the size at
        // once, which also stops a running animation.
        setContentSize(kind, size);
        return;
    }
    if (!e.resize) {
        // Created once per kind and reused; the valueChanged connection uses the window as its
        // context, so it is dropped if the window is destroyed.
        e.resize = std::make_unique<QVariantAnimation>();
        platform::desktop::PopoverWindow *window = e.window.get();
        connect(e.resize.get(), &QVariantAnimation::valueChanged, window, [this, window, kind](const QVariant &value) {
            window->setContentSize(value.toSize());
            emit contentResized(kind);
        });
    }
    // Restarting from the current content size lets a resize interrupt another: a 300x100 to
    // 300x200 resize stopped at 300x150 heads to the new size from 300x150.
    e.resize->stop();
    e.resize->setStartValue(e.window->contentSize());
    e.resize->setEndValue(size);
    // The duration in milliseconds is narrowed to the int that QVariantAnimation takes.
    e.resize->setDuration(int(duration.count()));
    e.resize->setEasingCurve(easing);
    e.resize->start();
}

} // namespace brelta::shell
