// The main popover (its header and recorder row in each recording state) and the small popovers around a
// recording: started (with and without the headset warning), ended, the reminder, the alert and the hint.

#include "ScreenData.h"
#include "Shots.h"

#include "platform/StoredSettings.h"
#include "shell/MainView.h"
#include "shell/MainViewViewModel.h"
#include "shell/PopoverSizes.h"
#include "shell/RecorderView.h"
#include "shell/popovers/PopoverSurface.h"
#include "shell/popovers/RecordingPopovers.h"

#include <QPointer>

#include <memory>

namespace brelta::screenshots {

namespace {

using shell::MainViewMode;
using Status = shell::MicrophonePermissions::MicrophoneStatus;

// The main popover on its recorder panel, at the size the view model gives the program's popover. The view
// model lives as long as the view.
QWidget *mainPopover(ScreenData &data)
{
    // The resize callback is made before the view exists. It shares this QPointer, which is filled
    // in once the view is built and reads null if the view is gone, so a late call then does
    // nothing.
    auto popover = std::make_shared<QPointer<QWidget>>();
    // The model asks for resizes through this callback; the duration it passes is ignored here.
    auto *model = new shell::MainViewViewModel([popover](QSize size, std::chrono::milliseconds) {
        if (*popover)
            (*popover)->resize(size);
    });
    // The recorder reads the session, permissions and alerts from the screen's data, so that data
    // must outlive the view.
    shell::RecorderViewDependencies recorder;
    recorder.session = &data.recording;
    recorder.permissions = &data.permissions;
    recorder.alerts = &data.shell;
    shell::MainViewActions actions;
    // The actions are stubs: opening a link reports success, and closing, signing out and quitting
    // do nothing.
    actions.webApplicationBase = data.server.baseUrl().toString();
    actions.username = [] { return QStringLiteral("dev@brelta.test"); };
    actions.openUrl = [](const QUrl &) { return true; };
    actions.closePopover = [] {};
    actions.signOut = [] {};
    actions.quit = [] {};
    auto *view = new shell::MainView(model, new shell::RecorderView(recorder), actions);
    // Parented only now, because the view did not exist when the model was built.
    model->setParent(view);
    *popover = view;
    // Sized once here for the recorder panel, so the shot has the right size even if the model
    // never calls back.
    view->resize(model->currentPopoverSize(shell::MainViewMode::Recording));
    return view;
}

Shot recorderShot(const QString &name, AudioRecordingState state, qint64 seconds,
                  Status microphone = Status::Authorized, bool systemAudio = true, bool otherSideHeard = false)
{
    // Captures the arguments by value and sets the fakes before building the popover, so it shows
    // that state from the start. 754 seconds is 12 min 34 s.
    return Shot{name, [=](ScreenData &data) {
                    data.permissions.status = microphone;
                    data.permissions.systemAudio = systemAudio;
                    data.recording.set(state, seconds);
                    data.recording.setOtherSideHeard(otherSideHeard);
                    return mainPopover(data);
                }};
}

QWidget *sized(QWidget *root, QSize size)
{
    root->resize(size);
    return root;
}

// At the size the program gives the popover: `usual`, taller where its content needs more.
QWidget *fitted(shell::PopoverSurface *root, QSize usual)
{
    // fittedSize gives `usual` unless the content needs more height.
    root->resize(root->fittedSize(usual));
    return root;
}

} // namespace

QList<Shot> mainShots()
{
    using State = AudioRecordingState;
    // The last two show a missing microphone (status not yet decided, no system audio) and missing
    // system audio alone.
    QList<Shot> shots{
        recorderShot(QStringLiteral("main-stopped"), State::Stopped, 0),
        recorderShot(QStringLiteral("main-recording"), State::Recording, 754),
        recorderShot(QStringLiteral("main-recording-other-side-heard"), State::Recording, 754, Status::Authorized, true,
                     true),
        recorderShot(QStringLiteral("main-paused"), State::Paused, 754),
        recorderShot(QStringLiteral("main-paused-other-side-heard"), State::Paused, 754, Status::Authorized, true,
                     true),
        recorderShot(QStringLiteral("main-no-microphone"), State::Stopped, 0, Status::NotDetermined, false),
        recorderShot(QStringLiteral("main-no-system-audio"), State::Stopped, 0, Status::Authorized, false),
    };
    shots << Shot{QStringLiteral("popover-recording-started"), [](ScreenData &data) {
                      // The same root is shot twice, once with this setting on at the usual size
                      // and once with it off at the warning size.
                      data.settings.setValue(platform::settings::kUseWebViewRecorderNewest, true);
                      return fitted(new shell::RecordingStartedRoot(&data.settings, [] {}),
                                    shell::sizes::kRecordingStartedPopoverSize);
                  }};
    shots << Shot{QStringLiteral("popover-recording-started-warning"), [](ScreenData &data) {
                      data.settings.setValue(platform::settings::kUseWebViewRecorderNewest, false);
                      return fitted(new shell::RecordingStartedRoot(&data.settings, [] {}),
                                    shell::sizes::kRecordingStartedWarningPopoverSize);
                  }};
    shots << Shot{QStringLiteral("popover-recording-started-other-side-heard"), [](ScreenData &data) {
                      data.settings.setValue(platform::settings::kUseWebViewRecorderNewest, true);
                      // Three seconds into a recording in which the other side has been heard;
                      // this root is also given the recording.
                      data.recording.set(State::Recording, 3);
                      data.recording.setOtherSideHeard(true);
                      return fitted(new shell::RecordingStartedRoot(
                                        &data.settings, [] {}, nullptr, &data.recording),
                                    shell::sizes::kRecordingStartedPopoverSize);
                  }};
    shots << Shot{QStringLiteral("popover-recording-ended"), [](ScreenData &) {
                      return fitted(new shell::RecordingEndedRoot, shell::sizes::kRecordingEndedPopoverSize);
                  }};
    shots << Shot{QStringLiteral("popover-recording-ended-stopped-early"), [](ScreenData &) {
                      auto *root = new shell::RecordingEndedRoot;
                      root->setStoppedEarly(true);
                      return fitted(root, shell::sizes::kRecordingEndedPopoverSize);
                  }};
    shots << Shot{QStringLiteral("popover-reminder"), [](ScreenData &data) {
                      // 1800 s is 30 min into the recording, and the next shot's 6900 s is 1 h 55
                      // min.
                      data.recording.set(State::Recording, 1800);
                      return fitted(new shell::RecordingReminderRoot(&data.recording, [] {}),
                                    shell::sizes::kRecordingStartedPopoverSize);
                  }};
    shots << Shot{QStringLiteral("popover-reminder-extend"), [](ScreenData &data) {
                      data.recording.set(State::Recording, 6900);
                      auto *root = new shell::RecordingReminderRoot(&data.recording, [] {});
                      // The height given is 0, so the shot is exactly as tall as its content
                      // needs, at the warning width.
                      return fitted(root, QSize(shell::sizes::kRecordingStartedPopoverWarningWidth, 0));
                  }};
    shots << Shot{
        QStringLiteral("popover-alert"), [](ScreenData &) {
            const QString title = QStringLiteral("Recording too short");
            const QString message = QStringLiteral("Record at least a minute to get feedback.");
            // Its height comes from the title and message it shows.
            return sized(new shell::AlertRoot(title, message),
                         QSize(shell::sizes::kRecordingEndedPopoverWidth, shell::AlertRoot::heightFor(title, message)));
        }};
    // The hint is given the screen data's clock.
    shots << Shot{QStringLiteral("popover-post-onboarding"), [](ScreenData &data) {
                      return sized(new shell::PostOnboardingRoot(&data.clock, [] {}),
                                   shell::sizes::kPostOnboardingPopoverSize);
                  }};
    return shots;
}

} // namespace brelta::screenshots
