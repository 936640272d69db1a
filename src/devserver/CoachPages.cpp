/*
 * Serves the web sign-in and sign-up forms and handles what they post. install() adds a GET and a
 * POST route for each of the two paths: the GETs render an empty form, and the POSTs parse the
 * url-encoded body with formFields() and check it against the accounts. A refusal renders the form
 * again with a message, the typed e-mail and an error status; a success goes to
 * redirectWithCode(), which issues a one-time code and answers 303 with a link that carries it.
 * The POST handlers capture this, so the object must outlive the route table it filled.
 */
#include "devserver/CoachPages.h"

#include <QUrl>
#include <QUrlQuery>

namespace brelta::devserver {
namespace {

struct FormFields
{
    QString email;
    QString password;
};

// An HTML form's body (application/x-www-form-urlencoded), where a space may come as "+".
FormFields formFields(const QHttpServerRequest &request)
{
    QByteArray body = request.body();
    body.replace('+', ' ');
    const QUrlQuery query(QString::fromUtf8(body));
    // A missing field comes back as an empty string. The e-mail is trimmed, but the password is
    // kept exactly as typed.
    return FormFields{query.queryItemValue(QStringLiteral("email"), QUrl::FullyDecoded).trimmed(),
                      query.queryItemValue(QStringLiteral("password"), QUrl::FullyDecoded)};
}

} // namespace

void CoachPages::install(RouteTable &routes)
{
    using Method = QHttpServerRequest::Method;
    routes.add(signInPath, Method::Get, [](const QHttpServerRequest &) { return form(Page::SignIn); });
    routes.add(signInPath, Method::Post, [this](const QHttpServerRequest &request) { return signIn(request); });
    routes.add(signUpPath, Method::Get, [](const QHttpServerRequest &) { return form(Page::SignUp); });
    routes.add(signUpPath, Method::Post, [this](const QHttpServerRequest &request) { return signUp(request); });
}

QHttpServerResponse CoachPages::signIn(const QHttpServerRequest &request)
{
    const FormFields fields = formFields(request);
    const auto user = m_accounts.userWithPassword(fields.email, fields.password);
    // The typed e-mail is put back in the form so the user only retypes the password.
    if (!user)
        return form(Page::SignIn, fields.email, QStringLiteral("Wrong e-mail address or password."), 401);
    return redirectWithCode(*user, false);
}

QHttpServerResponse CoachPages::signUp(const QHttpServerRequest &request)
{
    const FormFields fields = formFields(request);
    // Only a minimal check is made: any '@' and a non-empty password pass, so "a@" is taken.
    if (!fields.email.contains(QLatin1Char('@')) || fields.password.isEmpty())
        return form(Page::SignUp, fields.email, QStringLiteral("Enter an e-mail address and a password."), 400);
    const auto user = m_accounts.addUser(fields.email, fields.password);
    // An empty result from addUser is answered 409, with the form pointing to sign-in.
    if (!user)
        return form(Page::SignUp, fields.email, QStringLiteral("An account with this e-mail address exists: sign in."),
                    409);
    qCInfo(lcDevServer).noquote() << "coach page: signed up" << user->email;
    return redirectWithCode(*user, true);
}

QHttpServerResponse CoachPages::redirectWithCode(const User &user, bool continueOnboarding)
{
    QUrl target(QStringLiteral("brelta://app/auth"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("code"), m_accounts.issueCode(user));
    if (continueOnboarding)
        query.addQueryItem(QStringLiteral("onboarding"), QStringLiteral("true"));
    target.setQuery(query);
    // The percent-encoded link goes both into Location and into the body's href. The body copy
    // serves a browser that will not follow a redirect to a non-http scheme.
    const QByteArray link = target.toEncoded();
    qCInfo(lcDevServer).noquote() << "coach page: signing in" << user.email;
    // 303: the browser follows a form's answer with a GET.
    QHttpServerResponse response(QByteArrayLiteral("text/html; charset=utf-8"),
                                 "<!doctype html><title>Brelta</title><p><a href=\"" + link
                                     + "\">Open Brelta</a></p>\n",
                                 QHttpServerResponse::StatusCode::SeeOther);
    response.setHeader(QByteArrayLiteral("Location"), link);
    return response;
}

QHttpServerResponse CoachPages::form(Page page, const QString &email, const QString &error, int status)
{
    const bool signingIn = page == Page::SignIn;
    const QString title = signingIn ? QStringLiteral("Sign in to Brelta") : QStringLiteral("Create a Brelta account");
    QString html = QStringLiteral("<!doctype html><html><head><meta charset=\"utf-8\"><title>%1</title></head>"
                                  "<body><h1>%1</h1>")
                       .arg(title);
    if (!error.isEmpty())
        html += QStringLiteral("<p role=\"alert\">%1</p>").arg(error.toHtmlEscaped());
    html += QStringLiteral("<form method=\"post\" action=\"%1\">"
                           "<p><label>E-mail <input type=\"email\" name=\"email\" value=\"%2\" required></label></p>"
                           "<p><label>Password <input type=\"password\" name=\"password\" required></label></p>"
                           "<p><button type=\"submit\">%3</button></p></form>")
                .arg(signingIn ? signInPath : signUpPath, email.toHtmlEscaped(),
                     signingIn ? QStringLiteral("Sign in") : QStringLiteral("Sign up"));
    html += signingIn ? QStringLiteral("<p>No account? <a href=\"%1\">Sign up</a></p>").arg(signUpPath)
                      : QStringLiteral("<p>Have an account? <a href=\"%1\">Sign in</a></p>").arg(signInPath);
    html += QStringLiteral("</body></html>\n");
    // The cast takes status as given: the callers here pass 200, 400, 401 or 409.
    return QHttpServerResponse(QByteArrayLiteral("text/html; charset=utf-8"), html.toUtf8(),
                               static_cast<QHttpServerResponse::StatusCode>(status));
}

} // namespace brelta::devserver
