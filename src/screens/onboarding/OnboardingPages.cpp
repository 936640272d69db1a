/*
 * Builds the onboarding pages. Factory functions put together the welcome, microphone,
 * system-audio and post-recording pages from an OnboardingMenuElement or an OnboardingIconElement
 * plus a bottom column of controls. CalendarSyncPage starts a Google sign-in from its button and
 * watches connectedUserChanged. Once a connection appears, it shows a success banner and moves on
 * after the OnboardingView delays; it moves on at once when shown with an account already
 * connected. TryRecordingPage swaps its Record and Stop pills and its elapsed text from the trial
 * recorder's state and duration, and disables the pills while the control is busy.
 */
#include "screens/onboarding/OnboardingPages.h"

#include "analytics/AnalyticsManager.h"
#include "analytics/Event.h"
#include "designsystem/components/Banners.h"
#include "designsystem/components/BrandButton.h"
#include "designsystem/components/MediaPill.h"
#include "designsystem/foundation/Colors.h"
#include "designsystem/foundation/IconView.h"
#include "designsystem/foundation/TextView.h"
#include "screens/frames/OnboardingIconElement.h"
#include "screens/frames/OnboardingMenuElement.h"
#include "screens/onboarding/OnboardingSeams.h"
#include "screens/onboarding/OnboardingView.h"
#include "screens/onboarding/TrialRecording.h"
#include "screens/signin/HandOverNote.h"

#include <QHBoxLayout>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcOnboardingPages, "brelta.screens.OnboardingPages")

namespace brelta::screens {

using designsystem::BodySize;
using designsystem::BodyView;
using designsystem::BodyWeight;
using designsystem::BrandButton;
using designsystem::Colors;
using designsystem::IconName;

namespace {

// The pages' usual button: primary, smooth, medium, full width.
BrandButton *pageButton(const QString &title, std::optional<IconName> icon, std::function<void()> action)
{
    // Created without a parent; the layout it is added to reparents it.
    auto *button =
        new BrandButton(title, icon, BrandButton::Type::Primary, BrandButton::Shape::Smooth, BrandButton::Size::Medium);
    button->setFullSize(true);
    // The button is the connection's context, so the lambda lives exactly as long as the button.
    // An empty action turns the click into a no-op.
    QObject::connect(button, &BrandButton::clicked, button, [action = std::move(action)] {
        if (action)
            action();
    });
    return button;
}

// Returns a parentless widget with a margin-free vertical layout. A negative spacing leaves the
// style's default spacing in place.
QWidget *column(int spacing = -1)
{
    auto *widget = new QWidget;
    auto *layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    if (spacing >= 0)
        layout->setSpacing(spacing);
    return widget;
}

QVBoxLayout *layoutOf(QWidget *widget)
{
    // The static_cast holds only for widgets made by column(), whose layout is always a
    // QVBoxLayout.
    return static_cast<QVBoxLayout *>(widget->layout());
}

} // namespace

QWidget *makeWelcomePage(std::function<void()> onSignInPress, std::function<void()> onSignUpPress,
                         std::function<void()> onQuit, WebSignInWait *signInWait, std::function<void()> onRetry)
{
    // The column holds, 12 apart: a hand-over note (only while a browser sign-in is awaited), the
    // Log In button, then the sign-up row.
    QWidget *bottom = column(12);
    if (signInWait)
        layoutOf(bottom)->addWidget(new HandOverNote(signInWait, std::move(onRetry)));
    layoutOf(bottom)->addWidget(pageButton(QStringLiteral("Log In"), IconName::ExternalLink, std::move(onSignInPress)));
    auto *signUpRow = new QWidget;
    auto *row = new QHBoxLayout(signUpRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    // With the stretch after the Sign Up button, this centres the text and the button together in
    // the row.
    row->addStretch();
    row->addWidget(new BodyView(QStringLiteral("Don't have an account?"), BodySize::Medium, BodyWeight::Regular,
                                Colors::gray100()));
    auto *signUp = new BrandButton(QStringLiteral("Sign Up"), std::nullopt, BrandButton::Type::Text,
                                   BrandButton::Shape::Smooth, BrandButton::Size::Medium);
    signUp->setFixedSize(64, 24);
    QObject::connect(signUp, &BrandButton::clicked, signUp, [onSignUpPress = std::move(onSignUpPress)] {
        if (onSignUpPress)
            onSignUpPress();
    });
    row->addWidget(signUp);
    row->addStretch();
    layoutOf(bottom)->addWidget(signUpRow);
    // nullptr: the welcome page has no middle content. The page takes ownership of the bottom
    // column.
    auto *page = new OnboardingMenuElement(QStringLiteral("Welcome to Brelta"),
                                           QStringLiteral("Log in or Sign up via the browser."), nullptr, bottom);
    QObject::connect(page, &OnboardingMenuElement::quitChosen, page, [onQuit = std::move(onQuit)] {
        if (onQuit)
            onQuit();
    });
    return page;
}

QWidget *makeMicrophonePermissionPage(std::function<void()> onAllow)
{
    QWidget *bottom = column();
    // The stretch pushes the button to the bottom of the height OnboardingIconElement hands the
    // bottom content.
    layoutOf(bottom)->addStretch();
    layoutOf(bottom)->addWidget(pageButton(QStringLiteral("Turn on"), std::nullopt, std::move(onAllow)));
    // {} as the skip callback leaves this page without a Skip button.
    return new OnboardingIconElement(QStringLiteral("Turn on microphone"),
                                     QStringLiteral("To use the Brelta app, we need to access your microphone."),
                                     IconName::Mic, {}, bottom);
}

QWidget *makeSystemAudioPermissionPage(std::function<void()> onAllow)
{
    QWidget *bottom = column();
    layoutOf(bottom)->addStretch();
    // The button and the note share their own column, 24 apart, so the stretch above pushes both
    // down as one block.
    QWidget *stack = column(24);
    layoutOf(stack)->addWidget(pageButton(QStringLiteral("Give access"), std::nullopt, std::move(onAllow)));
    auto *note = new QWidget;
    auto *row = new QHBoxLayout(note);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addStretch();
    // Bottom alignment lines the small icon up with the text's bottom edge.
    row->addWidget(new designsystem::IconView(IconName::Info, designsystem::IconSize::Small), 0, Qt::AlignBottom);
    row->addWidget(new BodyView(QStringLiteral("We will not record your screen"), BodySize::Small, BodyWeight::Regular,
                                Colors::gray100()),
                   0, Qt::AlignBottom);
    row->addStretch();
    layoutOf(stack)->addWidget(note);
    layoutOf(bottom)->addWidget(stack);
    return new OnboardingIconElement(
        QStringLiteral("Only record your voice"),
        QStringLiteral("When allowing Screen & System Audio\nRecording you will get the possibility to only record "
                       "your voice in video meetings."),
        IconName::UserCheck, {}, bottom);
}

QWidget *makePostRecordingPage(std::function<void()> onGoNext)
{
    QWidget *bottom = column();
    layoutOf(bottom)->addStretch();
    layoutOf(bottom)->addWidget(pageButton(QStringLiteral("Got it"), std::nullopt, std::move(onGoNext)));
    return new OnboardingIconElement(
        QStringLiteral("All done!"),
        QStringLiteral("Your personal feedback is on its way. You will soon get a notification."), IconName::Check, {},
        bottom);
}

// Calendar ----------------------------------------------------------------------------------------------

CalendarSyncPage::CalendarSyncPage(GoogleConnection *google, const analytics::AnalyticsManager *analytics,
                                   std::function<void()> onGoNext, QWidget *parent)
    : QWidget(parent)
    , m_google(google)
    , m_analytics(analytics)
    , m_onGoNext(std::move(onGoNext))
{
    // The banner sits above the stretch, right under the title, and stays hidden until a
    // connection is seen.
    QWidget *bottom = column();
    m_banner = new designsystem::SuccessBanner(QStringLiteral("Calendar successfully connected"));
    m_banner->hide();
    layoutOf(bottom)->addWidget(m_banner);
    layoutOf(bottom)->addStretch();
    m_connect =
        pageButton(QStringLiteral("Connect Google Calendar"), IconName::GoogleCalendar, [this] { connectPressed(); });
    layoutOf(bottom)->addWidget(m_connect);
    // Skip calls the same m_onGoNext as a finished connection. m_page is kept so its Skip button
    // can be hidden later.
    m_page = new OnboardingIconElement(
        QStringLiteral("Connect your calendar"),
        QStringLiteral("When connecting your Google Calendar, we send reminders to use Brelta for your meetings."),
        IconName::Calendar, [this] { m_onGoNext(); }, bottom);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_page);
    // The starting state, so that accountChanged reacts only to a change from disconnected to
    // connected.
    m_wasConnected = m_google && m_google->hasConnectedUser();
    if (m_google)
        connect(m_google, &GoogleConnection::connectedUserChanged, this, &CalendarSyncPage::accountChanged);
}

void CalendarSyncPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A calendar connected earlier: nothing to do on this page.
    if (!event->spontaneous() && m_google && m_google->hasConnectedUser() && !m_hasSynced)
        QTimer::singleShot(0, this, [this] { m_onGoNext(); });
}

void CalendarSyncPage::accountChanged()
{
    const bool connected = m_google->hasConnectedUser();
    // std::exchange stores the new state and returns the old one. For example, false to true
    // passes, while true to true, true to false, or any change after the sync has already run
    // returns.
    if (std::exchange(m_wasConnected, connected) == connected || !connected || m_hasSynced)
        return;
    QPointer<CalendarSyncPage> self(this);
    // Both timers have this page as context, so they are dropped if it is destroyed. After the
    // banner delay, the page marks itself synced, shows the banner and sets the button loading.
    // Hiding Skip at that point blocks any second way forward.
    QTimer::singleShot(OnboardingView::kCalendarBannerDelay, this, [this] {
        m_hasSynced = true;
        m_banner->show();
        m_connect->setLoading(true);
        if (QWidget *skip = m_page->skipButton())
            skip->hide();
    });
    // Started at the same moment as the banner timer, so kCalendarHandOver counts from the
    // connection, not from the banner.
    QTimer::singleShot(OnboardingView::kCalendarHandOver, this, [this] { m_onGoNext(); });
}

void CalendarSyncPage::connectPressed()
{
    // The click reaches analytics even when the guard below then ignores it.
    analytics::sendClick(m_analytics, analytics::event::ScreenName::OnboardingPopover,
                         analytics::event::ComponentName::ConnectGoogleCalendarButton);
    // A second browser sign-in beside the first would leave one of them answering to nobody.
    if (!m_google || m_signInRunning || m_hasSynced)
        return;
    // Set before the sign-in starts, and cleared only when its coroutine ends, whether it succeeds
    // or fails.
    m_signInRunning = true;
    // The lambda captures nothing. Its parameters live in the coroutine frame across the co_await,
    // and the QPointer tells whether the page still exists afterwards.
    [](QPointer<CalendarSyncPage> self, GoogleConnection *google) -> QCoro::Task<> {
        try {
            QCoro::Task<> signIn = google->signIn();
            co_await std::move(signIn);
        } catch (const std::exception &error) {
            // Failures are logged and swallowed. A completed sign-in shows up through
            // connectedUserChanged and accountChanged, not here.
            qCInfo(lcOnboardingPages).noquote() << "the Google sign-in did not complete:" << error.what();
        } catch (...) {
            qCInfo(lcOnboardingPages) << "the Google sign-in did not complete";
        }
        if (self)
            self->m_signInRunning = false;
    }(QPointer<CalendarSyncPage>(this), m_google);
}

// Trial --------------------------------------------------------------------------------------------------

TryRecordingPage::TryRecordingPage(TrialRecorder *recorder, TrialRecordingControl *control,
                                   std::function<void()> onSkip, QWidget *parent)
    : QWidget(parent)
    , m_recorder(recorder)
    , m_control(control)
{
    // The stretch pushes the elapsed text and the pills down to the bottom of the page.
    QWidget *bottom = column();
    layoutOf(bottom)->addStretch();
    m_elapsed = new BodyView(QString(), BodySize::Small, BodyWeight::Regular, Colors::gray100());
    m_elapsed->setObjectName(QStringLiteral("trialElapsed"));
    layoutOf(bottom)->addWidget(m_elapsed, 0, Qt::AlignHCenter);
    m_record = new designsystem::MediaPill(QStringLiteral("Record"), IconName::Mic);
    m_stop = new designsystem::MediaPill(QStringLiteral("Stop"), IconName::Stop, Colors::negative());
    layoutOf(bottom)->addWidget(m_record, 0, Qt::AlignHCenter);
    layoutOf(bottom)->addWidget(m_stop, 0, Qt::AlignHCenter);
    // Both pills call TrialRecordingControl::press. refresh() keeps exactly one of them visible.
    for (designsystem::MediaPill *pill : {m_record, m_stop})
        connect(pill, &designsystem::MediaPill::clicked, m_control, &TrialRecordingControl::press);
    auto *page = new OnboardingIconElement(QStringLiteral("Now, let's try it out!"), kSubtitle, IconName::Audio,
                                           std::move(onSkip), bottom);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page);
    // The page refreshes on state, duration and busy changes. The first call below sets the
    // visibility before the page is ever shown.
    connect(m_recorder, &TrialRecorder::stateChanged, this, &TryRecordingPage::refresh);
    connect(m_recorder, &TrialRecorder::durationChanged, this, &TryRecordingPage::refresh);
    connect(m_control, &TrialRecordingControl::busyChanged, this, &TryRecordingPage::refresh);
    refresh();
}

void TryRecordingPage::refresh()
{
    // Any state other than Recording shows Record and hides the elapsed text.
    const bool recording = m_recorder->state() == recording::AudioRecordingState::Recording;
    m_elapsed->setText(trialElapsedText(m_recorder->recordingDuration()));
    m_elapsed->setVisible(recording);
    m_record->setVisible(!recording);
    m_stop->setVisible(recording);
    for (designsystem::MediaPill *pill : {m_record, m_stop})
        pill->setEnabled(!m_control->isBusy());
}

} // namespace brelta::screens
