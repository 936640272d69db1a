/*
 * Shows a frameless top-level popover beside an anchor rectangle and lets transient ones close
 * themselves. showAt stores the anchor and the rectangles to avoid, and place hands placePopover
 * the content size, the anchor's screen area, the dock panels from desktopPanels and those
 * rectangles to get the geometry. While a transient popover is shown it filters every application
 * event, so a press in a window it does not own, a loss of activation or Escape ends in dismiss,
 * which closes the window and then emits dismissed. Semitransient popovers install no filter and
 * refuse the focus, so only outside code closes them.
 */
#include "platform/desktop/PopoverWindow.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace brelta::platform::desktop {

namespace {

Qt::WindowFlags flagsFor(PopoverWindow::Behaviour behaviour)
{
    // A tool window stays out of the task bar; staying on top keeps it by the panel it hangs from.
    Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint;
    // Semitransient popovers may not take the keyboard focus; with WA_ShowWithoutActivating set in
    // the constructor, showing one leaves the user's active window active.
    if (behaviour == PopoverWindow::Behaviour::Semitransient)
        flags |= Qt::WindowDoesNotAcceptFocus;
    return flags;
}

} // namespace

QRect availableAreaFor(const PopoverAnchor &anchor)
{
    // The anchor's centre picks the screen, so an anchor straddling two screens goes to the one
    // holding its middle; a centre on no screen falls back to the primary, and with no screen at
    // all the area is an empty rectangle.
    QScreen *screen = QGuiApplication::screenAt(anchor.rect.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

QList<QRect> desktopPanels()
{
    // Only an X11 session yields this native interface and a connection; anywhere else the list is
    // empty.
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return {};
    // Looks an atom up by name and blocks for the reply; a failed request gives XCB_ATOM_NONE. xcb
    // allocates replies with malloc, hence std::free.
    const auto atom = [connection](const char *name) {
        const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, uint16_t(qstrlen(name)), name);
        const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    };
    const xcb_atom_t windowType = atom("_NET_WM_WINDOW_TYPE");
    const xcb_atom_t dock = atom("_NET_WM_WINDOW_TYPE_DOCK");
    // Only the first screen's root is queried, and only its direct children are examined.
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr), &std::free);
    if (!tree || windowType == XCB_ATOM_NONE || dock == XCB_ATOM_NONE)
        return {};

    // Every question is sent before the first answer is read: one round trip for all the windows.
    const xcb_window_t *windows = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    std::vector<xcb_get_property_cookie_t> types;
    std::vector<xcb_get_window_attributes_cookie_t> attributes;
    std::vector<xcb_get_geometry_cookie_t> geometries;
    for (int i = 0; i < count; ++i) {
        // At most 16 four-byte units of the type property are fetched, so a window listing more
        // than 16 types is judged on its first 16.
        types.push_back(xcb_get_property(connection, 0, windows[i], windowType, XCB_ATOM_ATOM, 0, 16));
        attributes.push_back(xcb_get_window_attributes(connection, windows[i]));
        geometries.push_back(xcb_get_geometry(connection, windows[i]));
    }
    const qreal ratio = qGuiApp->devicePixelRatio();
    QList<QRect> panels;
    for (int i = 0; i < count; ++i) {
        const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> type(
            xcb_get_property_reply(connection, types[i], nullptr), &std::free);
        const std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> state(
            xcb_get_window_attributes_reply(connection, attributes[i], nullptr), &std::free);
        const std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
            xcb_get_geometry_reply(connection, geometries[i], nullptr), &std::free);
        // Every reply has already been read before this test, so skipping an unmapped window or a
        // failed request leaves no cookie unanswered.
        if (!type || !state || !geometry || state->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(type.get()));
        // The value length is in bytes, so dividing by the four-byte atom size gives the atom
        // count; a window without the property yields zero atoms and is skipped.
        const int atomCount = xcb_get_property_value_length(type.get()) / int(sizeof(xcb_atom_t));
        if (std::find(atoms, atoms + atomCount, dock) == atoms + atomCount)
            continue;
        // The geometry is in device pixels and relative to the root, the parent of every listed
        // window; dividing by the ratio gives logical pixels, e.g. a 3840-wide panel at ratio 2
        // becomes 1920 wide.
        panels << QRect(qRound(geometry->x / ratio), qRound(geometry->y / ratio), qRound(geometry->width / ratio),
                        qRound(geometry->height / ratio));
    }
    return panels;
}

PopoverWindow::PopoverWindow(Behaviour behaviour, QWidget *parent)
    : QWidget(parent, flagsFor(behaviour))
    , m_behaviour(behaviour)
{
    // The window itself paints nothing; the root widget's painting is all that shows.
    setAttribute(Qt::WA_TranslucentBackground);
    if (behaviour == Behaviour::Semitransient)
        setAttribute(Qt::WA_ShowWithoutActivating);
    // With no margins or spacing the single root widget covers the whole window.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

PopoverWindow::~PopoverWindow()
{
    // Removing a filter that is not installed has no effect, so this is harmless after hideEvent
    // already removed it, and the application stops calling into this popover before it is gone.
    qApp->removeEventFilter(this);
}

void PopoverWindow::setRoot(QWidget *root)
{
    if (m_root == root)
        return;
    // m_root is a QPointer, so a root deleted elsewhere reads as null and the delete does nothing.
    delete m_root;
    m_root = root;
    if (root)
        layout()->addWidget(root);
}

void PopoverWindow::setContentSize(const QSize &size)
{
    m_contentSize = size;
    // While visible the geometry is recomputed at once; a hidden popover is placed at the next
    // showAt.
    setFixedSize(size);
    if (isVisible())
        place();
}

void PopoverWindow::showAt(const PopoverAnchor &anchor, const QList<QRect> &keepClearOf)
{
    m_anchor = anchor;
    m_keepClearOf = keepClearOf;
    // Placing before show puts the window at its final spot when it first maps.
    place();
    show();
}

void PopoverWindow::activate()
{
    if (m_behaviour == Behaviour::Semitransient)
        return;
    raise();
    activateWindow();
}

void PopoverWindow::place()
{
    // A content size never set is invalid and falls back to the layout's size hint.
    const QSize size = m_contentSize.isValid() ? m_contentSize : sizeHint();
    // The panels are queried on every placement, so a panel moved since the last one is seen.
    setGeometry(placePopover(size, m_anchor, availableAreaFor(m_anchor), {desktopPanels(), m_keepClearOf}));
}

void PopoverWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_behaviour == Behaviour::Transient)
        qApp->installEventFilter(this);
}

void PopoverWindow::hideEvent(QHideEvent *event)
{
    // Runs for every behaviour, since removing a filter never installed does nothing.
    qApp->removeEventFilter(this);
    QWidget::hideEvent(event);
}

void PopoverWindow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::ActivationChange || m_behaviour != Behaviour::Transient || isActiveWindow())
        return;
    // Decided once the new active window is known: a dialog this popover opened keeps it open.
    QTimer::singleShot(0, this, [this] {
        // Visibility is checked again because the popover may have closed before this queued call
        // runs; ownsWindow then walks the new active window's parents.
        if (isVisible() && !isActiveWindow() && !ownsWindow(QApplication::activeWindow()))
            dismiss(DismissReason::LostActivation);
    });
}

void PopoverWindow::keyPressEvent(QKeyEvent *event)
{
    // Escape on a semitransient popover goes on to the default handling.
    if (event->key() == Qt::Key_Escape && m_behaviour == Behaviour::Transient) {
        dismiss(DismissReason::Escape);
        return;
    }
    QWidget::keyPressEvent(event);
}

bool PopoverWindow::eventFilter(QObject *watched, QEvent *event)
{
    // The filter sees presses for widgets in every window of the application; each watched widget
    // is mapped to its top-level window.
    if (event->type() == QEvent::MouseButtonPress && isVisible() && watched->isWidgetType()) {
        const QWidget *pressed = static_cast<QWidget *>(watched)->window();
        if (!ownsWindow(pressed))
            dismiss(DismissReason::OutsideClick);
    }
    // The press is never consumed, so it still reaches the widget that was clicked.
    return QWidget::eventFilter(watched, event);
}

bool PopoverWindow::ownsWindow(const QWidget *window) const
{
    // Walks parentWidget upward, so any window whose parent chain includes this popover counts; a
    // null window gives false.
    for (const QWidget *w = window; w; w = w->parentWidget()) {
        if (w == this)
            return true;
    }
    return false;
}

void PopoverWindow::dismiss(DismissReason reason)
{
    // Stops a second trigger, e.g. an outside click followed by the activation loss it causes,
    // from emitting dismissed twice.
    if (!isVisible())
        return;
    // close hides the window, so hideEvent has removed the filter before dismissed is emitted.
    close();
    emit dismissed(reason);
}

} // namespace brelta::platform::desktop
