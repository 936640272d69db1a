// The sign-in form against the local backend, driven with key and mouse events: every outcome's text and
// error looks, the address check, one request at a time, a form closed mid-request, and the password kept
// out of logs and the clipboard.

#include "backend/Hosts.h"
#include "designsystem/components/Banners.h"
#include "designsystem/components/BrandButton.h"
#include "designsystem/components/BrandInput.h"
#include "screens/WebAddress.h"
#include "screens/frames/OnboardingBackgroundView.h"
#include "screens/signin/SignInView.h"
#include "testsupport/backend/ClientFixture.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QLineEdit>
#include <QMutex>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace brelta;
using namespace std::chrono_literals;
using screens::SignInView;
using testsupport::client::ClientFixture;
using testsupport::client::kPasswordPath;
using testsupport::client::kTokenPath;

namespace {

// Receives what QDesktopServices::openUrl would hand to the browser.
class UrlSink : public QObject
{
    Q_OBJECT

public:
    // URLs in the order the handler received them; the forgot-password test compares the whole
    // list, so a second open or a different URL fails it.
    QList<QUrl> opened;

public slots:
    // setUrlHandler finds this slot by the string "open", so it must stay a slot with that name
    // and take a QUrl.
    void open(const QUrl &url) { opened << url; }
};

// Every log line of the process while it lives.
class LogCapture
{
public:
    // Clears lines left by an earlier capture, because the storage is static and shared by every
    // instance, and enables debug output for every category so debug lines are captured too. It
    // then installs the handler, keeping the one it replaces.
    LogCapture()
    {
        s_lines.clear();
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true"));
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    // Puts the replaced handler back and empties the filter rules, in the reverse order of the
    // constructor.
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
    }
    // Returns a copy taken under the lock, so the caller can search it while the handler may still
    // be appending.
    QStringList lines() const
    {
        QMutexLocker lock(&s_mutex);
        return s_lines;
    }

private:
    // Stores each message prefixed with its category name and a space, which lets the test filter
    // by category name. The message type is ignored, and a null category gives a line that starts
    // with a space.
    static void handle(QtMsgType, const QMessageLogContext &context, const QString &message)
    {
        QMutexLocker lock(&s_mutex);
        s_lines << QString::fromLatin1(context.category ? context.category : "") + QLatin1Char(' ') + message;
    }
    // Static because a QtMessageHandler is a plain function pointer with no object to reach, so
    // only one capture is meaningful at a time.
    static inline QMutex s_mutex;
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

// Owns a local backend and a shown sign-in view; view is a QPointer so a test that deletes the
// form itself leaves it null.
struct FormFixture
{
    FormFixture()
    {
        view = new SignInView({backend.client.get(), &backend.session, QUrl(QStringLiteral("https://web.test"))});
        view->resize(355, 515);
        view->show();
        view->activateWindow();
        // Aborts the whole run rather than one test, since the focus and key-event tests depend on
        // an active window.
        if (!QTest::qWaitForWindowActive(view))
            qFatal("the form did not become active");
    }
    // Deleting a null pointer does nothing, so this is harmless after a test deleted the view. It
    // runs before the members are destroyed, so the view is gone before the backend it points
    // into.
    ~FormFixture() { delete view.data(); }

    // Sets the text directly rather than typing it, so no key events reach the fields.
    void fill(const QString &email, const QString &password)
    {
        view->emailField()->setText(email);
        view->passwordField()->setText(password);
    }
    // A real mouse click, so a disabled button ignores it and starts nothing.
    void pressContinue() { QTest::mouseClick(view->continueButton(), Qt::LeftButton); }

    ClientFixture backend;
    QPointer<SignInView> view;
};

} // namespace

class TestSignInView : public QObject
{
    Q_OBJECT

private slots:
    // Password reset and the privacy policy open on the same web application as the sign-in pages.
    void webPagesUseTheBackendsWebApplicationHost()
    {
        // An empty compiled-in host must leave the compiled-in base invalid; otherwise the base
        // and the derived reset URL must use that scheme and host.
        const QString host = QString::fromLatin1(brelta::backend::hosts::kWebApplication);
        if (host.isEmpty()) {
            QVERIFY(!brelta::screens::web::compiledInBase().isValid());
            return;
        }
        const QUrl base = brelta::screens::web::compiledInBase();
        QCOMPARE(base.scheme(), QString::fromLatin1(brelta::backend::hosts::kScheme));
        QCOMPARE(base.authority(), host);
        QCOMPARE(brelta::screens::SignInView::forgotPasswordUrl(base).authority(), host);
    }

    void signIn_data();
    void signIn();
    void emailCheck_data();
    void emailCheck();
    void emptyFieldsStartNothing();
    void oneSignInAtATimeAndNoneAfterSuccess();
    void formDeletedMidRequest_data();
    void formDeletedMidRequest();
    void passwordNeverReachesTheLog();
    void hiddenPasswordIsNotCopied();
    void forgotPasswordOpensTheResetPage();
    void bannerStandsAboveTheFieldsOnTheBackground();
};

// Rows map backend behaviour to the text shown: wrong password and a 400 both give the
// wrong-credentials text, while a 500 or a 401 on the token step give the generic one, and a drop
// or a hang gives the connection text.
void TestSignInView::signIn_data()
{
    QTest::addColumn<QString>("control");      // what the backend does
    QTest::addColumn<QString>("expectedText"); // empty: signed in

    QTest::newRow("seeded account") << "none" << QString();
    QTest::newRow("wrong password") << "wrong password" << SignInView::kWrongCredentialsText;
    QTest::newRow("400 on the password path") << "400" << SignInView::kWrongCredentialsText;
    QTest::newRow("500 on the password path") << "500" << SignInView::kSomethingWentWrongText;
    QTest::newRow("401 on the token exchange") << "token 401" << SignInView::kSomethingWentWrongText;
    QTest::newRow("dropped connection") << "drop" << SignInView::kBadConnectionText;
    QTest::newRow("no answer in time") << "hang" << SignInView::kBadConnectionText;
}

void TestSignInView::signIn()
{
    QFETCH(QString, control);
    QFETCH(QString, expectedText);

    FormFixture f;
    devserver::DevServer &server = f.backend.server;
    const devserver::User &user = server.seededUser();
    QString password = user.password;
    // "400" and "500" become the status code of the next password request through toInt; "hang"
    // leaves the password request unanswered until the timeout.
    if (control == QLatin1String("wrong password"))
        password = QStringLiteral("not-the-password");
    else if (control == QLatin1String("400") || control == QLatin1String("500"))
        server.failNext(kPasswordPath, control.toInt());
    else if (control == QLatin1String("token 401"))
        server.failNext(kTokenPath, 401);
    else if (control == QLatin1String("drop"))
        server.respondNext(kPasswordPath, devserver::CannedResponse::droppedConnection(), 2);
    else if (control == QLatin1String("hang"))
        server.setHang(kPasswordPath, true);

    // The spy is attached before the click so a fast success is not missed.
    QSignalSpy signedIn(f.view.data(), &SignInView::signedIn);
    f.fill(user.email, password);
    f.pressContinue();
    // Checked straight after the click, before the event loop runs, so loading must start
    // synchronously.
    QVERIFY(f.view->isLoading());
    QVERIFY(f.view->continueButton()->isLoading());
    // Six seconds leaves room for the hang row to reach its timeout.
    QTRY_VERIFY_WITH_TIMEOUT(!f.view->isLoading(), 6000);

    // The fields keep what was typed, whatever the outcome.
    QCOMPARE(f.view->emailField()->text(), user.email);
    QCOMPARE(f.view->passwordField()->text(), password);

    if (expectedText.isEmpty()) {
        QCOMPARE(signedIn.size(), 1);
        QCOMPARE(signedIn.first().at(0).toString(), user.id);
        QCOMPARE(signedIn.first().at(1).toString(), user.email);
        QCOMPARE(f.backend.session.lastUserId, user.id);
        QCOMPARE(f.backend.session.lastUsername, user.email);
        QVERIFY(!f.view->bannerText());
        // The tokens are in the keyring: a fresh launch of the signed-in user (stored by the shell's setUser)
        // finds them.
        f.backend.settings.setText(platform::settings::kUsername, user.email);
        auto relaunched = f.backend.makeClient();
        QVERIFY(testsupport::awaitTask(relaunched->loadTokensFromKeychain()).succeeded());
        QCOMPARE(relaunched->accessTokenState(), backend::ApiClient::TokenState::Held);
        return;
    }
    // Every failure leaves the session empty, shows the text in both loginError and the banner,
    // and marks both fields.
    QCOMPARE(signedIn.size(), 0);
    QVERIFY(f.backend.session.lastUserId.isEmpty());
    QCOMPARE(f.view->loginError(), std::optional<QString>(expectedText));
    QVERIFY(f.view->errorBanner());
    QCOMPARE(f.view->errorBanner()->message(), expectedText);
    QVERIFY(f.view->emailField()->hasError());
    QVERIFY(f.view->passwordField()->hasError());

    // Trying again clears the sign-in text at once, before the answer.
    server.clearResponse(kPasswordPath);
    // The retry is held unanswered, so the checks below see the state right after pressing and not
    // a new outcome.
    server.setHang(kPasswordPath, true);
    f.pressContinue();
    QVERIFY(!f.view->loginError());
    QVERIFY(!f.view->passwordField()->hasError());
}

void TestSignInView::emailCheck_data()
{
    QTest::addColumn<QString>("typed");      // before the field loses focus
    QTest::addColumn<QString>("afterwards"); // keys typed back in the field; "<empty>" clears it
    QTest::addColumn<bool>("errorBeforeLeaving");
    QTest::addColumn<bool>("expectedError");

    QTest::newRow("focus-out with a bad address") << "abc" << QString() << false << true;
    QTest::newRow("focus-out with a good address") << "ann@example.org" << QString() << false << false;
    QTest::newRow("empty focus-out") << "" << QString() << false << false;
    QTest::newRow("typing on to a good address") << "abc"
                                                 << "@example.org" << false << false;
    QTest::newRow("typing on, still bad") << "abc"
                                          << "@example" << false << true;
    QTest::newRow("emptying after the check") << "abc"
                                              << "<empty>" << false << true;
}

void TestSignInView::emailCheck()
{
    QFETCH(QString, typed);
    QFETCH(QString, afterwards);
    QFETCH(bool, errorBeforeLeaving);
    QFETCH(bool, expectedError);

    FormFixture f;
    QLineEdit *email = f.view->emailField()->field();
    // Union of both field rectangles, compared at the end to show that the banner never shifts the
    // fields.
    const QRect fieldsBefore = f.view->emailField()->geometry().united(f.view->passwordField()->geometry());

    email->setFocus();
    QTRY_VERIFY(email->hasFocus());
    QTest::keyClicks(email, typed);
    QCOMPARE(f.view->validationError().has_value(), errorBeforeLeaving);
    // Moving focus to the password field is the focus-out that runs the address check.
    f.view->passwordField()->field()->setFocus();
    QTRY_VERIFY(!email->hasFocus());

    if (!afterwards.isEmpty()) {
        email->setFocus();
        QTRY_VERIFY(email->hasFocus());
        // Selecting all and pressing backspace empties the field; the row expects the error to
        // stay.
        if (afterwards == QLatin1String("<empty>")) {
            email->selectAll();
            QTest::keyClick(email, Qt::Key_Backspace);
        } else {
            QTest::keyClicks(email, afterwards);
        }
    }

    QCOMPARE(f.view->validationError().has_value(), expectedError);
    QCOMPARE(f.view->emailField()->hasError(), expectedError);
    QVERIFY(!f.view->passwordField()->hasError()); // the address check never marks the password
    QCOMPARE(f.view->errorBanner() != nullptr, expectedError);
    if (expectedError) {
        QCOMPARE(f.view->errorBanner()->message(), SignInView::kInvalidEmailText);
        QVERIFY(f.view->errorBanner()->isVisible());
        // The banner stands above the fields and never moves them.
        QVERIFY(f.view->errorBanner()->geometry().bottom() < f.view->emailField()->mapTo(f.view, QPoint(0, 0)).y());
    }
    QCOMPARE(f.view->emailField()->geometry().united(f.view->passwordField()->geometry()), fieldsBefore);
}

void TestSignInView::emptyFieldsStartNothing()
{
    FormFixture f;
    // With both fields empty the button is disabled; with an address but no password it stays
    // disabled, and Return in the password field starts nothing.
    QVERIFY(!f.view->continueButton()->isEnabled());
    f.fill(f.backend.server.seededUser().email, QString());
    QVERIFY(!f.view->continueButton()->isEnabled());
    f.view->passwordField()->field()->setFocus();
    QTest::keyClick(f.view->passwordField()->field(), Qt::Key_Return);
    QVERIFY(!f.view->isLoading());

    // An address that fails the check can still be sent: the backend decides.
    f.fill(QStringLiteral("not-an-address"), QStringLiteral("secret"));
    // The failing address is sent; the backend refuses it with the wrong-credentials text, after
    // exactly one password request.
    QVERIFY(f.view->continueButton()->isEnabled());
    QTest::keyClick(f.view->passwordField()->field(), Qt::Key_Return);
    QVERIFY(f.view->isLoading());
    QTRY_VERIFY(!f.view->isLoading());
    QCOMPARE(f.view->loginError(), std::optional<QString>(SignInView::kWrongCredentialsText));
    QCOMPARE(f.backend.requestsTo(kPasswordPath).size(), 1);
}

void TestSignInView::oneSignInAtATimeAndNoneAfterSuccess()
{
    FormFixture f;
    const devserver::User &user = f.backend.server.seededUser();
    f.fill(user.email, user.password);
    QSignalSpy signedIn(f.view.data(), &SignInView::signedIn);

    // Two clicks and a Return while the first request runs must give one signedIn emission and one
    // request to each path.
    f.pressContinue();
    f.pressContinue();
    f.view->passwordField()->field()->setFocus();
    QTest::keyClick(f.view->passwordField()->field(), Qt::Key_Return);
    QTRY_COMPARE(signedIn.size(), 1);
    QTRY_VERIFY(!f.view->isLoading());

    // After success the button and Return send nothing; the 200 ms wait gives any stray request
    // time to reach the server, since there is no signal to wait for.
    f.pressContinue();
    QTest::keyClick(f.view->passwordField()->field(), Qt::Key_Return);
    QTest::qWait(200);
    QCOMPARE(f.backend.requestsTo(kPasswordPath).size(), 1);
    QCOMPARE(f.backend.requestsTo(kTokenPath).size(), 1);
    QCOMPARE(signedIn.size(), 1);
}

void TestSignInView::formDeletedMidRequest_data()
{
    QTest::addColumn<bool>("rightPassword");
    QTest::newRow("success still signs in") << true;
    QTest::newRow("failure is dropped") << false;
}

void TestSignInView::formDeletedMidRequest()
{
    QFETCH(bool, rightPassword);

    FormFixture f;
    const devserver::User &user = f.backend.server.seededUser();
    f.fill(user.email, rightPassword ? user.password : QStringLiteral("wrong"));
    f.pressContinue();
    // Deleting the form while its request is in flight clears the QPointer, so the fixture's
    // destructor does not delete it again.
    delete f.view.data();
    QVERIFY(f.view.isNull());

    // The request still reaches the server after the form is gone.
    QTRY_COMPARE(f.backend.requestsTo(kPasswordPath).size(), 1);
    if (rightPassword) {
        // A success still stores the user in the session; a failure, checked after a 300 ms wait,
        // leaves the session empty.
        QTRY_COMPARE(f.backend.session.lastUserId, user.id);
        QCOMPARE(f.backend.session.lastUsername, user.email);
    } else {
        QTest::qWait(300);
        QVERIFY(f.backend.session.lastUserId.isEmpty());
    }
}

void TestSignInView::passwordNeverReachesTheLog()
{
    // The second password appends "-again", so filtering for this string also catches it as a
    // substring.
    const QString secret = QStringLiteral("Unmistakable-Pa55word");
    // Created before the fixture, and read after the inner block closes, so everything logged from
    // construction to destruction is captured.
    LogCapture logs;
    {
        FormFixture f;
        // The first attempt gets a 500; the second, with nothing queued, is refused as wrong
        // credentials.
        f.backend.server.failNext(kPasswordPath, 500);
        f.fill(f.backend.server.seededUser().email, secret);
        f.pressContinue();
        QTRY_VERIFY(!f.view->isLoading());
        f.fill(f.backend.server.seededUser().email, secret + QStringLiteral("-again"));
        f.pressContinue();
        QTRY_VERIFY(!f.view->isLoading());
        QCOMPARE(f.view->loginError(), std::optional<QString>(SignInView::kWrongCredentialsText));
    }
    const QStringList lines = logs.lines();
    // Requires lines from the form's category, so the check below cannot pass just because nothing
    // was logged.
    QVERIFY2(!lines.filter(QStringLiteral("brelta.screens.SignInView")).isEmpty(), "the failures were not logged");
    QVERIFY(lines.filter(secret).isEmpty());
}

void TestSignInView::hiddenPasswordIsNotCopied()
{
    FormFixture f;
    QClipboard *clipboard = QGuiApplication::clipboard();
    // A known clipboard value, so any copy or cut from the hidden field would replace it.
    clipboard->setText(QStringLiteral("left alone"));
    QLineEdit *password = f.view->passwordField()->field();
    password->setFocus();
    QTest::keyClicks(password, QStringLiteral("hidden-secret"));
    password->selectAll();
    QTest::keySequence(password, QKeySequence::Copy);
    QTest::keySequence(password, QKeySequence::Cut);
    QCOMPARE(clipboard->text(), QStringLiteral("left alone"));
    // Cut must not remove the text from the field either.
    QCOMPARE(f.view->passwordField()->text(), QStringLiteral("hidden-secret"));
}

void TestSignInView::forgotPasswordOpensTheResetPage()
{
    UrlSink sink;
    // Sends https URLs to the sink instead of the desktop, until the handler is unset at the end.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &sink, "open");
    {
        FormFixture f;
        QTest::mouseClick(f.view->forgotPasswordButton(), Qt::LeftButton);
        QCOMPARE(sink.opened, QList<QUrl>{QUrl(QStringLiteral("https://web.test/coach/auth/forgot-password"))});
    }
    // A javascript scheme and an empty base both give an invalid reset URL.
    QVERIFY(!SignInView::forgotPasswordUrl(QUrl(QStringLiteral("javascript:alert(1)"))).isValid());
    QVERIFY(!SignInView::forgotPasswordUrl(QUrl()).isValid());
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

// The screen as the main popover shows it while nobody is signed in, before and after a refused password.
void TestSignInView::bannerStandsAboveTheFieldsOnTheBackground()
{
    // Built without FormFixture so the view sits inside the background view rather than being
    // shown as a window of its own.
    ClientFixture backend;
    auto *view = new SignInView({backend.client.get(), &backend.session, QUrl(QStringLiteral("https://web.test"))});
    screens::OnboardingBackgroundView popover(true, view);
    popover.resize(355, 515);
    popover.show();
    QVERIFY(QTest::qWaitForWindowExposed(&popover));
    // Screenshots go to BRELTA_TEST_OUTPUT_DIR when it is set, otherwise to the temp folder.
    const QString folder = qEnvironmentVariable("BRELTA_TEST_OUTPUT_DIR", QDir::tempPath());
    QDir().mkpath(folder);
    QVERIFY(popover.grab().save(QDir(folder).filePath(QStringLiteral("signin-empty.png"))));

    // The field's position before the error, used to show the banner does not move it.
    const QPoint emailAt = view->emailField()->mapTo(view, QPoint(0, 0));
    view->emailField()->setText(backend.server.seededUser().email);
    view->passwordField()->setText(QStringLiteral("not-the-password"));
    QTest::mouseClick(view->continueButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(view->errorBanner(), 6000);
    QTRY_VERIFY(view->errorBanner()->isVisible());
    QCOMPARE(view->emailField()->mapTo(view, QPoint(0, 0)), emailAt);
    const QRect banner = view->errorBanner()->geometry();
    // The banner must sit inside the view's top edge and end above the email field.
    QVERIFY2(banner.bottom() < emailAt.y() && banner.top() >= 0,
             qPrintable(
                 QStringLiteral("banner %1..%2, email at %3").arg(banner.top()).arg(banner.bottom()).arg(emailAt.y())));
    QCOMPARE(banner.width(), SignInView::kBannerWidth);
    QVERIFY(popover.grab().save(QDir(folder).filePath(QStringLiteral("signin-error.png"))));
}

QTEST_MAIN(TestSignInView)
#include "tst_signinview.moc"
