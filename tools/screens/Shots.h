#pragma once

// One screen in one state: how to build it over the fixed data, and what to do to it once it shows.

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

namespace brelta::screenshots {

struct ScreenData;

struct Shot
{
    // The PNG's name without ".png", also its caption on the contact sheet ("settings-loaded").
    QString name;
    // A top-level widget at the size the program gives it; the tool owns and deletes it.
    std::function<QWidget *(ScreenData &)> build;
    // Run once it shows and has settled (open a list, type into a field); may be empty.
    std::function<void(QWidget *, ScreenData &)> act;
};

QList<Shot> onboardingShots();
QList<Shot> mainShots();
QList<Shot> messageShots();
QList<Shot> settingsShots();
QList<Shot> meetingShots();

// The first child of `root` of type T named `name` (any when empty); throws when there is none, so a
// shot that lost its control fails loudly rather than rendering the wrong state.
template<typename T>
T *child(QWidget *root, const QString &name = {})
{
    T *found = root->findChild<T *>(name);
    if (!found)
        throw std::runtime_error("a shot's control is missing");
    return found;
}

} // namespace brelta::screenshots
