// What the local backend allows a connection before a route sees it: a bounded head, no idling while the
// client owes it bytes, and no upload body from someone who may not upload.
#include "devserver/DevServer.h"

#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>

using namespace brelta::devserver;
using namespace std::chrono_literals;

namespace {

constexpr auto kIdleTimeout = 300ms;

} // namespace

class TestConnections : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<DevServer> m_server;

    std::unique_ptr<QTcpSocket> connectToServer()
    {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, m_server->port());
        if (!socket->waitForConnected(5000))
            return nullptr;
        return socket;
    }

    // Everything the server sent until it closed the connection or `timeout` passed.
    static QByteArray readAnswer(QTcpSocket &socket, std::chrono::milliseconds timeout = 5s)
    {
        QByteArray answer;
        QDeadlineTimer deadline(timeout);
        while (!deadline.hasExpired()) {
            QTest::qWait(10);
            answer += socket.readAll();
            if (answer.contains("\r\n\r\n{") && answer.endsWith('}'))
                break;
        }
        return answer;
    }

private Q_SLOTS:
    void init()
    {
        DevServerOptions options;
        options.idleTimeout = kIdleTimeout;
        m_server = std::make_unique<DevServer>(options);
        QVERIFY(m_server->listen());
    }

    void cleanup() { m_server.reset(); }

    void aHeadOverItsLimitIsRefusedHoweverItArrives_data()
    {
        QTest::addColumn<bool>("inOneWrite");
        QTest::newRow("in one write") << true;
        QTest::newRow("in pieces") << false;
    }

    void aHeadOverItsLimitIsRefusedHoweverItArrives()
    {
        QFETCH(bool, inOneWrite);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("refused a request: 431")));
        auto socket = connectToServer();
        QVERIFY(socket);
        const QByteArray head =
            "GET /missing HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Filler: " + QByteArray(70 * 1024, 'x') + "\r\n\r\n";
        if (inOneWrite) {
            socket->write(head);
        } else {
            for (qsizetype at = 0; at < head.size() && socket->state() == QAbstractSocket::ConnectedState;
                 at += 8 * 1024) {
                socket->write(head.mid(at, 8 * 1024));
                QVERIFY(socket->waitForBytesWritten(5000));
            }
        }
        const QByteArray answer = readAnswer(*socket);
        QVERIFY2(answer.startsWith("HTTP/1.1 431 "), answer.left(200).constData());
        QVERIFY(m_server->receivedRequests().isEmpty());
    }

    // Whatever ends the lines of a head the HTTP server takes (a bare LF is a line break to its parser, as RFC
    // 9112 section 2.2 allows), the head is judged before its body is read: a body over its limit is refused
    // with 413 on the same connection, as after a CRLF head. Heads as fuzzing sent them.
    void everyHeadTheServerTakesIsJudged_data()
    {
        QTest::addColumn<QByteArray>("lineEnd");
        QTest::addColumn<QByteArray>("blankLine");
        QTest::newRow("CRLF") << QByteArray("\r\n") << QByteArray("\r\n");
        QTest::newRow("bare LF") << QByteArray("\n") << QByteArray("\n");
        QTest::newRow("CRLF lines, bare LF blank line") << QByteArray("\r\n") << QByteArray("\n");
        QTest::newRow("bare LF lines, CRLF blank line") << QByteArray("\n") << QByteArray("\r\n");
    }

    void everyHeadTheServerTakesIsJudged()
    {
        QFETCH(QByteArray, lineEnd);
        QFETCH(QByteArray, blankLine);
        const auto head = [&](qint64 length) {
            return "POST /missing HTTP/1.1" + lineEnd + "Host: 127.0.0.1" + lineEnd
                   + "Content-Length: " + QByteArray::number(length) + lineEnd + blankLine;
        };
        auto socket = connectToServer();
        QVERIFY(socket);
        // Within its limit: the server takes the head and serves the request.
        socket->write(head(2) + "{}");
        const QByteArray served = readAnswer(*socket);
        QVERIFY2(served.startsWith("HTTP/1.1 404 "), served.left(200).constData());

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("refused a request: 413")));
        const qint64 length = DevServerOptions().maxBodyBytes + 1;
        socket->write(head(length) + QByteArray(200 * 1024, 'x'));
        const QByteArray refused = readAnswer(*socket);
        QVERIFY2(refused.startsWith("HTTP/1.1 413 "), refused.left(200).constData());
        const QList<ReceivedRequest> logged = m_server->receivedRequests();
        QCOMPARE(logged.size(), 2);
        QCOMPARE(logged.constLast().bodySize, qsizetype(length));
        QVERIFY(logged.constLast().body.isEmpty());
    }

    // Closed when the client owes the server something and sends nothing for the idle timeout.
    void idleConnectionsAreClosed_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("nothing sent") << QByteArray();
        QTest::newRow("half a head") << QByteArray("GET /missing HTTP/1.1\r\nHost: 127.");
        QTest::newRow("half a body") << QByteArray(
            "POST /missing HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n{\"half\":");
        QTest::newRow("after an answer, kept alive")
            << QByteArray("GET /missing HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n");
        QTest::newRow("after an answer, half of the next head")
            << QByteArray("GET /missing HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nGET /missing HTT");
    }

    void idleConnectionsAreClosed()
    {
        QFETCH(QByteArray, sent);
        auto socket = connectToServer();
        QVERIFY(socket);
        if (!sent.isEmpty())
            socket->write(sent);
        QTRY_COMPARE_WITH_TIMEOUT(socket->state(), QAbstractSocket::UnconnectedState, 5000);
        if (sent.contains("\r\n\r\nG") || sent.endsWith("\r\n\r\n"))
            QVERIFY(socket->readAll().startsWith("HTTP/1.1 404 "));
    }

    // A request the server has not answered yet is the server's to finish: the client may wait.
    void aRequestWaitingForItsAnswerIsKept()
    {
        m_server->setHang(QStringLiteral("/slow"), true);
        auto socket = connectToServer();
        QVERIFY(socket);
        socket->write("GET /slow HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        QTRY_COMPARE(m_server->heldRequestCount(), 1);
        QTest::qWait(int(kIdleTimeout.count()) * 3);
        QCOMPARE(socket->state(), QAbstractSocket::ConnectedState);
        m_server->releaseHeld(CannedResponse::failure(503));
        QVERIFY(readAnswer(*socket).startsWith("HTTP/1.1 503 "));
    }

    // Checked from the head: the body of an upload nobody may send is never read into memory.
    void anUploadWithoutAValidTokenIsRefusedBeforeItsBody_data()
    {
        QTest::addColumn<QByteArray>("authorization");
        QTest::newRow("no token") << QByteArray();
        QTest::newRow("unknown token") << QByteArray("Authorization: Bearer at_not-issued\r\n");
        QTest::newRow("not a bearer") << QByteArray("Authorization: Basic ZGV2OmRldg==\r\n");
    }

    void anUploadWithoutAValidTokenIsRefusedBeforeItsBody()
    {
        QFETCH(QByteArray, authorization);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("refused a request: 401")));
        auto socket = connectToServer();
        QVERIFY(socket);
        socket->write("POST " + UploadService::path.toLatin1()
                      + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=b\r\n"
                      + authorization + "Content-Length: 200000000\r\n\r\n");
        const QByteArray answer = readAnswer(*socket);
        QVERIFY2(answer.startsWith("HTTP/1.1 401 "), answer.left(200).constData());
        QVERIFY(answer.contains("\r\nWWW-Authenticate: Bearer error=\"invalid_token\"\r\n"));
        // Logged from its head: its body was never read.
        const QList<ReceivedRequest> logged = m_server->receivedRequests();
        QCOMPARE(logged.size(), 1);
        QCOMPARE(logged.first().path, UploadService::path);
        QVERIFY(logged.first().body.isEmpty());
        QCOMPARE(logged.first().bodySize, qsizetype(200000000));
        QVERIFY(m_server->uploads().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestConnections)
#include "tst_connections.moc"
