/*
 * Builds small OAuth form requests and makes two one-shot Google calls: giving a grant back and
 * asking whose an access token is. revokeToken sends a form POST put together by formRequest and
 * formBody, while fetchUserEmail sends a bearer GET and reads one JSON field. Each coroutine owns
 * its reply in a unique_ptr, so the reply is deleted when the coroutine ends. Both report an HTTP,
 * transport or parse failure in the log instead of throwing, and the e-mail then comes back empty.
 */
#include "calendar/GoogleRequests.h"

#include <QCoroNetworkReply>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QUrlQuery>

#include <nlohmann/json.hpp>

#include <memory>

Q_LOGGING_CATEGORY(lcGoogleRequests, "brelta.calendar.GoogleRequests")

namespace brelta::calendar {

QNetworkRequest formRequest(const QUrl &url, std::chrono::milliseconds timeout)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    // Qt abandons the transfer once no data has moved for this long, and the reply then finishes
    // with an error.
    request.setTransferTimeout(int(timeout.count()));
    return request;
}

QByteArray formBody(const QList<std::pair<const char *, QString>> &fields)
{
    QUrlQuery form;
    for (const auto &[key, value] : fields) {
        // An installed app's empty client_secret therefore sends no "client_secret=" field at all.
        if (!value.isEmpty())
            form.addQueryItem(QLatin1String(key), QString::fromLatin1(QUrl::toPercentEncoding(value)));
    }
    return form.toString(QUrl::FullyEncoded).toLatin1();
}

QCoro::Task<> revokeToken(QPointer<QNetworkAccessManager> network, QUrl url, ClientCredentials client, QString token,
                          std::chrono::milliseconds timeout)
{
    if (token.isEmpty() || url.isEmpty() || !network)
        co_return;
    // Without the secret a provider that registered it refuses the client (401 invalid_client), and the
    // grant stays listed in the user's account.
    std::unique_ptr<QNetworkReply> reply(network->post(
        formRequest(url, timeout),
        formBody({{"token", token}, {"client_id", client.clientId}, {"client_secret", client.clientSecret}})));
    co_await qCoro(reply.get()).waitForFinished();
    // With no HTTP answer at all (a timeout or a refused connection) the attribute is invalid and
    // reads as 0, which selects the errorString branch.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 200)
        qCInfo(lcGoogleRequests) << "the Google grant was revoked";
    else if (status == 0)
        qCWarning(lcGoogleRequests) << "could not revoke the Google grant:" << reply->errorString();
    else
        qCWarning(lcGoogleRequests) << "could not revoke the Google grant: HTTP" << status;
}

QCoro::Task<QString> fetchUserEmail(QPointer<QNetworkAccessManager> network, QUrl url, QString accessToken)
{
    if (url.isEmpty() || !network || accessToken.isEmpty())
        co_return QString();
    QNetworkRequest request(url);
    request.setRawHeader(QByteArrayLiteral("Authorization"), "Bearer " + accessToken.toUtf8());
    // The userinfo call has its own fixed 30 s timeout, since no timeout is passed in.
    request.setTransferTimeout(30000);
    std::unique_ptr<QNetworkReply> reply(network->get(request));
    co_await qCoro(reply.get()).waitForFinished();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply->readAll();
    // Parsing runs with exceptions off: a body that is not JSON gives a discarded value, which is
    // not an object, so the lookup below lands on end().
    const nlohmann::json answer = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    const auto email = answer.is_object() ? answer.find("email") : answer.end();
    // A non-200 status, a missing or non-string field, or an empty string all end the same way:
    // one warning with the status only, and an empty result.
    if (status != 200 || email == answer.end() || !email->is_string() || email->get<std::string>().empty()) {
        qCWarning(lcGoogleRequests) << "Google named no e-mail for the account (userinfo: HTTP" << status << ")";
        co_return QString();
    }
    co_return QString::fromStdString(email->get<std::string>());
}

} // namespace brelta::calendar
