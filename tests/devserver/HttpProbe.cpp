/*
 * Implements the test HTTP client. request builds each QNetworkRequest from the base URL, the
 * timeout and an optional bearer token. start and startMultipart send that request without
 * waiting. finish runs the event loop until the reply ends or 10 seconds pass, copies status,
 * error, body and headers into a ProbeReply and schedules the reply for deletion; send chains
 * start and finish into one blocking call.
 */
#include "HttpProbe.h"

#include <QHttpMultiPart>
#include <QSignalSpy>

namespace brelta::devserver::test {

QByteArray ProbeReply::header(QByteArrayView name) const
{
    // Names are compared without regard to case, as HTTP header names are; the first match wins,
    // and a missing header gives an empty array.
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QNetworkRequest HttpProbe::request(const QString &pathAndQuery) const
{
    // resolved lets a path starting with a slash replace the base's path while keeping its scheme,
    // host and port.
    QNetworkRequest request(m_base.resolved(QUrl(pathAndQuery)));
    // The chrono count is in milliseconds, which setTransferTimeout takes as an int.
    request.setTransferTimeout(int(m_timeout.count()));
    if (!m_bearer.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + m_bearer.toLatin1());
    return request;
}

QNetworkReply *HttpProbe::start(const QByteArray &method, const QString &pathAndQuery, const QByteArray &body,
                                const QList<QNetworkReply::RawHeaderPair> &headers)
{
    QNetworkRequest request = this->request(pathAndQuery);
    if (!body.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // The caller's headers are set last, so they replace any header of the same name set above,
    // such as Authorization.
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    return m_network.sendCustomRequest(request, method, body);
}

QNetworkReply *HttpProbe::startMultipart(const QString &path, QHttpMultiPart *form,
                                         const QList<QNetworkReply::RawHeaderPair> &headers)
{
    QNetworkRequest withHeaders = request(path);
    for (const auto &[name, value] : headers)
        withHeaders.setRawHeader(name, value);
    QNetworkReply *reply = m_network.post(withHeaders, form);
    // Parenting the form to the reply keeps it alive during the upload and deletes it together
    // with the reply.
    form->setParent(reply);
    return reply;
}

ProbeReply HttpProbe::send(const QByteArray &method, const QString &pathAndQuery, const QByteArray &body,
                           const QList<QNetworkReply::RawHeaderPair> &headers)
{
    return finish(start(method, pathAndQuery, body, headers));
}

ProbeReply HttpProbe::finish(QNetworkReply *reply)
{
    if (!reply->isFinished()) {
        QSignalSpy finished(reply, &QNetworkReply::finished);
        // Waits at most 10000 ms; if time runs out, isFinished stays false and the result's
        // finished flag records it.
        finished.wait(10000);
    }
    ProbeReply result;
    result.finished = reply->isFinished();
    // When no HTTP answer came, the attribute is invalid and toInt gives 0.
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.error = reply->error();
    // A closed reply is not read, which leaves the body empty.
    result.body = reply->isOpen() ? reply->readAll() : QByteArray();
    result.headers = reply->rawHeaderPairs();
    // deleteLater defers the deletion to the event loop; the caller must not touch the reply after
    // this call.
    reply->deleteLater();
    return result;
}

} // namespace brelta::devserver::test
