/*
 * Tests the development server's coach web pages the way a browser would, starting a fresh
 * DevServer in every test. browse fetches a URL, or posts a URL-encoded form to it, without
 * following redirects. exchangedEmail accepts only a 303 to the app's brelta scheme that carries a
 * one-time code, then trades that code at /token through HttpProbe to learn which account signed
 * in. The tests cover the form markup, signing up and then signing in, refusals that redraw the
 * form with the reason and the escaped input, and plain pages that must answer 200.
 */
#include "HttpProbe.h"
#include "devserver/DevServer.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>
#include <QUrlQuery>

using brelta::devserver::DevServer;

namespace {

struct PageReply
{
    // Stays 0 when no answer came in time.
    int status = 0;
    QByteArray body;
    QUrl location;
};

// A browser's view of a page: redirects are read, not followed (they lead to the brelta: scheme).
PageReply browse(const QUrl &url, const QByteArray &formBody = {})
{
    QNetworkAccessManager network;
    // With the manual policy, the 303 and its Location header are left for the caller to read.
    network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    QNetworkRequest request(url);
    std::unique_ptr<QNetworkReply> reply;
    // A null body, the default, means GET; an empty but non-null form would still be posted.
    if (formBody.isNull()) {
        reply.reset(network.get(request));
    } else {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
        reply.reset(network.post(request, formBody));
    }
    // Gives up after 10 seconds and returns an empty PageReply with status 0, which no check
    // accepts.
    if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 10000))
        return {};
    return PageReply{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(),
                     QUrl(QString::fromUtf8(reply->rawHeader("Location")))};
}

QByteArray form(const QString &email, const QString &password)
{
    QUrlQuery query;
    // Each value is percent-encoded first and the query is output fully encoded, so & and = in a
    // password such as p&ss w=rd become %26 and %3D and cannot split the form.
    query.addQueryItem(QStringLiteral("email"), QString::fromLatin1(QUrl::toPercentEncoding(email)));
    query.addQueryItem(QStringLiteral("password"), QString::fromLatin1(QUrl::toPercentEncoding(password)));
    return query.toString(QUrl::FullyEncoded).toUtf8();
}

} // namespace

class CoachPagesTest : public QObject
{
    Q_OBJECT

    // The e-mail address the code of a redirect to "brelta://app/auth" signs in; empty when it is none.
    static QString exchangedEmail(DevServer &server, const PageReply &page, const QString &onboarding)
    {
        if (page.status != 303 || page.location.scheme() != QStringLiteral("brelta")
            || page.location.host() != QStringLiteral("app") || page.location.path() != QStringLiteral("/auth")
            || !page.body.contains(page.location.toEncoded()))
            return {};
        const QUrlQuery query(page.location);
        // The onboarding value must match exactly: "true" after sign-up, and empty, because it is
        // absent, after sign-in.
        if (query.queryItemValue(QStringLiteral("onboarding")) != onboarding)
            return {};
        const std::string code = query.queryItemValue(QStringLiteral("code")).toStdString();
        brelta::devserver::test::HttpProbe probe(server.baseUrl());
        // The first exchange of the code must succeed with 200 and a second exchange of the same
        // code must be refused with 401.
        const auto exchanged = probe.post(QStringLiteral("/token"), {{"code", code}});
        // The code is good once.
        if (exchanged.status != 200 || probe.post(QStringLiteral("/token"), {{"code", code}}).status != 401)
            return {};
        // The e-mail address is read from the identity object in the token reply.
        return QString::fromStdString(exchanged.json()["identity"]["email"].get<std::string>());
    }

private slots:
    void eachPageShowsItsForm_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("button");
        QTest::newRow("sign-in") << "/coach/auth"
                                 << "Sign in";
        QTest::newRow("sign-up") << "/coach/signup"
                                 << "Sign up";
    }

    void eachPageShowsItsForm()
    {
        QFETCH(QString, path);
        QFETCH(QString, button);
        DevServer server;
        QVERIFY(server.listen());
        const PageReply page = browse(server.baseUrl().resolved(QUrl(path + QStringLiteral("?redirect=x"))));
        QCOMPARE(page.status, 200);
        // The form posts back to the bare path, without the redirect query used to fetch the page.
        QVERIFY(page.body.contains("<form method=\"post\" action=\"" + path.toUtf8() + "\">"));
        QVERIFY(page.body.contains("name=\"email\""));
        QVERIFY(page.body.contains("name=\"password\""));
        QVERIFY(page.body.contains(button.toUtf8() + "</button>"));
    }

    // Two people try the program by hand: one signs up, then both sign in with their own accounts.
    void signUpMakesAnAccountThatSignsIn()
    {
        DevServer server;
        QVERIFY(server.listen());
        const QUrl signUp = server.baseUrl().resolved(QUrl(QStringLiteral("/coach/signup")));
        const QUrl signIn = server.baseUrl().resolved(QUrl(QStringLiteral("/coach/auth")));

        // The address holds a +, which must survive form encoding and come back unchanged from the
        // token exchange.
        const QString second = QStringLiteral("ana+test@brelta.test");
        QCOMPARE(
            exchangedEmail(server, browse(signUp, form(second, QStringLiteral("p&ss w=rd"))), QStringLiteral("true")),
            second);
        // Signing in after signing up brings no onboarding flag, hence the empty expected value.
        QCOMPARE(exchangedEmail(server, browse(signIn, form(second, QStringLiteral("p&ss w=rd"))), QString()), second);
        // The server's seeded account must also sign in alongside the new one.
        QCOMPARE(exchangedEmail(server, browse(signIn, form(server.seededUser().email, server.seededUser().password)),
                                QString()),
                 server.seededUser().email);
    }

    void refusalsShowTheFormAgainWithTheReason_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reason");
        QTest::newRow("sign-in, wrong password") << "/coach/auth"
                                                 << "dev@brelta.test"
                                                 << "nope" << 401 << QByteArray("Wrong e-mail address or password.");
        QTest::newRow("sign-in, unknown e-mail")
            << "/coach/auth"
            << "nobody@brelta.test"
            << "brelta-dev-password" << 401 << QByteArray("Wrong e-mail address or password.");
        QTest::newRow("sign-up, e-mail taken (other case)") << "/coach/signup"
                                                            << "DEV@brelta.test"
                                                            << "x" << 409 << QByteArray("An account with this");
        QTest::newRow("sign-up, no password") << "/coach/signup"
                                              << "new@brelta.test"
                                              << "" << 400 << QByteArray("Enter an e-mail address and a password.");
        // Markup in the e-mail field is refused as not being an address; it is also the input that
        // the escaping check below reads back.
        QTest::newRow("sign-up, not an e-mail address")
            << "/coach/signup"
            << "<b>new</b>"
            << "x" << 400 << QByteArray("Enter an e-mail address and a password.");
    }

    void refusalsShowTheFormAgainWithTheReason()
    {
        QFETCH(QString, path);
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(int, status);
        QFETCH(QByteArray, reason);
        DevServer server;
        QVERIFY(server.listen());
        const PageReply page = browse(server.baseUrl().resolved(QUrl(path)), form(email, password));
        QCOMPARE(page.status, status);
        // A refusal answers with a page, never with a redirect.
        QVERIFY(page.location.isEmpty());
        QVERIFY2(page.body.contains(reason), page.body.constData());
        QVERIFY(page.body.contains("<form method=\"post\""));
        // What was typed comes back as text, never as markup.
        QVERIFY(page.body.contains("value=\"" + email.toHtmlEscaped().toUtf8() + "\""));
        // No account was made or changed: the same e-mail and password do not sign in.
        QCOMPARE(browse(server.baseUrl().resolved(QUrl(QStringLiteral("/coach/auth"))), form(email, password)).status,
                 401);
    }

    // The pages the program opens in the browser: from the sign-in form, the settings panel, "See more" in
    // the main popover (with the account) and on a meeting report.
    void plainPagesAnswer_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("title");
        QTest::newRow("forgot password") << "/coach/auth/forgot-password" << QByteArray("Reset your password");
        QTest::newRow("privacy policy") << "/privacy" << QByteArray("Privacy policy");
        QTest::newRow("sessions") << "/coach/sessions" << QByteArray("<h1>Your sessions</h1>");
        QTest::newRow("sessions of an account, escaped") << "/coach/sessions?account=%3Cb%3Ea%2Bb%40x.io"
                                                         << QByteArray("<h1>&lt;b&gt;a+b@x.io&rsquo;s sessions</h1>");
    }

    void plainPagesAnswer()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, title);
        DevServer server;
        QVERIFY(server.listen());
        QNetworkAccessManager network;
        std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(server.baseUrl().resolved(QUrl(path)))));
        // QTRY_VERIFY runs the event loop until the reply ends, for up to its default of five
        // seconds.
        QTRY_VERIFY(reply->isFinished());
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        QVERIFY(reply->readAll().contains(title));
    }
};

QTEST_GUILESS_MAIN(CoachPagesTest)
#include "tst_coachpages.moc"
