#include "ShellTestSupport.h"

using brelta::backend::ApiClient;
using brelta::shell::PopoverKind;
using brelta::testsupport::awaitTask;
using brelta::testsupport::shell::ShellFixture;
namespace settings = brelta::platform::settings;

// A signed-in user's settings file found emptied at launch, with the backup the last save left beside it
// and the user's tokens in the keyring.
class EmptiedSettingsTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ShellFixture> f;

private slots:
    void cleanup() { f.reset(); }

    // The user goes on where they were: signed in, onboarding done, the microphone allowed.
    void anEmptiedFileBringsNothingBackToTheStart()
    {
        const QByteArray lastSaved("[General]\nisMicrophoneConsentGiven=true\nisOnboardingCompleted=true\n"
                                   "userId=u-earlier\nusername=dev@brelta.test\n");
        f = std::make_unique<ShellFixture>(QByteArray(), lastSaved);
        auto earlier = f->makeClient();
        const auto identity = awaitTask(earlier->signIn(f->server.seededUser().email, f->server.seededUser().password));
        QVERIFY2(identity.succeeded(), qPrintable(identity.errorText()));
        // Reads queue behind the sign-in's writes: once this answers, the tokens are stored.
        QVERIFY(awaitTask(f->keychain.getString(brelta::backend::KeychainKey::AccessToken)).succeeded());
        earlier.reset();

        f->makeDelegate();
        QVERIFY(f->launchAndWaitForServices());
        QCOMPARE(f->api->accessTokenState(), ApiClient::TokenState::Held);
        f->clock.advance(std::chrono::seconds(2));
        QVERIFY(!f->shown(PopoverKind::Onboarding));

        f->delegate->handleStatusItemClick();
        QVERIFY(f->shown(PopoverKind::Main));
        QVERIFY(!f->shown(PopoverKind::Onboarding));
        QCOMPARE(f->settings.text(settings::kUsername), std::optional(QStringLiteral("dev@brelta.test")));
        QVERIFY(f->settings.value(settings::kMicrophoneConsentGiven));
        QVERIFY(f->settings.value(settings::kOnboardingCompleted));
    }
};

BRELTA_SHELL_TEST_MAIN(EmptiedSettingsTest, None)

#include "tst_emptiedsettings.moc"
