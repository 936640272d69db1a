/*
 * Builds a top-level window of the settings size whose whole area, with no margins, is the content
 * widget it is given.
 */
#include "shell/popovers/SettingsWindow.h"

#include "shell/PopoverSizes.h"

#include <QVBoxLayout>

namespace brelta::shell {

SettingsWindow::SettingsWindow(QWidget *content, QWidget *parent) : QWidget(parent, Qt::Window)
{
    setWindowTitle(QStringLiteral("Brelta"));
    resize(sizes::kSettingsWindowSize);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
}

} // namespace brelta::shell
