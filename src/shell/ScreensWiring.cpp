/*
 * Builds the screens the shell mounts: the sign-in root, the settings panel inside the main view,
 * and the standalone settings view. One settings widget view model lives here for the whole run
 * and is shared with the panel. `setErrorTracker` passes a tracker that arrives after construction
 * to both the stored dependencies and the model. `signedOut` resets that model and returns the
 * mounted panel to its top, so the next user starts fresh.
 */
#include "shell/ScreensWiring.h"

#include "platform/SettingsStore.h"
#include "platform/StoredSettings.h"
#include "recording/session/RecordingsDirectory.h"
#include "screens/WebAddress.h"
#include "screens/frames/OnboardingBackgroundView.h"
#include "screens/settings/SettingsView.h"
#include "screens/settings/SettingsWidgetView.h"
#include "screens/settings/SettingsWidgetViewModel.h"
#include "screens/signin/SignInView.h"
#include "shell/MainView.h"
#include "shell/PopoverSizes.h"

#include "designsystem/components/WidgetContainerView.h"

#include <QScrollArea>
#include <QScrollBar>

namespace brelta::shell {

ScreensWiring::ScreensWiring(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_deps(dependencies)
    , m_model(std::make_unique<screens::SettingsWidgetViewModel>(screens::SettingsWidgetViewModel::Dependencies{
          m_deps.client, m_deps.settings, m_deps.clock, m_deps.errorTracker}))
{}

ScreensWiring::~ScreensWiring() = default;

void ScreensWiring::setErrorTracker(platform::ErrorTracker *errorTracker)
{
    // Both are updated: the stored copy is what later-built screens read, and the model keeps its
    // own pointer.
    m_deps.errorTracker = errorTracker;
    m_model->setErrorTracker(errorTracker);
}

QWidget *ScreensWiring::makeSignInRoot(std::function<void(const QString &, const QString &)> didSignIn,
                                       std::function<void()> quit)
{
    // No session delegate: the user is stored by didSignIn, once. The form lives until then (the main root
    // discards it only once a user is stored), so its answer always finds it.
    auto *signIn = new screens::SignInView({m_deps.client, nullptr, screens::web::compiledInBase()});
    // The form is the connection's context, so these lambdas go away with it; an empty callback is
    // skipped rather than called.
    connect(signIn, &screens::SignInView::signedIn, signIn,
            [didSignIn = std::move(didSignIn)](const QString &userId, const QString &email) {
                if (didSignIn)
                    didSignIn(userId, email);
            });
    connect(signIn, &screens::SignInView::quitChosen, signIn, [quit = std::move(quit)] {
        if (quit)
            quit();
    });
    auto *root = new screens::OnboardingBackgroundView(true, signIn);
    // The sign-in root takes the onboarding popover's fixed size.
    root->setFixedSize(sizes::kOnboardingPopoverSize);
    return root;
}

void ScreensWiring::mountSettings(MainView *mainView)
{
    screens::SettingsWidgetView::Dependencies deps;
    deps.model = m_model.get();
    deps.clock = m_deps.clock;
    deps.calendar = m_deps.calendar;
    deps.recorder = m_deps.recorder;
    deps.analytics = m_deps.analytics;
    deps.network = m_deps.network;
    platform::SettingsStore *settings = m_deps.settings;
    // The store is captured rather than the name, so each call reads the user stored at that
    // moment, including one stored after sign-in.
    deps.username = [settings] { return settings->value(platform::settings::kUsername); };
    deps.webBase = screens::web::compiledInBase();
    auto *panel = new screens::SettingsWidgetView(std::move(deps));
    m_panel = panel;
    // `m_panel` is set before mounting; the container the main view returns is handed back to the
    // panel.
    panel->setContainer(mainView->setPanelContent(MainViewMode::Settings, QStringLiteral("Settings"), panel));
}

QWidget *ScreensWiring::makeSettingsView()
{
    // The recordings directory is looked up each time the view asks, not fixed when the view is
    // built.
    return new screens::SettingsView({m_deps.settings, [] { return recording::recordingsDirectory(); }, {}});
}

void ScreensWiring::focusPrivacySettings()
{
    if (m_panel)
        m_panel->focusPrivacySettings();
}

void ScreensWiring::signedOut()
{
    // The model is reset even when no panel was mounted; the panel's focus request and scroll
    // position are cleared only if it exists.
    m_model->reset();
    if (m_panel) {
        m_panel->clearFocusRequest();
        m_panel->scrollArea()->verticalScrollBar()->setValue(0);
    }
}

} // namespace brelta::shell
