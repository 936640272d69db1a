/*
 * Runs the local HTTP end of a Google consent and inspects the token answers the flow receives.
 * The constructor opens a loopback listener on a free port and fixes the redirect address from it.
 * readRequest handles each accepted connection: it answers the first complete request head once,
 * and for the matching redirect it closes the listener and emits the base handler's
 * callbackReceived with the decoded fields. networkReplyFinished sits between Qt's token reply and
 * the base class, recording the granted scope and turning each answer into a summary or a failure
 * signal. The state must be set with expectState before the redirect arrives, or every request is
 * answered 404.
 */
#include "calendar/LoopbackReplyHandler.h"

#include <QLoggingCategory>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QUrl>

#include <nlohmann/json.hpp>

Q_LOGGING_CATEGORY(lcLoopback, "brelta.calendar.LoopbackReplyHandler")

namespace brelta::calendar {
namespace {

const QString kPath = QStringLiteral("/callback");
// A browser's request head is a few hundred bytes; anything this long is not Google's redirect.
constexpr qsizetype kMaxRequestHead = 16 * 1024;

// Returns an empty string when the key is absent or its value is not a string.
std::string stringField(const nlohmann::json &object, const char *key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A query read as a form: "+" is a space, everything else percent-decoded once.
QVariantMap formFields(const QByteArray &query)
{
    QVariantMap fields;
    // Example: "code=4%2F0A&scope=a+b" gives code "4/0A" and scope "a b". Because '+' is replaced
    // before decoding, "%2B" still yields a literal plus. Empty segments (from "&&") are skipped,
    // and a repeated key keeps its last value.
    for (const QByteArray &pair : query.split('&')) {
        if (pair.isEmpty())
            continue;
        const qsizetype equals = pair.indexOf('=');
        const auto decode = [](QByteArray part) { return QUrl::fromPercentEncoding(part.replace('+', ' ')); };
        // Without '=', left(-1) is the whole pair, so "flag" becomes a key with a null value.
        fields.insert(decode(pair.left(equals)), equals < 0 ? QString() : decode(pair.mid(equals + 1)));
    }
    return fields;
}

} // namespace

// Port 0 lets the system choose a free port, which the redirect address then records.
LoopbackReplyHandler::LoopbackReplyHandler(QObject *parent) : QOAuthOobReplyHandler(parent)
{
    // Loopback only: Qt's own handler would listen on every interface unless told otherwise.
    if (!m_server.listen(QHostAddress::LocalHost, 0)) {
        qCWarning(lcLoopback) << "could not listen on the loopback interface:" << m_server.errorString();
        // On failure the redirect address stays empty and isListening() returns false.
        return;
    }
    m_redirectUri = QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(kPath);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            // Parented to the handler, so any socket still open is deleted along with it. A closed
            // socket deletes itself on disconnect.
            socket->setParent(this);
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            // readyRead may fire several times while the head arrives in pieces, and each time
            // readRequest looks at everything buffered so far.
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequest(socket); });
        }
    });
}

void LoopbackReplyHandler::readRequest(QTcpSocket *socket)
{
    // Once a connection has been answered, any further bytes on it are ignored.
    if (socket->property("answered").toBool())
        return;
    // peek leaves the bytes in the buffer, so a partial head builds up across readyRead calls.
    // Reading one byte past the limit tells a head that merely reaches the limit from one that
    // exceeds it.
    const QByteArray head = socket->peek(kMaxRequestHead + 1);
    const qsizetype end = head.indexOf("\r\n\r\n");
    if (end < 0) {
        if (head.size() > kMaxRequestHead)
            reply(socket, "431 Request Header Fields Too Large", "Too large.");
        return;
    }
    socket->setProperty("answered", true);
    // A request line such as "GET /callback?state=s&code=c HTTP/1.1" splits into exactly three
    // parts on spaces.
    const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
    if (requestLine.size() != 3 || requestLine.at(0) != "GET") {
        reply(socket, "405 Method Not Allowed", "Not here.");
        return;
    }
    const QByteArray &target = requestLine.at(1);
    const qsizetype question = target.indexOf('?');
    // When there is no '?', left(-1) keeps the whole target as the path.
    const QByteArray path = target.left(question);
    const QVariantMap fields = question < 0 ? QVariantMap() : formFields(target.mid(question + 1));
    // The state first: an "error" of a request that does not carry this consent's state is not Google's.
    if (path != kPath.toLatin1() || m_state.isEmpty() || fields.value(QStringLiteral("state")).toString() != m_state) {
        qCInfo(lcLoopback) << "a request that is not Google's redirect was refused";
        reply(socket, "404 Not Found", "Not found.");
        return;
    }
    reply(socket, "200 OK",
          "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Brelta</title></head>"
          "<body><p>Brelta has Google's answer. You can close this tab and go back to Brelta.</p></body></html>");
    // Stops accepting new connections, so only the first matching redirect is taken. This socket
    // stays open until reply() disconnects it.
    close();
    // The scope is set only when the redirect names one, so a redirect without it leaves
    // redirectScope() as it was.
    if (fields.contains(QStringLiteral("scope")))
        m_redirectScope = fields.value(QStringLiteral("scope")).toString();
    emit callbackReceived(fields);
}

void LoopbackReplyHandler::reply(QTcpSocket *socket, QByteArray status, const QByteArray &page)
{
    // The content type follows the page's first byte: the callback's HTML page starts with '<',
    // and the short error texts are plain text.
    const bool html = page.startsWith('<');
    socket->write("HTTP/1.1 " + status + "\r\nContent-Type: " + (html ? "text/html" : "text/plain")
                  + "; charset=utf-8\r\nContent-Length: " + QByteArray::number(page.size())
                  + "\r\nConnection: close\r\n\r\n" + page);
    // Closes the connection after the queued bytes are written, and the disconnected signal then
    // deletes the socket.
    socket->disconnectFromHost();
}

void LoopbackReplyHandler::networkReplyFinished(QNetworkReply *reply)
{
    // The status is invalid when no HTTP answer arrived at all, and that case is handled
    // separately below.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (reply->error() == QNetworkReply::NoError) {
        // Peeked, so that Qt still reads the whole answer below.
        const QByteArray body = reply->peek(reply->bytesAvailable());
        const nlohmann::json answer = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
        if (const auto scope = answer.is_object() ? answer.find("scope") : answer.end();
            answer.is_object() && scope != answer.end() && scope->is_string())
            m_tokenScope = QString::fromStdString(scope->get<std::string>());
        const QString code =
            answer.is_object() ? QString::fromStdString(stringField(answer, "error")).left(40) : QString();
        const QString summary = QStringLiteral("HTTP %1, %2")
                                    .arg(status.toInt())
                                    .arg(code.isEmpty() ? QStringLiteral("no access token") : code);
        // The base class parses the answer and grants the flow. The summary is emitted only
        // afterwards, so a listener can already see whether a grant happened.
        QOAuthOobReplyHandler::networkReplyFinished(reply);
        emit tokenAnswerHandled(summary);
        return;
    }
    if (!status.isValid()) {
        emit tokenRequestFailed(reply->errorString());
        return;
    }
    // Google's error code only: its description may echo what was sent.
    const QByteArray body = reply->readAll();
    const nlohmann::json answer = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    const QString code = answer.is_object() ? QString::fromStdString(stringField(answer, "error")).left(40) : QString();
    // For example, a 400 with {"error":"invalid_grant"} gives "HTTP 400, invalid_grant", and a 502
    // with an HTML body gives "HTTP 502". On this path the base handler never sees the reply.
    emit tokenRequestFailed(code.isEmpty() ? QStringLiteral("HTTP %1").arg(status.toInt())
                                           : QStringLiteral("HTTP %1, %2").arg(status.toInt()).arg(code));
}

} // namespace brelta::calendar
