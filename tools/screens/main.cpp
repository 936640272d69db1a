// Renders every screen a user meets, in each of its states, to PNG files and one contact sheet, offscreen,
// with the real kit and fonts, against fixed data and a fixed clock.

#include "ContactSheet.h"
#include "GeometryCheck.h"
#include "ScreenData.h"
#include "Shots.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <cstdio>
#include <exception>
#include <memory>

using namespace brelta::screenshots;

namespace {

// Lets queued work (layouts, size reports, loads from the local backend) settle and animations (fades,
// slides, at most a few hundred milliseconds in the kit) finish.
void settle(int milliseconds)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < milliseconds)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The platform plugin and scale factor are fixed when QApplication starts, so read these first.
void prepareEnvironment(int argc, char **argv)
{
    qputenv("TZ", "UTC"); // the fixed clock's times read the same on every machine
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    for (int i = 1; i + 1 < argc; ++i) {
        if (QByteArray(argv[i]) == "--scale")
            qputenv("QT_SCALE_FACTOR", argv[i + 1]);
    }
}

// What the user sees of `root`: its own picture with the pop-up windows it opened (a menu, a dropdown's
// list) drawn where they are, the picture growing where one reaches out of it.
QImage picture(QWidget *root)
{
    const QRect rootArea(root->mapToGlobal(QPoint(0, 0)), root->size());
    QList<QWidget *> popups;
    QRect area = rootArea;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window != root && window->isVisible() && window->windowType() == Qt::Popup) {
            popups << window;
            area |= window->geometry();
        }
    }
    const qreal ratio = root->devicePixelRatioF();
    QImage image((QSizeF(area.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.drawPixmap(rootArea.topLeft() - area.topLeft(), root->grab());
    for (QWidget *popup : std::as_const(popups))
        painter.drawPixmap(popup->geometry().topLeft() - area.topLeft(), popup->grab());
    return image;
}

// Builds, shows and renders one shot; a null image (with a message) when it failed. `whole` tells whether
// every text and control of it shows whole and apart from the others.
QImage render(const Shot &shot, ScreenData &data, bool *whole)
{
    std::unique_ptr<QWidget> root;
    try {
        root.reset(shot.build(data));
        root->setAttribute(Qt::WA_DontShowOnScreen);
        root->show();
        settle(300);
        if (shot.act) {
            shot.act(root.get(), data);
            settle(500);
        }
        const QStringList faults = geometryFaults(root.get());
        for (const QString &fault : faults)
            std::fprintf(stderr, "screens: %s: %s\n", qPrintable(shot.name), qPrintable(fault));
        *whole = faults.isEmpty();
        return picture(root.get());
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "screens: %s: %s\n", qPrintable(shot.name), failure.what());
        return {};
    }
}

} // namespace

int main(int argc, char **argv)
{
    prepareEnvironment(argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("screens"));
    // A user's locale would change the times and numbers on the cards and panels.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Renders every popover and panel in each of its states to PNG files and a contact sheet."));
    parser.addHelpOption();
    const QCommandLineOption outOption(QStringLiteral("out"), QStringLiteral("Write the PNG files into <folder>."),
                                       QStringLiteral("folder"));
    const QCommandLineOption scaleOption(QStringLiteral("scale"),
                                         QStringLiteral("Device pixel ratio of the images (default 1)."),
                                         QStringLiteral("factor"), QStringLiteral("1"));
    const QCommandLineOption onlyOption(QStringLiteral("only"),
                                        QStringLiteral("Render only the states whose name contains <text>."),
                                        QStringLiteral("text"));
    const QCommandLineOption listOption(QStringLiteral("list"), QStringLiteral("Print the states' names and exit."));
    parser.addOptions({outOption, scaleOption, onlyOption, listOption});
    parser.process(app);

    QList<Shot> shots;
    for (const auto &shot : onboardingShots() + mainShots() + messageShots() + meetingShots() + settingsShots()) {
        if (shot.name.contains(parser.value(onlyOption), Qt::CaseInsensitive))
            shots << shot;
    }
    if (parser.isSet(listOption)) {
        for (const auto &shot : shots)
            std::printf("%s\n", qPrintable(shot.name));
        return 0;
    }
    if (!parser.isSet(outOption)) {
        std::fprintf(stderr, "screens: --out <folder> is needed\n");
        return 2;
    }
    if (shots.isEmpty()) {
        std::fprintf(stderr, "screens: no state matches \"%s\"\n", qPrintable(parser.value(onlyOption)));
        return 1;
    }
    const QDir out(parser.value(outOption));
    if (!out.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "screens: cannot make %s\n", qPrintable(out.path()));
        return 1;
    }

    ScreenData data;
    if (!data.signIn())
        return 1;
    int failures = 0;
    QList<RenderedShot> rendered;
    for (const auto &shot : shots) {
        bool whole = true;
        const QImage image = render(shot, data, &whole);
        if (!whole)
            ++failures;
        if (image.isNull() || !image.save(out.filePath(shot.name + QStringLiteral(".png")), "PNG")) {
            std::fprintf(stderr, "screens: %s was not written\n", qPrintable(shot.name));
            ++failures;
            continue;
        }
        rendered << RenderedShot{shot.name, image};
    }
    if (!contactSheet(rendered).save(out.filePath(QStringLiteral("sheet.png")), "PNG")) {
        std::fprintf(stderr, "screens: the contact sheet was not written\n");
        ++failures;
    }
    std::printf("screens: %lld states written to %s\n", static_cast<long long>(rendered.size()),
                qPrintable(out.absolutePath()));
    return failures == 0 ? 0 : 1;
}
