#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <utility>

namespace brelta::calendar {

// A POST to an OAuth endpoint, its body a form (RFC 6749, Appendix B), given up after `timeout`.
QNetworkRequest formRequest(const QUrl &url, std::chrono::milliseconds timeout);
// The fields percent-encoded; empty values are left out.
QByteArray formBody(const QList<std::pair<const char *, QString>> &fields);

// The OAuth client as it authenticates at Google's endpoints: in the form, as the token requests do
// (client_secret_post); an installed app's secret may be empty.
struct ClientCredentials
{
    QString clientId;
    QString clientSecret;
};

// Gives a grant back to Google (RFC 7009) by one of its tokens, the client authenticating as at the token
// endpoint (section 2.1). Best effort: the outcome is logged, never thrown. Does nothing without a token, a
// URL or a network.
QCoro::Task<> revokeToken(QPointer<QNetworkAccessManager> network, QUrl url, ClientCredentials client, QString token,
                          std::chrono::milliseconds timeout);

// The e-mail the userinfo endpoint (OpenID Connect Core, section 5.3) names for the holder of
// `accessToken`; empty, and logged, when it names none or cannot be asked.
QCoro::Task<QString> fetchUserEmail(QPointer<QNetworkAccessManager> network, QUrl url, QString accessToken);

} // namespace brelta::calendar
