// The onboarding popover's pages, each on the onboarding background, and the sign-in screen with its
// errors.

#include "ScreenData.h"
#include "Shots.h"

#include "designsystem/components/BrandButton.h"
#include "designsystem/components/BrandInput.h"
#include "screens/frames/OnboardingBackgroundView.h"
#include "screens/onboarding/OnboardingPages.h"
#include "screens/onboarding/SetGoalsView.h"
#include "screens/onboarding/TrialRecording.h"
#include "screens/settings/SettingsWidgetViewModel.h"
#include "screens/signin/SignInView.h"
#include "shell/PopoverSizes.h"

namespace brelta::screenshots {

namespace {

using State = AudioRecordingState;

// Wraps the page in the onboarding background, which takes the page, and sizes it to the
// onboarding popover; without the highlight by default.
QWidget *onPopover(QWidget *page, bool withHighlight = false)
{
    auto *background = new screens::OnboardingBackgroundView(withHighlight, page);
    background->resize(shell::sizes::kOnboardingPopoverSize);
    return background;
}

Shot pageShot(const QString &name, std::function<QWidget *(ScreenData &)> makePage)
{
    // makePage is copied into the lambda, so each build calls it anew on the plain background.
    return Shot{name, [makePage](ScreenData &data) { return onPopover(makePage(data)); }};
}

QWidget *trialPage(ScreenData &data, State state, qint64 seconds)
{
    // The shared recording is set before the control and page exist, so both read this state and
    // duration when built.
    data.recording.set(state, seconds);
    auto *control = new screens::TrialRecordingControl(
        screens::TrialRecordingControl::Dependencies{&data.trialRecording, &data.shell, nullptr, nullptr});
    auto *page = new screens::TryRecordingPage(&data.trialRecording, control, [] {});
    // The control is reparented to the page so it is deleted along with it.
    control->setParent(page);
    return page;
}

// The main popover while nobody is signed in: the form on the highlighted background.
QWidget *signIn(ScreenData &data)
{
    // The form talks to the shared client and quiet shell with the local backend's base URL, on
    // the highlighted background.
    return onPopover(new screens::SignInView(
                         screens::SignInView::Dependencies{data.client.get(), &data.shell, data.server.baseUrl()}),
                     true);
}

// Types into the form and presses "Continue", then waits for the answer.
void signInWith(QWidget *root, ScreenData &, const QString &email, const QString &password)
{
    auto *view = child<screens::SignInView>(root);
    view->emailField()->setText(email);
    view->passwordField()->setText(password);
    // Clicks only with a password and an enabled button; "ada@example" with an empty password is
    // only typed, leaving any field error to show.
    if (!password.isEmpty() && view->continueButton()->isEnabled()) {
        view->continueButton()->click();
        // Waits up to the default 5 s for the request to end; the result is ignored.
        ScreenData::waitUntil([view] { return !view->isLoading(); });
    }
}

} // namespace

QList<Shot> onboardingShots()
{
    QList<Shot> shots;
    shots << Shot{QStringLiteral("onboarding-welcome"),
                  [](ScreenData &) { return onPopover(screens::makeWelcomePage([] {}, [] {}, [] {}), true); }};
    shots << pageShot(QStringLiteral("onboarding-goals"), [](ScreenData &data) {
        // The goals view takes ownership of its model through the unique_ptr.
        screens::SettingsWidgetViewModel::Dependencies model{data.client.get(), &data.settings, &data.clock, nullptr};
        return new screens::SetGoalsView(
            std::make_unique<screens::SettingsWidgetViewModel>(model), [] {}, [] {});
    });
    shots << pageShot(QStringLiteral("onboarding-calendar"),
                      [](ScreenData &data) { return new screens::CalendarSyncPage(&data.google, nullptr, [] {}); });
    shots << pageShot(QStringLiteral("onboarding-microphone"),
                      [](ScreenData &) { return screens::makeMicrophonePermissionPage([] {}); });
    shots << pageShot(QStringLiteral("onboarding-system-audio"),
                      [](ScreenData &) { return screens::makeSystemAudioPermissionPage([] {}); });
    shots << pageShot(QStringLiteral("onboarding-trial"),
                      [](ScreenData &data) { return trialPage(data, State::Stopped, 0); });
    shots << pageShot(QStringLiteral("onboarding-trial-recording"),
                      [](ScreenData &data) { return trialPage(data, State::Recording, 83); });
    shots << pageShot(QStringLiteral("onboarding-all-done"),
                      [](ScreenData &) { return screens::makePostRecordingPage([] {}); });

    shots << Shot{QStringLiteral("signin-empty"), signIn};
    shots << Shot{QStringLiteral("signin-invalid-email"), signIn, [](QWidget *root, ScreenData &data) {
                      signInWith(root, data, QStringLiteral("ada@example"), QString());
                  }};
    // A long address as typed (38 characters): the field uses the whole width of its box.
    shots << Shot{QStringLiteral("signin-long-email"), signIn, [](QWidget *root, ScreenData &data) {
                      signInWith(root, data, QStringLiteral("ada.lovelace.byron@example-company.com"), QString());
                  }};
    shots << Shot{QStringLiteral("signin-wrong-password"), signIn, [](QWidget *root, ScreenData &data) {
                      signInWith(root, data, QStringLiteral("dev@brelta.test"), QStringLiteral("not-the-password"));
                  }};
    shots << Shot{QStringLiteral("signin-no-connection"), signIn, [](QWidget *root, ScreenData &data) {
                      // Every sign-in request now gets a dropped connection, even with the right
                      // password below.
                      data.server.setResponse(QStringLiteral("/authn/password"),
                                              devserver::CannedResponse::droppedConnection());
                      signInWith(root, data, QStringLiteral("dev@brelta.test"), QStringLiteral("brelta-dev-password"));
                      // Cleared after the wait so the canned response does not stay on the server.
                      data.server.clearResponse(QStringLiteral("/authn/password"));
                  }};
    return shots;
}

} // namespace brelta::screenshots
