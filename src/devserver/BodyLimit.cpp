#include "devserver/BodyLimit.h"

#include "devserver/Http.h"

#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <optional>
#include <variant>

namespace brelta::devserver {
namespace {

// Where a head ends in `buffer`, searched from `from`: at its blank line, each line ending in LF with or
// without CR, as the HTTP server's parser takes them (RFC 9112 section 2.2 lets a server take a bare LF).
struct HeadEnd
{
    qsizetype headSize; // the head without its blank line
    qsizetype next;     // where what follows it starts
};

std::optional<HeadEnd> findHeadEnd(const QByteArray &buffer, qsizetype from)
{
    for (qsizetype lf = buffer.indexOf('\n', from); lf >= 0; lf = buffer.indexOf('\n', lf + 1)) {
        if (lf >= 1 && buffer.at(lf - 1) == '\n')
            return HeadEnd{lf - 1, lf + 1};
        if (lf >= 2 && buffer.at(lf - 1) == '\r' && buffer.at(lf - 2) == '\n')
            return HeadEnd{lf - 2, lf + 1};
    }
    return std::nullopt;
}

// Follows one connection's byte stream request by request: a head, then as many body bytes as the head
// declares. It only peeks; the HTTP server, whose slot runs after this one, reads the same bytes.
class ConnectionGuard : public QObject
{
public:
    using Refusal = BodyLimitingServer::Refusal;

    ConnectionGuard(QTcpSocket *socket, BodyLimitingServer::Admission admission, std::chrono::milliseconds idleTimeout)
        : QObject(socket)
        , m_socket(socket)
        , m_admission(std::move(admission))
    {
        // Connected before the HTTP server sees the socket, so this runs first on every arrival.
        connect(socket, &QTcpSocket::readyRead, this, &ConnectionGuard::follow);
        // The server has answered: the client's turn again.
        connect(socket, &QTcpSocket::bytesWritten, this, [this] {
            if (m_head.isEmpty() && m_bodyLeft == 0 && !m_refused)
                m_idle.start();
        });
        m_idle.setSingleShot(true);
        m_idle.setInterval(idleTimeout);
        connect(&m_idle, &QTimer::timeout, this, [this] {
            qCInfo(lcDevServer) << "closed a connection that sent nothing for" << m_idle.interval() << "ms";
            m_socket->abort();
        });
        m_idle.start();
    }

private:
    void follow()
    {
        const QByteArray arrived = m_socket->peek(m_socket->bytesAvailable());
        qsizetype used = 0;
        while (used < arrived.size()) {
            if (m_bodyLeft > 0) {
                const qint64 taken = std::min<qint64>(m_bodyLeft, arrived.size() - used);
                used += qsizetype(taken);
                m_bodyLeft -= taken;
                // A body that keeps coming keeps its connection; a head must be whole within one timeout.
                m_idle.start();
                if (m_bodyLeft == 0)
                    m_idle.stop();
                continue;
            }
            const qsizetype before = m_head.size();
            if (before == 0 && !m_idle.isActive())
                m_idle.start(); // a new head, while the server may still be busy with the one before
            m_head.append(arrived.constData() + used, arrived.size() - used);
            const std::optional<HeadEnd> end = findHeadEnd(m_head, before);
            if ((end ? end->headSize : m_head.size()) > BodyLimitingServer::kMaxHeadBytes) {
                refuse({431, "Request Header Fields Too Large", QStringLiteral("request head over 64 KB")}, 0);
                return;
            }
            if (!end)
                return;
            used += end->next - before;
            const QByteArray head = m_head.left(end->headSize);
            m_head.clear();
            if (head.trimmed().isEmpty()) // blank lines may come before a request
                continue;
            const std::variant<qint64, Refusal> verdict = judge(head);
            if (const auto *refusal = std::get_if<Refusal>(&verdict)) {
                refuse(*refusal, std::max<qint64>(0, m_declaredLength - (arrived.size() - used)));
                return;
            }
            m_bodyLeft = std::get<qint64>(verdict);
            if (m_bodyLeft == 0)
                m_idle.stop(); // the server's turn
        }
    }

    // The body length the head allows, or why it is refused.
    std::variant<qint64, Refusal> judge(const QByteArray &head)
    {
        m_declaredLength = 0;
        QList<QByteArray> lines = head.split('\n');
        for (QByteArray &line : lines) {
            if (line.endsWith('\r'))
                line.chop(1);
        }
        while (!lines.isEmpty() && lines.first().isEmpty())
            lines.removeFirst();
        const QList<QByteArray> requestLine = lines.value(0).split(' ');
        if (requestLine.size() != 3)
            return Refusal{400, "Bad Request", QStringLiteral("malformed request line")};

        BodyLimitingServer::Head parsed{
            requestLine.at(0), requestLine.at(1), QUrl::fromEncoded(requestLine.at(1)).path(), {}, 0};
        std::optional<qint64> length;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines.at(i).indexOf(':');
            if (colon < 0)
                continue;
            const QByteArray name = lines.at(i).left(colon).trimmed();
            const QByteArray value = lines.at(i).mid(colon + 1).trimmed();
            parsed.headers.append({name, value});
            if (name.compare("transfer-encoding", Qt::CaseInsensitive) == 0)
                return Refusal{411, "Length Required", QStringLiteral("send the body with a Content-Length")};
            if (name.compare("content-length", Qt::CaseInsensitive) != 0)
                continue;
            bool number = !value.isEmpty()
                          && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
            const qint64 declared = number ? value.toLongLong(&number) : 0;
            if (!number || (length && *length != declared))
                return Refusal{400, "Bad Request", QStringLiteral("malformed Content-Length")};
            length = declared;
        }
        parsed.contentLength = length.value_or(0);
        if (std::optional<Refusal> refusal = m_admission(parsed)) {
            // The length is known: the body is drained, so the client reads the answer.
            m_declaredLength = parsed.contentLength;
            return *refusal;
        }
        return parsed.contentLength;
    }

    // Answers in place of the HTTP server, which never sees this connection again.
    void refuse(const Refusal &refusal, qint64 bodyStillComing)
    {
        qCWarning(lcDevServer).noquote() << "refused a request:" << refusal.status << refusal.message;
        m_refused = true;
        disconnect(m_socket, &QTcpSocket::readyRead, nullptr, nullptr);
        connect(m_socket, &QTcpSocket::readyRead, this, &ConnectionGuard::drop);
        // The HTTP server may have begun a read transaction that would keep every byte.
        if (m_socket->isTransactionStarted())
            m_socket->commitTransaction();
        const QByteArray body = QByteArray::fromStdString(Json{{"error", refusal.message.toStdString()}}.dump());
        QByteArray extra;
        for (const auto &[name, value] : refusal.headers)
            extra += name + ": " + value + "\r\n";
        m_socket->write("HTTP/1.1 " + QByteArray::number(refusal.status) + ' ' + refusal.reason
                        + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
                        + "\r\n" + extra + "Connection: close\r\n\r\n" + body);
        m_socket->skip(m_socket->bytesAvailable());
        m_bodyLeft = bodyStillComing;
        m_idle.start();
        if (m_bodyLeft == 0)
            m_socket->disconnectFromHost();
    }

    void drop()
    {
        m_idle.start();
        const qint64 skipped = m_socket->skip(m_socket->bytesAvailable());
        if (m_bodyLeft > 0 && (m_bodyLeft -= std::max<qint64>(skipped, 0)) <= 0)
            m_socket->disconnectFromHost();
    }

    QTcpSocket *const m_socket;
    const BodyLimitingServer::Admission m_admission;
    QTimer m_idle;
    QByteArray m_head;
    qint64 m_bodyLeft = 0;
    qint64 m_declaredLength = 0;
    bool m_refused = false;
};

} // namespace

BodyLimitingServer::BodyLimitingServer(Admission admission, std::chrono::milliseconds idleTimeout, QObject *parent)
    : QTcpServer(parent)
    , m_admission(std::move(admission))
    , m_idleTimeout(idleTimeout)
{}

void BodyLimitingServer::incomingConnection(qintptr descriptor)
{
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    new ConnectionGuard(socket, m_admission, m_idleTimeout);
    addPendingConnection(socket);
}

} // namespace brelta::devserver
