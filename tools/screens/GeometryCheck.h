#pragma once

// What a rendered screen must never show: a text cut short (lower than its lines need, or reaching out of
// what holds it) or a control or text lying over another.

#include <QStringList>

class QWidget;

namespace brelta::screenshots {

// One sentence per fault found in what `root` shows, naming the widgets; empty when there is none.
QStringList geometryFaults(QWidget *root);

} // namespace brelta::screenshots
