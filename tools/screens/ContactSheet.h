#pragma once

#include <QImage>
#include <QList>
#include <QString>

namespace brelta::screenshots {

struct RenderedShot
{
    QString name;
    QImage image;
};

// Every shot at its own size with its name above it, in rows as wide as `width`, on a neutral ground.
QImage contactSheet(const QList<RenderedShot> &shots, int width = 1900);

} // namespace brelta::screenshots
