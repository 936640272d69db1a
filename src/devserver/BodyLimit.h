#pragma once

#include <QTcpServer>

#include <chrono>
#include <functional>
#include <optional>

namespace brelta::devserver {

// The listening side of the local backend. On each connection it reads every request's head ahead of
// the HTTP server, which would otherwise keep a whole body in memory before any route sees it, and
// answers itself, closing the connection, when the body may not be read: when the server's admission
// refuses the head (a body over its path's limit, an upload without a valid access token), 411 when it
// declares no length (chunked), 400 for a malformed length and 431 for a head over 64 KB, however it
// arrives. It finds a head's end as the HTTP server's parser does, lines ending in CRLF or a bare LF, so no
// head the server takes escapes it. A refused body is read and dropped as it arrives, so the client still
// gets the answer.
//
// A connection on which the client owes the server something (a first request, the rest of a head, the
// next bytes of a body, its next request after an answer) is closed when nothing comes for the idle
// timeout; one that waits for the server's answer is left alone.
class BodyLimitingServer : public QTcpServer
{
    Q_OBJECT

public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    // A request head as read off the connection: its method, its target as sent, its path (decoded,
    // without the query) and headers.
    struct Head
    {
        QByteArray method;
        QByteArray target;
        QString path;
        Headers headers;
        qint64 contentLength = 0;
    };

    struct Refusal
    {
        int status;
        QByteArray reason;
        QString message;
        Headers headers = {}; // besides the content type, length and "Connection: close"
    };

    // Empty when the request's body may be read; else the answer it gets in its place.
    using Admission = std::function<std::optional<Refusal>(const Head &head)>;

    BodyLimitingServer(Admission admission, std::chrono::milliseconds idleTimeout, QObject *parent = nullptr);

    static constexpr qsizetype kMaxHeadBytes = 64 * 1024;

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    Admission m_admission;
    std::chrono::milliseconds m_idleTimeout;
};

} // namespace brelta::devserver
