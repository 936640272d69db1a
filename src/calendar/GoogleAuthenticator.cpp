#include "calendar/GoogleAuthenticator.h"

#include "calendar/GoogleRequests.h"
#include "calendar/LoopbackReplyHandler.h"
#include "platform/AppError.h"
#include "platform/keyring/SecretStore.h"

#include <QCoroNetworkReply>
#include <QCoroSignal>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QOAuth2AuthorizationCodeFlow>
#include <QRandomGenerator>
#include <QTimer>

#include <nlohmann/json.hpp>

Q_LOGGING_CATEGORY(lcGoogleAuth, "brelta.calendar.GoogleAuthenticator")

namespace brelta::calendar {
namespace {

using platform::AppError;

constexpr auto kBase64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
// Access tokens are renewed a minute early, so one does not lapse on its way to Google.
constexpr qint64 kExpiryMarginSeconds = 60;

AppError generalError(const QString &message)
{
    return AppError(AppError::Kind::General, message);
}

QString requestedScope()
{
    return QStringLiteral("openid email ") + GoogleAuthenticator::kCalendarScope;
}

platform::SecretItem accountItem()
{
    return {QStringLiteral("com.brelta.desktop-googleAccount"), QStringLiteral("brelta")};
}

std::string stringField(const nlohmann::json &object, const char *key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The e-mail of the id_token Google sent over TLS straight to us; its signature is not checked, since
// nothing but the display depends on it.
QString emailOfIdToken(const QString &idToken)
{
    const QList<QByteArray> parts = idToken.toLatin1().split('.');
    if (parts.size() != 3)
        return {};
    const QByteArray payload = QByteArray::fromBase64(parts.at(1), QByteArray::Base64UrlEncoding);
    const nlohmann::json claims = nlohmann::json::parse(payload.begin(), payload.end(), nullptr, false);
    return claims.is_object() ? QString::fromStdString(stringField(claims, "email")) : QString();
}

std::optional<GoogleAccount> parseAccount(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    const nlohmann::json json = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!json.is_object())
        return std::nullopt;
    GoogleAccount account{QString::fromStdString(stringField(json, "refreshToken")),
                          QString::fromStdString(stringField(json, "email")),
                          QString::fromStdString(stringField(json, "userId"))};
    if (account.refreshToken.isEmpty())
        return std::nullopt;
    return account;
}

} // namespace

// One consent in the browser: the flow, its listener and the answer, which every Connect waits for.
class GoogleAuthenticator::Consent : public QObject
{
    Q_OBJECT

public:
    QOAuth2AuthorizationCodeFlow flow;
    LoopbackReplyHandler *handler = new LoopbackReplyHandler(this);
    std::unique_ptr<platform::Timer> deadline;
    QUrl pageUrl;
    quint64 generation = 0;
    QByteArray verifier;
    bool granted = false; // the token answer gave an access token: the rest is ours
    bool finished = false;
    std::exception_ptr failure;

    void finish(std::exception_ptr error)
    {
        if (finished)
            return;
        finished = true;
        failure = std::move(error);
        handler->close();
        deadline->stop();
        emit done();
    }

signals:
    void done();
};

GoogleAuthenticator::GoogleAuthenticator(GoogleClientConfig config, platform::SecretStore *secrets,
                                         QNetworkAccessManager *network, platform::Clock *clock, QObject *parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_secrets(secrets)
    , m_network(network)
    , m_clock(clock)
    , m_opener([](const QUrl &url) { return QDesktopServices::openUrl(url); })
{}

GoogleAuthenticator::~GoogleAuthenticator()
{
    if (m_consent)
        m_consent->finish(std::make_exception_ptr(generalError(QStringLiteral("Brelta is quitting."))));
}

QCoro::Task<> GoogleAuthenticator::signIn()
{
    if (!isClientConfigured())
        throw generalError(kNoClientMessage);
    if (m_account)
        co_return;

    QPointer<GoogleAuthenticator> self(this);
    const quint64 generation = m_generation;
    std::shared_ptr<Consent> consent = m_consent;
    const bool startedHere = !consent || consent->finished;
    if (!startedHere) {
        // The user closed the tab or lost the window: show the same page again rather than a second listener.
        if (!m_opener(consent->pageUrl))
            qCWarning(lcGoogleAuth) << "could not open the Google consent page again";
    } else {
        consent = std::shared_ptr<Consent>(new Consent, [](Consent *c) { c->deleteLater(); });
        m_consent = consent;
        QCoro::Task<> starting = runConsent(consent);
        co_await std::move(starting);
    }
    if (!consent->finished)
        co_await qCoro(consent.get(), &Consent::done);
    // The user went to the browser: the popover they came from comes back, whatever the answer. Once per
    // consent, by the call that opened it; a sign-out that cancelled it shows its own popover.
    if (startedHere && self && self->m_generation == generation && self->m_consentReturn) {
        QTimer::singleShot(0, self.data(), [self] {
            if (self && self->m_consentReturn)
                self->m_consentReturn->showMainOrOnboarding();
        });
    }
    if (consent->failure)
        std::rethrow_exception(consent->failure);
}

QCoro::Task<> GoogleAuthenticator::runConsent(std::shared_ptr<Consent> consent)
{
    Consent *c = consent.get();
    c->generation = m_generation;
    c->deadline = m_clock->createTimer();
    connect(c->deadline.get(), &platform::Timer::timeout, c, [c] {
        c->finish(
            std::make_exception_ptr(generalError(QStringLiteral("The Google sign-in was not finished in time."))));
    });
    if (!c->handler->isListening()) {
        c->finish(std::make_exception_ptr(generalError(QStringLiteral("Could not listen for Google's answer."))));
        co_return;
    }

    // PKCE: the verifier never leaves this process until the code is exchanged.
    QByteArray random(48, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(random.data()), random.size() / 4);
    c->verifier = random.toBase64(kBase64Url);
    const QByteArray challenge = QCryptographicHash::hash(c->verifier, QCryptographicHash::Sha256).toBase64(kBase64Url);

    QOAuth2AuthorizationCodeFlow &flow = c->flow;
    flow.setNetworkAccessManager(m_network);
    flow.setAuthorizationUrl(m_config.authUrl);
    flow.setAccessTokenUrl(m_config.tokenUrl);
    flow.setClientIdentifier(m_config.clientId);
    flow.setClientIdentifierSharedKey(m_config.clientSecret);
    flow.setScope(requestedScope());
    flow.setReplyHandler(c->handler);
    flow.setModifyParametersFunction([c, challenge, secret = m_config.clientSecret](
                                         QAbstractOAuth::Stage stage, QMultiMap<QString, QVariant> *params) {
        if (stage == QAbstractOAuth::Stage::RequestingAuthorization) {
            params->insert(QStringLiteral("code_challenge"), QString::fromLatin1(challenge));
            params->insert(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
            // Without both, a second connect gets no refresh token.
            params->insert(QStringLiteral("access_type"), QStringLiteral("offline"));
            params->insert(QStringLiteral("prompt"), QStringLiteral("consent"));
            // Only the redirect that carries the state this page was sent with is answered.
            c->handler->expectState(
                QUrl::fromPercentEncoding(params->value(QStringLiteral("state")).toString().toUtf8()));
        } else if (stage == QAbstractOAuth::Stage::RequestingAccessToken) {
            params->insert(QStringLiteral("code_verifier"), QString::fromLatin1(c->verifier));
            // Qt 6.4 puts the secret into the form as it is: a "+" or "&" in it would reach the server as
            // something else.
            if (!secret.isEmpty())
                params->replace(QStringLiteral("client_secret"), QString::fromLatin1(QUrl::toPercentEncoding(secret)));
        }
    });

    connect(c->handler, &LoopbackReplyHandler::tokenRequestFailed, c, [c](const QString &description) {
        c->finish(
            std::make_exception_ptr(generalError(QStringLiteral("Google refused the sign-in (%1).").arg(description))));
    });
    connect(&flow, &QAbstractOAuth2::error, c, [c](const QString &error, const QString &, const QUrl &) {
        c->finish(std::make_exception_ptr(
            generalError(error == QLatin1String("access_denied")
                             ? QStringLiteral("Google Calendar access was declined.")
                             : QStringLiteral("Google sign-in failed (%1).").arg(error.left(80)))));
    });
    connect(&flow, &QAbstractOAuth::requestFailed, c, [c](QAbstractOAuth::Error) {
        c->finish(std::make_exception_ptr(generalError(QStringLiteral("Google sign-in failed."))));
    });
    connect(&flow, &QAbstractOAuth::authorizeWithBrowser, c, [this, c](const QUrl &url) {
        c->pageUrl = url;
        if (!m_opener(url))
            c->finish(std::make_exception_ptr(generalError(QStringLiteral("There is no presenting window!"))));
    });
    connect(&flow, &QAbstractOAuth::granted, c, [this, c] { grant(c); });
    // Qt waits out the deadline on a token answer without a token; the user has already been told in the
    // browser that Brelta has Google's answer.
    connect(c->handler, &LoopbackReplyHandler::tokenAnswerHandled, c, [c](const QString &summary) {
        if (!c->granted)
            c->finish(
                std::make_exception_ptr(generalError(QStringLiteral("Google refused the sign-in (%1).").arg(summary))));
    });

    c->deadline->start(m_config.signInTimeout, platform::Timer::Mode::SingleShot);
    flow.grant();
    co_return;
}

void GoogleAuthenticator::grant(Consent *c)
{
    c->granted = true;
    std::shared_ptr<Consent> consent = m_consent;
    if (c->generation != m_generation || consent.get() != c) {
        revoke(c->flow.refreshToken().isEmpty() ? c->flow.token() : c->flow.refreshToken());
        c->finish(std::make_exception_ptr(generalError(QStringLiteral("The Google sign-in was cancelled."))));
        return;
    }
    // What the user granted: the token answer says it (RFC 6749, section 5.1), Google also in the
    // redirect; an answer that says nothing granted what was asked.
    const QString scope = c->handler->tokenScope().value_or(c->handler->redirectScope().value_or(requestedScope()));
    const bool calendarGranted = scope.split(QLatin1Char(' '), Qt::SkipEmptyParts).contains(kCalendarScope);
    if (!calendarGranted || c->flow.refreshToken().isEmpty()) {
        // A grant we cannot use would stay listed in the user's Google account: it is given back.
        revoke(c->flow.refreshToken().isEmpty() ? c->flow.token() : c->flow.refreshToken());
        c->finish(std::make_exception_ptr(generalError(
            calendarGranted
                ? QStringLiteral("Google granted no lasting access.")
                : QStringLiteral("Brelta was not allowed to see your calendar. Connect again and allow it."))));
        return;
    }
    finishGrant(std::move(consent),
                GoogleAccount{c->flow.refreshToken(),
                              emailOfIdToken(c->flow.extraTokens().value(QStringLiteral("id_token")).toString()),
                              m_userId});
}

QCoro::Task<> GoogleAuthenticator::finishGrant(std::shared_ptr<Consent> consent, GoogleAccount account)
{
    QPointer<GoogleAuthenticator> self(this);
    Consent *c = consent.get();
    const QString accessToken = c->flow.token();
    // Qt's expiry reads the system clock: only the length of the lease is taken from it.
    const qint64 lease = QDateTime::currentDateTimeUtc().secsTo(c->flow.expirationAt());
    if (account.email.isEmpty()) {
        // A provider may name the e-mail only at its userinfo endpoint (OpenID Connect Core, section 5.4).
        QCoro::Task<QString> fetching = fetchEmail(accessToken);
        account.email = co_await std::move(fetching);
        if (!self)
            co_return;
        if (c->finished || c->generation != self->m_generation) {
            // Signed out while the e-mail was on its way: the grant goes back.
            self->revoke(account.refreshToken);
            co_return;
        }
    }
    self->m_account = account;
    self->m_refreshAnswerLost = false;
    self->m_accessToken = accessToken;
    self->m_accessExpiry = self->m_clock->now().addSecs(std::max<qint64>(0, lease - kExpiryMarginSeconds));
    qCInfo(lcGoogleAuth) << "Google account connected";
    self->storeAccount(account);
    emit self->accountChanged();
    c->finish(nullptr);
}

QCoro::Task<bool> GoogleAuthenticator::trySilentSignIn()
{
    if (!isClientConfigured())
        co_return false;
    if (m_account)
        co_return true;
    QPointer<GoogleAuthenticator> self(this);
    const quint64 generation = m_generation;
    const int tries = std::max(1, m_config.storeReadTries);
    for (int attempt = 1;; ++attempt) {
        QCoro::Task<platform::SecretRead> reading = m_secrets->read(accountItem());
        const platform::SecretRead read = co_await std::move(reading);
        if (!self || generation != self->m_generation)
            co_return false;
        if (read.status == platform::SecretRead::Status::Absent)
            co_return false;
        if (read.status == platform::SecretRead::Status::Found) {
            const std::optional<GoogleAccount> stored = parseAccount(read.value);
            if (!stored) {
                // Kept as it is: a later version may read it, and the user can still connect again.
                qCWarning(lcGoogleAuth) << "the stored Google account is unreadable; not restored";
                co_return false;
            }
            if (self->m_userId.isEmpty())
                co_return false;
            if (stored->userId != self->m_userId) {
                qCInfo(lcGoogleAuth) << "the stored Google account belongs to another Brelta user; removed";
                QCoro::Task<platform::SecretWrite> removing = self->m_secrets->remove(accountItem());
                co_await std::move(removing);
                co_return false;
            }
            if (self->m_account)
                co_return true;
            self->m_account = *stored;
            self->m_accessToken.clear();
            qCInfo(lcGoogleAuth) << "Google account restored";
            emit self->accountChanged();
            co_return true;
        }
        // A locked or absent keyring says nothing about the item: it is asked again, never deleted.
        qCWarning(lcGoogleAuth) << "could not read the stored Google account:" << read.error;
        if (attempt >= tries)
            co_return false;
        QCoro::Task<> waiting = self->sleep(self->m_config.storeRetryDelay);
        co_await std::move(waiting);
        if (!self || generation != self->m_generation)
            co_return false;
    }
}

QCoro::Task<> GoogleAuthenticator::signOut()
{
    QCoro::Task<> ending = endSession(true);
    co_await std::move(ending);
}

QCoro::Task<> GoogleAuthenticator::endSession(bool revokeGrant)
{
    QPointer<GoogleAuthenticator> self(this);
    ++m_generation;
    const std::optional<GoogleAccount> had = std::exchange(m_account, std::nullopt);
    m_accessToken.clear();
    m_refreshAnswerLost = false;
    if (m_consent) {
        std::shared_ptr<Consent> consent = std::exchange(m_consent, nullptr);
        consent->finish(std::make_exception_ptr(generalError(QStringLiteral("The Google sign-in was cancelled."))));
    }
    if (had)
        emit accountChanged();
    QCoro::Task<platform::SecretWrite> removing = m_secrets->remove(accountItem());
    const platform::SecretWrite removed = co_await std::move(removing);
    if (removed.failed())
        qCWarning(lcGoogleAuth) << "could not remove the stored Google account:" << removed.error;
    if (!self || !had || !revokeGrant)
        co_return;
    QCoro::Task<> revoking = self->revoke(had->refreshToken);
    co_await std::move(revoking);
}

QCoro::Task<> GoogleAuthenticator::revoke(QString token)
{
    // Best effort: the account is forgotten here whatever Google answers.
    return revokeToken(m_network, m_config.revocationUrl, ClientCredentials{m_config.clientId, m_config.clientSecret},
                       std::move(token), m_config.requestTimeout);
}

QCoro::Task<QString> GoogleAuthenticator::fetchEmail(QString accessToken)
{
    return fetchUserEmail(m_network, m_config.userInfoUrl, std::move(accessToken));
}

QCoro::Task<std::optional<QString>> GoogleAuthenticator::accessToken()
{
    if (!m_account)
        co_return std::nullopt;
    if (!m_accessToken.isEmpty() && m_clock->now() < m_accessExpiry)
        co_return std::optional<QString>(m_accessToken);
    QCoro::Task<std::optional<QString>> refreshing = refreshedAccessToken(m_accessToken);
    co_return co_await std::move(refreshing);
}

QCoro::Task<std::optional<QString>> GoogleAuthenticator::refreshedAccessToken(QString rejected)
{
    QPointer<GoogleAuthenticator> self(this);
    const quint64 generation = m_generation;
    if (!m_account)
        co_return std::nullopt;
    // Another caller refreshed since this token was handed out.
    if (!m_accessToken.isEmpty() && m_accessToken != rejected && m_clock->now() < m_accessExpiry)
        co_return std::optional<QString>(m_accessToken);

    if (m_refreshFailure) {
        // Every caller learns how the shared refresh ended, not only the one that started it.
        std::shared_ptr<std::exception_ptr> failure = m_refreshFailure;
        co_await qCoro(this, &GoogleAuthenticator::refreshFinished);
        if (!self)
            co_return std::nullopt;
        if (*failure)
            std::rethrow_exception(*failure);
    } else {
        auto failure = std::make_shared<std::exception_ptr>();
        m_refreshFailure = failure;
        try {
            QCoro::Task<> refreshing = refresh(generation);
            co_await std::move(refreshing);
        } catch (...) {
            *failure = std::current_exception();
        }
        if (!self)
            co_return std::nullopt;
        m_refreshFailure.reset();
        emit refreshFinished();
        if (*failure)
            std::rethrow_exception(*failure);
    }
    if (!m_account || generation != m_generation || m_accessToken.isEmpty())
        co_return std::nullopt;
    co_return std::optional<QString>(m_accessToken);
}

// What the token endpoint answered a refresh: no status when no answer came.
struct GoogleAuthenticator::TokenAnswer
{
    std::optional<int> status;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorText;
    QByteArray body;

    // The request may have reached Google although no answer came back: it timed out or the connection
    // broke after it was sent. Only a connection never made is known to have carried nothing.
    bool answerLost() const
    {
        switch (error) {
        case QNetworkReply::NoError:
        case QNetworkReply::ConnectionRefusedError:
        case QNetworkReply::HostNotFoundError:
        case QNetworkReply::SslHandshakeFailedError:
        case QNetworkReply::NetworkSessionFailedError:
        case QNetworkReply::ProxyConnectionRefusedError:
        case QNetworkReply::ProxyNotFoundError:
        case QNetworkReply::ProxyAuthenticationRequiredError:
            return false;
        default:
            return !status;
        }
    }
};

QCoro::Task<GoogleAuthenticator::TokenAnswer> GoogleAuthenticator::postRefresh(QString refreshToken)
{
    std::unique_ptr<QNetworkReply> reply(m_network->post(formRequest(m_config.tokenUrl, m_config.requestTimeout),
                                                         formBody({{"grant_type", QStringLiteral("refresh_token")},
                                                                   {"refresh_token", refreshToken},
                                                                   {"client_id", m_config.clientId},
                                                                   {"client_secret", m_config.clientSecret}})));
    co_await qCoro(reply.get()).waitForFinished();
    TokenAnswer answer;
    if (const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute); status.isValid())
        answer.status = status.toInt();
    answer.error = reply->error();
    answer.errorText = reply->errorString();
    answer.body = reply->readAll();
    co_return answer;
}

QCoro::Task<> GoogleAuthenticator::refresh(quint64 generation)
{
    QPointer<GoogleAuthenticator> self(this);
    if (!m_network || !m_account)
        co_return;
    const QString sent = m_account->refreshToken;
    QCoro::Task<TokenAnswer> posting = postRefresh(sent);
    TokenAnswer reply = co_await std::move(posting);
    if (!self || generation != self->m_generation)
        co_return;
    if (reply.answerLost() && self->m_network) {
        // Google may have rotated the token and consumed the one sent; we cannot know. Asked again at once, a
        // server that never saw the request, or that keeps the previous token for a grace period, answers;
        // one with strict reuse detection ends the grant, and the user hears of it now rather than at a
        // later sync.
        self->m_refreshAnswerLost = true;
        qCWarning(lcGoogleAuth).noquote()
            << "no answer to a Google token refresh (" << reply.errorText << "); asking once more with the same token";
        QCoro::Task<TokenAnswer> again = self->postRefresh(sent);
        reply = co_await std::move(again);
        if (!self || generation != self->m_generation)
            co_return;
    }

    if (!reply.status)
        throw generalError(QStringLiteral("Could not reach Google: %1").arg(reply.errorText));
    const nlohmann::json answer = nlohmann::json::parse(reply.body.begin(), reply.body.end(), nullptr, false);
    const std::string error = answer.is_object() ? stringField(answer, "error") : std::string();
    if (error == "invalid_grant") {
        QCoro::Task<> forgetting =
            self->forget(generation, self->m_refreshAnswerLost ? kGrantLostInRenewalMessage : kGrantRevokedMessage);
        co_await std::move(forgetting);
        co_return;
    }
    const std::string token = answer.is_object() ? stringField(answer, "access_token") : std::string();
    if (*reply.status != 200 || token.empty())
        throw generalError(QStringLiteral("Google refused to renew calendar access (HTTP %1).").arg(*reply.status));
    self->m_refreshAnswerLost = false;
    qint64 lease = 3600;
    if (const auto it = answer.find("expires_in"); it != answer.end() && it->is_number_integer())
        lease = it->get<qint64>();
    self->m_accessToken = QString::fromStdString(token);
    self->m_accessExpiry = self->m_clock->now().addSecs(std::max<qint64>(0, lease - kExpiryMarginSeconds));
    // A server that rotates refresh tokens has consumed the one sent (RFC 6749, section 6): sending it again
    // would look like theft and cost the grant. The new one replaces it here and in the Secret Service.
    const QString rotated = QString::fromStdString(stringField(answer, "refresh_token"));
    bool changed = !rotated.isEmpty() && rotated != self->m_account->refreshToken;
    if (changed)
        self->m_account->refreshToken = rotated;
    // An account connected while the e-mail could not be had is completed at its next refresh.
    if (self->m_account->email.isEmpty()) {
        QCoro::Task<QString> fetching = self->fetchEmail(self->m_accessToken);
        const QString email = co_await std::move(fetching);
        if (!self || generation != self->m_generation || !self->m_account)
            co_return;
        if (!email.isEmpty()) {
            self->m_account->email = email;
            changed = true;
            emit self->accountChanged();
        }
    }
    if (changed) {
        QCoro::Task<> storing = self->storeAccount(*self->m_account);
        co_await std::move(storing);
    }
}

QCoro::Task<> GoogleAuthenticator::storeAccount(GoogleAccount account)
{
    const nlohmann::json json{{"refreshToken", account.refreshToken.toStdString()},
                              {"email", account.email.toStdString()},
                              {"userId", account.userId.toStdString()}};
    QCoro::Task<platform::SecretWrite> writing = m_secrets->write(accountItem(), QString::fromStdString(json.dump()));
    const platform::SecretWrite written = co_await std::move(writing);
    // Connected for this session all the same; the next launch asks to connect again.
    if (written.failed())
        qCWarning(lcGoogleAuth) << "could not store the Google account:" << written.error;
}

QCoro::Task<> GoogleAuthenticator::forget(quint64 generation, QString reason)
{
    if (generation != m_generation || !m_account)
        co_return;
    QPointer<GoogleAuthenticator> self(this);
    qCWarning(lcGoogleAuth) << "Google refused the stored grant; the account is disconnected";
    // Google has ended the grant already: nothing to give back.
    QCoro::Task<> ending = endSession(false);
    co_await std::move(ending);
    if (self)
        emit self->accountLost(reason);
}

QCoro::Task<> GoogleAuthenticator::sleep(std::chrono::milliseconds delay)
{
    std::unique_ptr<platform::Timer> timer = m_clock->createTimer();
    timer->start(delay, platform::Timer::Mode::SingleShot);
    co_await qCoro(timer.get(), &platform::Timer::timeout);
}

} // namespace brelta::calendar

#include "GoogleAuthenticator.moc"
