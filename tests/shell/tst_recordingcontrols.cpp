// The main popover during a recording: it opens on the recorder panel whatever panel was left open, and
// the small popovers that come meanwhile hang below it rather than over its header or its Stop.

#include "ShellTestSupport.h"

#include "shell/MainViewViewModel.h"
#include "shell/PopoverSizes.h"
#include "shell/popovers/PopoverSurface.h"

#include <QAbstractButton>

using namespace std::chrono_literals;
using brelta::recording::AudioRecordingState;
using brelta::shell::MainViewMode;
using brelta::shell::PopoverKind;
using brelta::testsupport::shell::ShellFixture;
namespace settings = brelta::platform::settings;

// Registering these three enums lets QTest::addColumn and QFETCH carry them as columns in the
// data-driven tests below.
Q_DECLARE_METATYPE(AudioRecordingState)
Q_DECLARE_METATYPE(MainViewMode)
Q_DECLARE_METATYPE(PopoverKind)

namespace {

// Formats a rectangle as "x,y wxh". For example, a 355x400 frame at 10,20 gives "10,20 355x400",
// so a failed overlap check prints both frames in a readable form.
QString describe(const QRect &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

} // namespace

// init builds a fresh fixture for every test function and every data row, and cleanup drops it.
// Recording state, settings and the manual clock therefore never carry over between rows.
class RecordingControlsTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ShellFixture> f;

    // The user is stored before the delegate is made, so the launch starts signed in. A failing
    // QVERIFY here records the failure but returns only from this helper, not from init.
    void launchSignedIn()
    {
        f->storeSignedInUser();
        f->makeDelegate();
        QVERIFY(f->launchAndWaitForServices());
    }

    // These helpers look through the delegate on each call instead of caching, so they always see
    // the current window and view model.
    QWidget *window(PopoverKind kind) const { return f->delegate->popovers()->window(kind); }
    MainViewMode mode() const { return f->delegate->mainViewModel()->currentMode(); }

    // Returns null both when no child has this object name and when the child exists but is hidden
    // inside the main popover. One QVERIFY on the result therefore checks presence and visibility
    // together.
    QAbstractButton *visibleButton(const char *name) const
    {
        auto *button = window(PopoverKind::Main)->findChild<QAbstractButton *>(QString::fromLatin1(name));
        return button && button->isVisibleTo(window(PopoverKind::Main)) ? button : nullptr;
    }

    // The popover `kind` and the main popover do not overlap.
    bool clearOfTheMainPopover(PopoverKind kind, QString *why) const
    {
        // Both frames are in screen coordinates. QRect::intersects needs at least one shared
        // pixel, so a popover sitting directly against the main popover's bottom edge still counts
        // as clear.
        const QRect main = window(PopoverKind::Main)->frameGeometry();
        const QRect small = window(kind)->frameGeometry();
        *why = QStringLiteral("main %1, other %2").arg(describe(main), describe(small));
        // The why string is filled before the check either way, so the QVERIFY2 message always
        // shows both frames.
        return !main.intersects(small);
    }

private slots:
    void init()
    {
        f = std::make_unique<ShellFixture>();
        launchSignedIn();
    }
    void cleanup() { f.reset(); }

    // leftOn is the panel switched to before closing, and opensOn is the mode expected after
    // reopening. stop is the object name of the Stop button that must be visible, or empty when
    // none is checked; the paused row expects stopPausedButton.
    void theMainPopoverOpensOnTheRecorderDuringARecording_data()
    {
        QTest::addColumn<AudioRecordingState>("state");
        QTest::addColumn<bool>("startsWhileAway");
        QTest::addColumn<MainViewMode>("leftOn");
        QTest::addColumn<MainViewMode>("opensOn");
        QTest::addColumn<QByteArray>("stop");
        QTest::newRow("recording, settings left open")
            << AudioRecordingState::Recording << false << MainViewMode::Settings << MainViewMode::Recording
            << QByteArray("stopButton");
        QTest::newRow("paused, meetings left open") << AudioRecordingState::Paused << false << MainViewMode::Calendar
                                                    << MainViewMode::Recording << QByteArray("stopPausedButton");
        QTest::newRow("started from a link while closed on settings")
            << AudioRecordingState::Recording << true << MainViewMode::Settings << MainViewMode::Recording
            << QByteArray("stopButton");
        QTest::newRow("no recording: the panel left open")
            << AudioRecordingState::Stopped << false << MainViewMode::Notifications << MainViewMode::Notifications
            << QByteArray();
    }

    void theMainPopoverOpensOnTheRecorderDuringARecording()
    {
        QFETCH(AudioRecordingState, state);
        QFETCH(bool, startsWhileAway);
        QFETCH(MainViewMode, leftOn);
        QFETCH(MainViewMode, opensOn);
        QFETCH(QByteArray, stop);
        // When startsWhileAway is false, the state is set before the first opening. When it is
        // true, the state is set only after the popover closes, which covers a recording that
        // begins while it is shut.
        if (!startsWhileAway)
            f->recording.setState(state);
        // Open, switch panel and close: this leaves leftOn as the panel that was open last.
        f->delegate->handleStatusItemClick();
        f->delegate->mainViewModel()->switchMode(leftOn, false);
        f->delegate->closePopover(PopoverKind::Main);
        if (startsWhileAway)
            f->recording.setState(state);

        f->delegate->handleStatusItemClick();
        QVERIFY(f->shown(PopoverKind::Main));
        QCOMPARE(mode(), opensOn);
        // The window must take the size the view model gives for the expected mode, so the window
        // follows the panel rather than the last size it had.
        QCOMPARE(window(PopoverKind::Main)->size(), brelta::shell::MainViewViewModel::popoverSize(opensOn));
        if (!stop.isEmpty())
            QVERIFY2(visibleButton(stop.constData()), stop.constData());
    }

    // A panel asked for still opens during a recording: "Go to settings" of the recording-started popover.
    void goToSettingsStillOpensTheSettingsDuringARecording()
    {
        // With this setting false, the recording-started popover also shows its warning, and
        // goToSettingsButton belongs to that warning.
        f->settings.setValue(settings::kUseWebViewRecorderNewest, false);
        f->recording.setState(AudioRecordingState::Recording);
        f->delegate->showRecordingStartedPopover();
        auto *goToSettings =
            window(PopoverKind::RecordingStarted)->findChild<QAbstractButton *>(QStringLiteral("goToSettingsButton"));
        QVERIFY(goToSettings);
        goToSettings->click();
        // Half a second is the delay before the main popover comes back after "Go to settings".
        f->clock.advance(500ms);
        QVERIFY(f->shown(PopoverKind::Main));
        QCOMPARE(mode(), MainViewMode::Settings);
    }

    void noSmallPopoverCoversTheMainPopover_data()
    {
        QTest::addColumn<PopoverKind>("kind");
        QTest::addColumn<bool>("privacyControl");
        QTest::addColumn<bool>("beforeTheMainPopover");
        // Each of the four entries yields two rows, one for each order, which makes eight rows.
        // The headset-warning entry sets the setting false so the taller recording-started popover
        // is the one checked.
        const struct
        {
            const char *name;
            PopoverKind kind;
            bool privacyControl;
        } popovers[] = {
            {"recording started", PopoverKind::RecordingStarted, true},
            {"recording started with the headset warning", PopoverKind::RecordingStarted, false},
            {"recording reminder", PopoverKind::RecordingReminder, true},
            {"alert", PopoverKind::Alert, true},
        };
        for (const auto &popover : popovers) {
            QTest::addRow("%s, shown over the open main popover", popover.name)
                << popover.kind << popover.privacyControl << false;
            // In this row the small popover is shown first, and the main popover opens on top of
            // it.
            QTest::addRow("%s, then the main popover opens", popover.name)
                << popover.kind << popover.privacyControl << true;
        }
    }

    void noSmallPopoverCoversTheMainPopover()
    {
        QFETCH(PopoverKind, kind);
        QFETCH(bool, privacyControl);
        QFETCH(bool, beforeTheMainPopover);
        f->settings.setValue(settings::kUseWebViewRecorderNewest, privacyControl);
        f->recording.setState(AudioRecordingState::Recording);
        // Chooses the delegate call by kind; any kind other than the two recording popovers is
        // shown as an alert with fixed text.
        auto showSmall = [&] {
            if (kind == PopoverKind::RecordingStarted)
                f->delegate->showRecordingStartedPopover();
            else if (kind == PopoverKind::RecordingReminder)
                f->delegate->showRecordingReminderPopover();
            else
                f->delegate->showAlert(QStringLiteral("Could not start the recording"),
                                       QStringLiteral("Please try starting the recording manually."));
        };
        if (beforeTheMainPopover)
            showSmall();
        // As a meeting card's "Join & record" opens it: not through a click, which closes the others.
        f->delegate->showMainPopover();
        // Waiting until the main popover is active ensures that in the "shown over" rows the small
        // popover arrives while the main popover holds the focus.
        QTRY_VERIFY(window(PopoverKind::Main)->isActiveWindow());
        if (!beforeTheMainPopover)
            showSmall();
        QVERIFY(f->shown(PopoverKind::Main));
        QVERIFY(f->shown(kind));
        QString why;
        QVERIFY2(clearOfTheMainPopover(kind, &why), qPrintable(why));
        QVERIFY(QTest::qWaitForWindowExposed(window(kind)));
        // The extra 150 ms gives any late focus change time to take effect before the check that
        // the main popover is still open.
        QTest::qWait(150);
        // The user may work the main popover meanwhile: a popover shown without the focus leaves it open.
        QVERIFY(f->shown(PopoverKind::Main));
        // The grab covers the union of both frames, so one picture shows where they sit relative
        // to each other.
        const QRect both = window(PopoverKind::Main)->frameGeometry().united(window(kind)->frameGeometry());
        const QPixmap shot =
            window(PopoverKind::Main)->screen()->grabWindow(0, both.x(), both.y(), both.width(), both.height());
        // The file name comes from the data tag with spaces turned into dashes and commas removed.
        // For example, "alert, then the main popover opens" becomes
        // main-and-alert-then-the-main-popover-opens.png.
        QVERIFY(shot.save(QDir(brelta::testsupport::outputFolder())
                              .filePath(QStringLiteral("main-and-%1.png")
                                            .arg(QString::fromLatin1(QTest::currentDataTag())
                                                     .replace(QLatin1Char(' '), QLatin1Char('-'))
                                                     .remove(QLatin1Char(','))))));

        // Taller for another panel, the main popover still leaves it uncovered.
        f->delegate->mainViewModel()->switchMode(MainViewMode::Settings, false);
        // The settings panel is 400 px tall, so the small popover must still sit clear of the main
        // popover at that height.
        QCOMPARE(window(PopoverKind::Main)->height(), 400);
        QVERIFY2(clearOfTheMainPopover(kind, &why), qPrintable(why));
        // And as it grows by steps.
        f->delegate->mainViewModel()->switchMode(MainViewMode::Recording, false);
        // The second switch passes true and the height is polled with QTRY_COMPARE until it
        // settles at 400. Clearance is then checked at the final height.
        f->delegate->mainViewModel()->switchMode(MainViewMode::Calendar, true);
        QTRY_COMPARE(window(PopoverKind::Main)->height(), 400);
        QVERIFY2(clearOfTheMainPopover(kind, &why), qPrintable(why));
    }

    // While a recording cannot keep the other side out, the banner that says so gets room of its own: the
    // notice and the main popover grow to hold it (also when it comes while they show), with Stop and Pause
    // clear of it, and the main popover shrinks back once it goes.
    void thePrivacyBannerGetsRoomOfItsOwn()
    {
        using brelta::shell::PopoverSurface;
        namespace sizes = brelta::shell::sizes;
        // The notice is first shown at its base size. The other side becomes heard only after
        // that, which tests growth while it is already on screen.
        f->recording.setState(AudioRecordingState::Recording);
        f->delegate->showRecordingStartedPopover();
        QCOMPARE(window(PopoverKind::RecordingStarted)->size(), sizes::kRecordingStartedPopoverSize);
        f->recording.setOtherSideHeard(true);
        const auto *notice =
            qobject_cast<PopoverSurface *>(f->delegate->popovers()->window(PopoverKind::RecordingStarted)->root());
        QVERIFY(notice);
        // The window must settle at the surface's own heightAt for the fixed width. It must also
        // exceed the base height by more than 30 px, so the banner truly added room.
        QTRY_COMPARE(window(PopoverKind::RecordingStarted)->height(),
                     notice->heightAt(sizes::kRecordingStartedPopoverWidth));
        QVERIFY(window(PopoverKind::RecordingStarted)->height() > sizes::kRecordingStartedPopoverHeight + 30);

        f->delegate->showMainPopover();
        // The main popover has to grow beyond its plain recording height once the banner is
        // present.
        QTRY_VERIFY(window(PopoverKind::Main)->height() > sizes::kMainPopoverRecordingHeight);
        auto *banner = window(PopoverKind::Main)->findChild<QWidget *>(QStringLiteral("otherSideHeardBanner"));
        QVERIFY(banner && banner->isVisibleTo(window(PopoverKind::Main)));
        // Maps each widget's top-left corner to global coordinates, so the controls and the banner
        // compare in one space even though they have different parents.
        const auto area = [](const QWidget *widget) {
            return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
        };
        // The banner's geometry is relative to its parent. Shifting it by the parent's offset
        // within the window puts it in window coordinates, and it must then lie wholly inside the
        // window.
        QVERIFY(window(PopoverKind::Main)
                    ->rect()
                    .contains(banner->geometry().translated(
                        banner->parentWidget()->mapTo(window(PopoverKind::Main), QPoint(0, 0)))));
        // A height below heightForWidth would cut off the banner's wrapped text.
        QVERIFY(banner->height() >= banner->heightForWidth(banner->width()));
        for (const char *name : {"stopButton", "pauseButton", "durationText"}) {
            auto *control = window(PopoverKind::Main)->findChild<QWidget *>(QString::fromLatin1(name));
            // Each control must get at least its hinted height and must not overlap the banner
            // anywhere on screen.
            QVERIFY2(control && control->height() >= control->sizeHint().height(), name);
            QVERIFY2(!area(control).intersects(area(banner)), name);
        }

        f->recording.setOtherSideHeard(false);
        // Once the other side is no longer heard, the main popover returns to exactly its plain
        // recording height.
        QTRY_COMPARE(window(PopoverKind::Main)->height(), sizes::kMainPopoverRecordingHeight);
    }

    // Moved below the main popover, the recording-started popover still closes 5 s after it was shown.
    void aMovedPopoverKeepsItsTime()
    {
        // The popover is shown at t = 0, and the main popover arrives at 3 s, which moves it. At 5
        // s it must be gone, so its timer counts from the first showing and does not restart on
        // the move.
        f->recording.setState(AudioRecordingState::Recording);
        f->delegate->showRecordingStartedPopover();
        f->clock.advance(3s);
        f->delegate->showMainPopover();
        QVERIFY(f->shown(PopoverKind::RecordingStarted));
        f->clock.advance(2s);
        QVERIFY(!f->shown(PopoverKind::RecordingStarted));
    }
};

BRELTA_SHELL_TEST_MAIN(RecordingControlsTest, StatusNotifierItem)
#include "tst_recordingcontrols.moc"
