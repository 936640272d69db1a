/*
 * Data-driven checks of link handling. parseRouteUrl is tested for which links it accepts and
 * which query items survive as parameters, and RouteRequest::hasSendableCode for which codes may
 * be sent. The delegate's handleOpenUrls is tested end to end: the trace of seam calls, the
 * popover it ends in, the recordings started and any /token request. init gives each test a fresh
 * ShellFixture. makeDelegate sets the fixture's permission manager before the delegate is built.
 * Links handled during launch are timed on the fixture's clock; the others are awaited with
 * waitUntil or a spy on UrlRouter::taskFinished.
 */
#include "ShellTestSupport.h"

#include "platform/desktop/PopoverWindow.h"
#include "shell/MainViewViewModel.h"
#include "shell/popovers/PopoverSurface.h"
#include "shell/popovers/Popovers.h"
#include "shell/routes/RouteRequest.h"
#include "shell/routes/UrlRouter.h"

#include <QSignalSpy>

#include <nlohmann/json.hpp>

using namespace std::chrono_literals;
using brelta::platform::AudioAccessProbe;
using brelta::platform::AudioAccessProbeResult;
using brelta::platform::PermissionManager;
using brelta::shell::AlertRoot;
using brelta::shell::PopoverKind;
using brelta::shell::RouteRequest;
using brelta::testsupport::shell::ShellFixture;
using brelta::testsupport::shell::waitUntil;
namespace settings = brelta::platform::settings;

using Params = QMap<QString, QString>;
// Registers PopoverKind so QTest can carry it in a data column and QFETCH can read it back in
// routes.
Q_DECLARE_METATYPE(PopoverKind)

namespace {

// Probes that answer as the row says, at once.
class ScriptedProbe final : public AudioAccessProbe
{
public:
    // Both answers are fixed at construction. routes passes the row's probesOpen for both, so
    // microphone and system audio are always open or closed together there.
    ScriptedProbe(bool microphone, bool systemAudio) : m_microphone(microphone), m_systemAudio(systemAudio) {}
    // The timeout argument is ignored and the task completes without suspending, so a permission
    // check never waits on a real device.
    QCoro::Task<AudioAccessProbeResult> probeMicrophone(std::chrono::milliseconds) override
    {
        co_return AudioAccessProbeResult{m_microphone, QStringLiteral("scripted")};
    }
    // Same as the microphone probe, but answers with m_systemAudio.
    QCoro::Task<AudioAccessProbeResult> probeSystemAudio(std::chrono::milliseconds) override
    {
        co_return AudioAccessProbeResult{m_systemAudio, QStringLiteral("scripted")};
    }

private:
    bool m_microphone;
    bool m_systemAudio;
};

// qobject_cast yields null when the Alert window's root is not an AlertRoot; the empty string then
// makes the caller's QCOMPARE fail instead of dereferencing null.
QString alertTitle(const brelta::shell::AppDelegate &delegate)
{
    auto *root = qobject_cast<AlertRoot *>(delegate.popovers()->window(PopoverKind::Alert)->root());
    return root ? root->title() : QString();
}

// Builds a string of exactly length copies of 'v'. This lets rows sit on either side of a limit,
// e.g. 1024 against 1025 for values and 2048 against 2049 for codes.
QString longText(int length)
{
    return QString(length, QLatin1Char('v'));
}

} // namespace

class RoutesTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ShellFixture> f;
    // Owned by the test while the fixture only gets a raw pointer to it; cleanup resets f before
    // this, so the fixture never holds a dangling pointer.
    std::unique_ptr<PermissionManager> permissions;

    // Must run before launchAndWaitForServices. It stores a signed-in user only when onboarded,
    // and installs the scripted permission manager before f->makeDelegate builds the delegate
    // around it.
    void makeDelegate(bool onboarded, bool microphone, bool systemAudio)
    {
        if (onboarded)
            f->storeSignedInUser();
        permissions =
            std::make_unique<PermissionManager>(&f->settings, std::make_unique<ScriptedProbe>(microphone, systemAudio));
        // The user allowed the microphone in Brelta once; whether it opens is the probe's answer.
        f->settings.setValue(settings::kMicrophoneConsentGiven, true);
        f->permissions = permissions.get();
        f->makeDelegate();
    }

private slots:
    void init() { f = std::make_unique<ShellFixture>(); }
    // The fixture goes first because it points at the permission manager owned here.
    void cleanup()
    {
        f.reset();
        permissions.reset();
    }

    // What a link reads as: the source parameters a recording would store and send, the code.
    void parsing_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<Params>("params");
        QTest::addColumn<QString>("code");
        // dropped is the number of entries in droppedItems. As the rows show, this counts items
        // removed outright as well as items kept with characters stripped.
        QTest::addColumn<int>("dropped");

        // The bare item "flag" has no '=' and becomes a parameter with an empty value rather than
        // being dropped.
        QTest::newRow("items become parameters; an item without value is empty")
            << "brelta://app/record?meeting=abc&source=web&flag" << true
            << Params{{"meeting", "abc"}, {"source", "web"}, {"flag", ""}} << "" << 0;
        QTest::newRow("the scheme in capitals") << "BRELTA://app/settings" << true << Params{} << "" << 0;
        QTest::newRow("another scheme") << "https://app/settings" << false << Params{} << "" << 0;
        QTest::newRow("another host") << "brelta://evil/settings" << false << Params{} << "" << 0;
        // QUrl lowercases the host, so APP.x reads as app.x, which is still not the accepted host
        // and is refused.
        QTest::newRow("the host in capitals is another host")
            << "brelta://APP.x/settings" << false << Params{} << "" << 0;
        // Of two code items only the first is kept, both in queryDictionary and as code; the
        // second counts as the one dropped item.
        QTest::newRow("the first code wins")
            << "brelta://app/auth?code=first&code=second" << true << Params{{"code", "first"}} << "first" << 1;
        // An empty first code still takes the key and causes the second to be dropped, yet leaves
        // no code: code.value_or yields "" in parsing.
        QTest::newRow("a first code without value is no code")
            << "brelta://app/auth?code=&code=second" << true << Params{{"code", ""}} << "" << 1;
        // "a b" and "<x>" are both dropped (2), while letters, digits, '.', '-' and '_' pass, as
        // "ok.name-1_" shows.
        QTest::newRow("names that are not plain are dropped")
            << "brelta://app/record?a%20b=1&%3Cx%3E=2&ok.name-1_=3" << true << Params{{"ok.name-1_", "3"}} << "" << 2;
        // A 65-character name is refused while the short name b survives, so the name limit lies
        // below 65.
        QTest::newRow("a name of 65 characters is dropped")
            << QStringLiteral("brelta://app/record?%1=1&b=2").arg(QString(65, QLatin1Char('n'))) << true
            << Params{{"b", "2"}} << "" << 1;
        // The value limit sits at 1024: a takes exactly 1024 characters and is kept, b takes 1025
        // and counts as the one dropped item.
        QTest::newRow("a value of 1024 characters stays, 1025 is dropped")
            << QStringLiteral("brelta://app/record?a=%1&b=%2").arg(longText(1024), longText(1025)) << true
            << Params{{"a", longText(1024)}} << "" << 1;
        // Line feed, NUL, DEL, U+0085 and ESC are removed from the value while its printable rest,
        // "abcde[0m", is kept. The stripped item counts once in droppedItems.
        QTest::newRow("control characters are dropped from values")
            << "brelta://app/record?meeting=a%0Ab%00c%7Fd%C2%85e%1B[0m&source=web" << true
            << Params{{"meeting", "abcde[0m"}, {"source", "web"}} << "" << 1;
        // Unlike a value, a name holding a control character is not cleaned; the whole item goes.
        QTest::newRow("a name that ends in a line feed is dropped")
            << "brelta://app/record?meeting%0A=1&b=2" << true << Params{{"b", "2"}} << "" << 1;
        QTest::newRow("line and paragraph separators are dropped from values")
            << "brelta://app/record?meeting=a%E2%80%A8b%E2%80%A9c" << true << Params{{"meeting", "abc"}} << "" << 1;
        // Tab, CR and LF are stripped from the code too, and the cleaned "abcd" is what becomes
        // code.
        QTest::newRow("and from a code") << "brelta://app/auth?code=ab%09cd%0D%0A" << true << Params{{"code", "abcd"}}
                                         << "abcd" << 1;
        QString many = QStringLiteral("brelta://app/record?");
        Params first20;
        for (int i = 0; i < 25; ++i) {
            // The name is padded to two digits, so i = 7 appends "p07=7&"; items p00 to p19 are
            // expected to survive and p20 to p24 make the 5 dropped.
            many += QStringLiteral("p%1=%2&").arg(i, 2, 10, QLatin1Char('0')).arg(i);
            if (i < 20)
                first20.insert(QStringLiteral("p%1").arg(i, 2, 10, QLatin1Char('0')), QString::number(i));
        }
        QTest::newRow("at most 20 items") << many << true << first20 << "" << 5;
    }

    void parsing()
    {
        QFETCH(QString, url);
        QFETCH(bool, accepted);
        QFETCH(Params, params);
        QFETCH(QString, code);
        QFETCH(int, dropped);
        const brelta::shell::RouteParse parse = brelta::shell::parseRouteUrl(QUrl(url));
        QCOMPARE(bool(parse.request), accepted);
        // A refused link has no request, and the test requires a non-empty error to explain it.
        if (!accepted) {
            QVERIFY(!parse.error.isEmpty());
            return;
        }
        QCOMPARE(parse.request->queryDictionary, params);
        // code is optional; value_or lets "no code" compare equal to the row's empty string.
        QCOMPARE(parse.request->code.value_or(QString()), code);
        QCOMPARE(parse.request->droppedItems.size(), dropped);
    }

    void sendableCodes_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("sendable");
        QTest::newRow("plain") << "a1B2-c3_d4.e5~" << true;
        // 2048 characters are still sendable and 2049 are not, which places the length limit
        // exactly at 2048.
        QTest::newRow("2048 characters") << longText(2048) << true;
        QTest::newRow("2049 characters") << longText(2049) << false;
        QTest::newRow("standard base64") << "ab+cd/ef==" << true;
        // A space and a quote are allowed in a code, unlike control characters and line
        // separators.
        QTest::newRow("a space") << "abc def" << true;
        QTest::newRow("a quote") << "abc\"" << true;
        // The literal is split after \x01 because "\x01def" would be read as one hex escape
        // consuming "def".
        QTest::newRow("a control character") << "abc\x01"
                                                "def"
                                             << false;
        QTest::newRow("a line feed") << "abc\ndef" << false;
        QTest::newRow("a line separator") << QStringLiteral("abc\u2028def") << false;
        // U+FFFD is the replacement character left where bytes failed to decode, and a code
        // holding one is refused.
        QTest::newRow("text that did not decode") << QStringLiteral("abc\uFFFDdef") << false;
    }

    void sendableCodes()
    {
        QFETCH(QString, code);
        QFETCH(bool, sendable);
        RouteRequest request;
        request.code = code;
        QCOMPARE(request.hasSendableCode(), sendable);
    }

    // One link, one outcome: the trace of seam calls, the popover it ends in, the recording it starts.
    void routes_data()
    {
        // calls is the expected trace after the link. probesOpen drives both scripted probes.
        // recordings lists the parameters each started recording received.
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("onboarded");
        QTest::addColumn<bool>("probesOpen");
        QTest::addColumn<bool>("duringLaunch");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<PopoverKind>("popover");
        QTest::addColumn<QString>("alert");
        QTest::addColumn<QList<Params>>("recordings");
        using K = PopoverKind;
        const QList<Params> none;

        QTest::newRow("/settings: panel, then main") << "brelta://app/settings" << true << true << false
                                                     << QStringList{"panels.settings"} << K::Main << "" << none;
        // /settings/goals still opens the settings panel, so routing compares the path's start,
        // not the whole path.
        QTest::newRow("/settings/goals matches by prefix") << "brelta://app/settings/goals" << true << true << false
                                                           << QStringList{"panels.settings"} << K::Main << "" << none;
        QTest::newRow("/calendar: panel, then main") << "brelta://app/calendar" << true << true << false
                                                     << QStringList{"panels.calendar"} << K::Main << "" << none;
        // The link arrives before launch. The panel is called at once, but the main popover
        // appears only when the clock reaches 1 s.
        QTest::newRow("/settings during launch: panel at once, main after 1 s")
            << "brelta://app/settings" << true << true << true << QStringList{"panels.settings"} << K::Main << ""
            << none;
        QTest::newRow("/settings before onboarding: onboarding")
            << "brelta://app/settings" << false << true << false << QStringList{} << K::Onboarding << "" << none;
        QTest::newRow("unknown path: main")
            << "brelta://app/elsewhere" << true << true << false << QStringList{} << K::Main << "" << none;
        // /recording behaves like /record, and the started recording receives the link's query
        // parameters unchanged.
        QTest::newRow("/recording is /record: started with its parameters")
            << "brelta://app/recording?meeting=abc&source=web" << true << true << false << QStringList{}
            << K::RecordingStarted << "" << QList<Params>{{{"meeting", "abc"}, {"source", "web"}}};
        // With microphone and system audio closed, the record link falls back to the main popover
        // and no recording starts.
        QTest::newRow("/record without the microphone or system audio: main")
            << "brelta://app/record" << true << false << false << QStringList{} << K::Main << "" << none;
        QTest::newRow("/record before onboarding: onboarding")
            << "brelta://app/record" << false << true << false << QStringList{} << K::Onboarding << "" << none;
        // Once onboarded, an auth code is ignored and no /token request is made, which the end of
        // routes checks.
        QTest::newRow("/auth after onboarding: main, no exchange")
            << "brelta://app/auth?code=abc" << true << true << false << QStringList{} << K::Main << "" << none;
        QTest::newRow("/auth without a code: onboarding")
            << "brelta://app/auth" << false << true << false << QStringList{} << K::Onboarding << "" << none;
        // %FF is not valid UTF-8, so the decoded code carries U+FFFD, which hasSendableCode
        // refuses. The alert then shows without any /token request.
        QTest::newRow("/auth with an unsendable code: alert, nothing sent")
            << "brelta://app/auth?code=a%FFb" << false << true << false << QStringList{} << K::Alert
            << "Failed to authenticate" << none;
    }

    void routes()
    {
        QFETCH(QString, url);
        QFETCH(bool, onboarded);
        QFETCH(bool, probesOpen);
        QFETCH(bool, duringLaunch);
        QFETCH(QStringList, calls);
        QFETCH(PopoverKind, popover);
        QFETCH(QString, alert);
        QFETCH(QList<Params>, recordings);
        // A single flag opens or closes both probes at once.
        makeDelegate(onboarded, probesOpen, probesOpen);
        if (duringLaunch) {
            // Handled before launch, the link must wait for the services; this row's trace
            // therefore also holds launch calls.
            f->delegate->handleOpenUrls({QUrl(url)});
            QVERIFY(f->launchAndWaitForServices());
        } else {
            QVERIFY(f->launchAndWaitForServices());
            f->clock.advance(1s); // the first-run onboarding popover, when there is one, is out of the way
            f->delegate->closePopover(PopoverKind::Onboarding);
            // Clearing the trace here leaves only the calls this link caused.
            f->trace.clear();
            f->delegate->handleOpenUrls({QUrl(url)});
        }
        if (duringLaunch) {
            // Lines without a '.' and the calendar and messages calls that service start-up makes
            // are removed. What remains is the link's own calls, compared against calls.
            f->trace.removeIf([](const QString &line) { return !line.contains(QLatin1Char('.')); });
            f->trace.removeIf([](const QString &line) {
                return line.startsWith(QLatin1String("calendar.")) || line.startsWith(QLatin1String("messages."));
            });
            QCOMPARE(f->trace, calls);
            QVERIFY(!f->shown(popover));
            // The main popover must not show at 999 ms and must show at exactly 1000 ms, which
            // pins the delay to 1 s.
            f->clock.advance(999ms);
            QVERIFY(!f->shown(popover));
            f->clock.advance(1ms);
            QVERIFY(f->shown(popover));
            return;
        }
        // qPrintable(url) names the failing link in the message if the popover never shows within
        // 5000 ms.
        QVERIFY2(waitUntil([&] { return f->shown(popover); }, 5000), qPrintable(url));
        QCOMPARE(f->trace, calls);
        // startedWith holds one parameter map per recording started, so a row expecting none also
        // proves nothing started.
        QCOMPARE(f->recording.startedWith, recordings);
        if (!alert.isEmpty())
            QCOMPARE(alertTitle(*f->delegate), alert);
        if (popover == PopoverKind::RecordingStarted)
            QVERIFY(f->recording.hasDisplayedRecordingPopover());
        // Nothing went to the backend's token exchange.
        QVERIFY(f->server.receivedRequests(QStringLiteral("/token")).isEmpty());
    }

    // In the program the links switch the main view's own panels, at once.
    void linksOpenTheMainViewsPanels_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<brelta::shell::MainViewMode>("mode");
        QTest::newRow("settings") << "brelta://app/settings" << brelta::shell::MainViewMode::Settings;
        QTest::newRow("calendar") << "brelta://app/calendar/today" << brelta::shell::MainViewMode::Calendar;
    }

    void linksOpenTheMainViewsPanels()
    {
        QFETCH(QString, url);
        QFETCH(brelta::shell::MainViewMode, mode);
        // Set before makeDelegate, so the delegate is built with panels that switch the main
        // view's mode instead of calling panels.settings or panels.calendar.
        f->panelsOfTheDelegate = true;
        makeDelegate(true, true, true);
        QVERIFY(f->launchAndWaitForServices());
        f->delegate->handleOpenUrls({QUrl(url)});
        QVERIFY(waitUntil([&] { return f->shown(PopoverKind::Main); }, 5000));
        // calendar/today selects the calendar mode, so prefix matching applies here too.
        QCOMPARE(f->delegate->mainViewModel()->currentMode(), mode);
        // With a panel open the main window's content is expected at 355 by 400.
        QCOMPARE(f->delegate->popovers()->window(PopoverKind::Main)->contentSize(), QSize(355, 400));
    }

    void aRecordThatCannotStartEndsInTheAlert()
    {
        makeDelegate(true, true, true);
        QVERIFY(f->launchAndWaitForServices());
        // Set after launch, so only the record link's start fails.
        f->recording.startFailure = QStringLiteral("recorder already started");
        f->delegate->handleOpenUrls({QUrl(QStringLiteral("brelta://app/record"))});
        QVERIFY(waitUntil([this] { return f->shown(PopoverKind::Alert); }));
        QCOMPARE(alertTitle(*f->delegate), QStringLiteral("Could not start the recording"));
        // The failed start is also reported as an error event that reaches the local server's
        // collector, which arrives asynchronously and is awaited.
        QVERIFY(waitUntil([this] { return !f->server.collector().errorEvents().isEmpty(); }));
    }

    // A paused recording stands in the way of a new one: the alert says so, and the paused one stays.
    void aRecordWhileOneIsPausedSaysWhatIsInTheWay()
    {
        makeDelegate(true, true, true);
        QVERIFY(f->launchAndWaitForServices());
        f->recording.setState(brelta::recording::AudioRecordingState::Paused);
        // As the session does: a start while paused is refused.
        f->recording.startFailure = QStringLiteral("recorder already started");
        // taskFinished marks the end of routing, so the checks below run after the whole attempt,
        // not at the first popover.
        QSignalSpy finished(f->delegate->router(), &brelta::shell::UrlRouter::taskFinished);
        f->delegate->handleOpenUrls({QUrl(QStringLiteral("brelta://app/record?meeting=abc"))});
        QVERIFY(waitUntil([&] { return finished.size() == 1; }));
        QVERIFY(f->shown(PopoverKind::Alert));
        auto *alert = qobject_cast<AlertRoot *>(f->delegate->popovers()->window(PopoverKind::Alert)->root());
        QCOMPARE(alert->title(), QStringLiteral("Could not start the recording"));
        QCOMPARE(alert->message(),
                 QStringLiteral("A recording is paused. Continue or stop it in Brelta, then start the new one."));
        // The refused start leaves the paused recording as it was, and no started popover appears.
        QCOMPARE(f->recording.state(), brelta::recording::AudioRecordingState::Paused);
        QVERIFY(!f->shown(PopoverKind::RecordingStarted));
    }

    // The sign-in code against the local backend: a real code signs in; "onboarding=true" goes on at the
    // microphone step, anything else completes onboarding.
    void signInWithACode_data()
    {
        // onboarding is appended to the link as is, so an empty row sends no onboarding item at
        // all.
        QTest::addColumn<QString>("onboarding");
        QTest::addColumn<bool>("continues");
        QTest::newRow("no onboarding item: completed, main") << "" << false;
        QTest::newRow("onboarding=true: microphone step") << "&onboarding=true" << true;
        // The value is compared case-sensitively: only the exact text "true" continues onboarding.
        QTest::newRow("onboarding=TRUE is not true") << "&onboarding=TRUE" << false;
    }

    void signInWithACode()
    {
        QFETCH(QString, onboarding);
        QFETCH(bool, continues);
        // Not onboarded, so the code is exchanged. The first-run onboarding popover is moved past
        // and closed first so the trace and popover checks see only the link's effects.
        makeDelegate(false, true, true);
        QVERIFY(f->launchAndWaitForServices());
        f->clock.advance(1s);
        f->delegate->closePopover(PopoverKind::Onboarding);
        f->trace.clear();
        QSignalSpy finished(f->delegate->router(), &brelta::shell::UrlRouter::taskFinished);
        // The local server issues a code it will accept, so the exchange succeeds and signs in its
        // seeded user.
        const QString code = f->server.issueSignInCode();
        f->delegate->handleOpenUrls({QUrl(QStringLiteral("brelta://app/auth?code=%1%2").arg(code, onboarding))});
        QVERIFY(waitUntil([&] { return finished.size() == 1; }));
        QCOMPARE(f->settings.text(settings::kUsername), f->server.seededUser().email);
        QCOMPARE(f->api->accessTokenState(), brelta::backend::ApiClient::TokenState::Held);
        QCOMPARE(f->trace.contains(QStringLiteral("onboarding.microphoneStep")), continues);
        // Onboarding counts as completed exactly when it does not continue at the microphone step.
        QCOMPARE(f->settings.value(settings::kOnboardingCompleted), !continues);
        QVERIFY(f->shown(continues ? PopoverKind::Onboarding : PopoverKind::Main));
        // Polling every 900 s starts after the sign-in in both cases.
        QVERIFY(f->trace.contains(QStringLiteral("messages.startMessagesPolling 900")));
    }

    // A standard base64 code, percent-encoded or not, reaches the token exchange decoded once and intact.
    void aBase64CodeReachesTheTokenExchange_data()
    {
        QTest::addColumn<QString>("url");
        // Unencoded, '+' stays '+' rather than becoming a space, and '/' and '=' pass through.
        QTest::newRow("as it is") << "brelta://app/auth?code=ab+cd/ef==";
        QTest::newRow("percent-encoded") << "brelta://app/auth?code=ab%2Bcd%2Fef%3D%3D";
    }

    // Both rows must send the same single /token body. This shows the percent-encoded form is
    // decoded once, not twice, and the plain form is not altered.
    void aBase64CodeReachesTheTokenExchange()
    {
        QFETCH(QString, url);
        makeDelegate(false, true, true);
        QVERIFY(f->launchAndWaitForServices());
        QSignalSpy finished(f->delegate->router(), &brelta::shell::UrlRouter::taskFinished);
        f->delegate->handleOpenUrls({QUrl(url)});
        QVERIFY(waitUntil([&] { return finished.size() == 1; }));
        const QList<brelta::devserver::ReceivedRequest> exchanges =
            f->server.receivedRequests(QStringLiteral("/token"));
        QCOMPARE(exchanges.size(), 1);
        // Parsing and re-dumping the body compares its JSON content regardless of how the client
        // spaced or formatted it.
        const nlohmann::json body = nlohmann::json::parse(exchanges.first().body.toStdString());
        QCOMPARE(QString::fromStdString(body.dump()), QStringLiteral("{\"code\":\"ab+cd/ef==\"}"));
    }

    void aRefusedCodeEndsInTheAlert()
    {
        makeDelegate(false, true, true);
        QVERIFY(f->launchAndWaitForServices());
        // The next /token request answers 400, so the exchange is refused by the backend rather
        // than locally.
        f->server.failNext(QStringLiteral("/token"), 400);
        QSignalSpy finished(f->delegate->router(), &brelta::shell::UrlRouter::taskFinished);
        f->delegate->handleOpenUrls({QUrl(QStringLiteral("brelta://app/auth?code=refused"))});
        QVERIFY(waitUntil([&] { return finished.size() == 1; }));
        QVERIFY(f->shown(PopoverKind::Alert));
        QCOMPARE(alertTitle(*f->delegate), QStringLiteral("Failed to authenticate"));
        // No username is stored, onboarding stays incomplete and exactly one request was made, so
        // a refused code is not retried.
        QCOMPARE(f->settings.text(settings::kUsername).value_or(QString()), QString());
        QVERIFY(!f->settings.value(settings::kOnboardingCompleted));
        QCOMPARE(f->server.receivedRequests(QStringLiteral("/token")).size(), 1);
    }

    // A second start hands its arguments over: a link is routed, a foreign one ignored.
    void anotherStartWithALink_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<bool>("routed");
        QTest::newRow("our link") << "brelta://app/settings" << true;
        QTest::newRow("a foreign scheme") << "https://app/settings" << false;
    }

    void anotherStartWithALink()
    {
        QFETCH(QString, argument);
        QFETCH(bool, routed);
        makeDelegate(true, true, true);
        QVERIFY(f->launchAndWaitForServices());
        f->trace.clear();
        // The arguments arrive like a program's argument list, the first being the program name
        // and the second the candidate link.
        f->delegate->handleArgumentsFromAnotherStart({QStringLiteral("brelta"), argument});
        // Checked right after the call without waiting: a settings link's panel call and main
        // popover happen synchronously here, while a foreign scheme yields neither.
        QCOMPARE(f->trace.contains(QStringLiteral("panels.settings")), routed);
        QCOMPARE(f->shown(PopoverKind::Main), routed);
    }
};

BRELTA_SHELL_TEST_MAIN(RoutesTest, StatusNotifierItem)
#include "tst_routes.moc"
