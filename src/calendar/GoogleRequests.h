#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <utility>

namespace brelta::calendar {

// A POST to an OAuth endpoint, its body a form (RFC 6749, Appendix B).
QNetworkRequest formRequest(const QUrl &url);
// The fields percent-encoded; empty values are left out.
QByteArray formBody(const QList<std::pair<const char *, QString>> &fields);

// Gives a grant back to Google (RFC 7009) by one of its tokens. Best effort: the outcome is logged, never
// thrown. Does nothing without a token, a URL or a network.
QCoro::Task<> revokeToken(QPointer<QNetworkAccessManager> network, QUrl url, QString clientId, QString token);

// The e-mail the userinfo endpoint (OpenID Connect Core, section 5.3) names for the holder of
// `accessToken`; empty, and logged, when it names none or cannot be asked.
QCoro::Task<QString> fetchUserEmail(QPointer<QNetworkAccessManager> network, QUrl url, QString accessToken);

} // namespace brelta::calendar
