#pragma once

#include "devserver/Accounts.h"
#include "devserver/Http.h"

namespace brelta::devserver {

// The web sign-in and sign-up pages as the program meets them. Each shows a form (e-mail, password);
// sign-in takes any account's e-mail and password, sign-up creates an account. Either then issues a
// one-time code for that user and sends the browser on to "brelta://app/auth?code=…" (sign-up adds
// "onboarding=true", so onboarding goes on at the microphone step). The answer also holds the link, for a
// browser that does not follow a redirect to another scheme. Refusals show the form again with the reason.
class CoachPages
{
public:
    static inline const QString signInPath = QStringLiteral("/coach/auth");
    static inline const QString signUpPath = QStringLiteral("/coach/signup");

    explicit CoachPages(Accounts &accounts) : m_accounts(accounts) {}

    void install(RouteTable &routes);

private:
    enum class Page { SignIn, SignUp };

    QHttpServerResponse signIn(const QHttpServerRequest &request);
    QHttpServerResponse signUp(const QHttpServerRequest &request);
    QHttpServerResponse redirectWithCode(const User &user, bool continueOnboarding);
    static QHttpServerResponse form(Page page, const QString &email = {}, const QString &error = {}, int status = 200);

    Accounts &m_accounts;
};

} // namespace brelta::devserver
