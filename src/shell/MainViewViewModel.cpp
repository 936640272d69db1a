/*
 * Tracks which of the four panels the main popover shows, and turns each switch into a resize
 * request followed by the currentModeChanged signal. The resize callback is optional; without it,
 * only the mode and the signal change. The recording panel's needed height is kept across
 * switches. It is applied at once while the recording panel is current, or when a switch returns
 * to it.
 */
#include "shell/MainViewViewModel.h"

#include "shell/PopoverSizes.h"

#include <QPointF>

#include <algorithm>

#include <utility>

namespace brelta::shell {

MainViewViewModel::MainViewViewModel(Resize resize, QObject *parent) : QObject(parent), m_resize(std::move(resize)) {}

QSize MainViewViewModel::popoverSize(MainViewMode mode)
{
    switch (mode) {
    case MainViewMode::Recording:
        return {sizes::kMainPopoverWidth, sizes::kMainPopoverRecordingHeight};
    case MainViewMode::Settings:
        return {sizes::kMainPopoverWidth, sizes::kMainPopoverSettingsHeight};
    case MainViewMode::Notifications:
        return {sizes::kMainPopoverWidth, sizes::kMainPopoverNotificationsHeight};
    case MainViewMode::Calendar:
        return {sizes::kMainPopoverWidth, sizes::kMainPopoverCalendarHeight};
    }
    return {};
}

QSize MainViewViewModel::currentPopoverSize(MainViewMode mode) const
{
    QSize size = popoverSize(mode);
    // Example: a usual height of 300 and a need of 360 give 360; the starting need of 0 keeps 300.
    if (mode == MainViewMode::Recording)
        size.setHeight(std::max(size.height(), m_recordingPanelHeight));
    return size;
}

void MainViewViewModel::setRecordingPanelHeight(int height)
{
    if (height == m_recordingPanelHeight)
        return;
    m_recordingPanelHeight = height;
    // While another panel shows, the height is only stored, and the next switchMode to recording
    // applies it.
    if (m_mode == MainViewMode::Recording && m_resize)
        m_resize(currentPopoverSize(MainViewMode::Recording), std::chrono::milliseconds(0));
}

QEasingCurve MainViewViewModel::easeInOut()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

void MainViewViewModel::switchMode(MainViewMode mode, bool animated)
{
    const std::chrono::milliseconds duration = animated ? kAnimationDuration : std::chrono::milliseconds(0);
    // The resize is requested before the mode changes and the signal fires, so the panel swap
    // starts with the resize already under way.
    if (m_resize)
        m_resize(currentPopoverSize(mode), duration);
    m_mode = mode;
    emit currentModeChanged(mode, animated);
}

void MainViewViewModel::switchToPanel(RoutePanel panel)
{
    // Every route panel other than Settings maps to Calendar.
    switchMode(panel == RoutePanel::Settings ? MainViewMode::Settings : MainViewMode::Calendar, false);
}

} // namespace brelta::shell
