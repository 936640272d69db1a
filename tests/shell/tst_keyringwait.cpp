#include "ShellTestSupport.h"

#include "platform/keyring/KeyringControl.h"

using brelta::backend::ApiClient;
using brelta::shell::PopoverKind;
using brelta::testsupport::awaitTask;
using brelta::testsupport::shell::ShellFixture;
using brelta::testsupport::shell::waitUntil;
namespace keyring = brelta::testsupport::keyring;

namespace {
const QString kUserInfoPath = QStringLiteral("/quombler/v2/GetUserInfo");
const QString kCoachingTipsPath = QStringLiteral("/quombler/v2/GenerateCoachingTips");
} // namespace

// A signed-in user launches with the keyring locked: nothing that needs their token is sent without it, and
// what waited goes out with the token once the keyring opens.
class KeyringWaitTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ShellFixture> f;

private slots:
    void init() { f = std::make_unique<ShellFixture>(); }
    void cleanup() { f.reset(); }

    void theFeatureRefreshWaitsForTheKeyring()
    {
        f->storeSignedInUser();
        f->makeDelegate();
        keyring::LockedKeyring locked;
        QVERIFY(locked.isLocked());
        QVERIFY(f->launchAndWaitForServices());
        QCOMPARE(f->api->accessTokenState(), ApiClient::TokenState::Unreadable);

        f->delegate->handleStatusItemClick();
        QVERIFY(f->shown(PopoverKind::Main));
        QTest::qWait(300);
        QCOMPARE(f->server.receivedRequests(kUserInfoPath).size(), 0);
        // Nor does any other request that needs the token go out.
        const auto tip = awaitTask(f->api->generateCoachingTip());
        QVERIFY(tip.threw());
        QVERIFY2(tip.errorText().contains(QStringLiteral("keyring")), qPrintable(tip.errorText()));
        QCOMPARE(f->server.receivedRequests(kCoachingTipsPath).size(), 0);

        QVERIFY(locked.unlock());
        QVERIFY(waitUntil([this] { return f->server.receivedRequests(kUserInfoPath).size() == 1; }, 20000));
        QCOMPARE(f->server.receivedRequests(kUserInfoPath).first().header("Authorization"),
                 "Bearer " + f->api->accessToken().value_or(QString()).toUtf8());
    }
};

BRELTA_SHELL_TEST_MAIN(KeyringWaitTest, None)

#include "tst_keyringwait.moc"
