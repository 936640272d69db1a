#pragma once

// A TCP relay on 127.0.0.1 in front of a local server that can lose the server's answers: it passes every
// request on whole, and while it drops answers it closes the client's connection the moment the server
// starts to answer. The server received the request and acted on it; the client never hears so.

#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>

namespace brelta::testsupport {

class AnswerDroppingProxy : public QObject
{
public:
    explicit AnswerDroppingProxy(quint16 targetPort) : m_targetPort(targetPort)
    {
        if (!m_server.listen(QHostAddress::LocalHost, 0))
            qFatal("the answer-dropping proxy could not listen");
        connect(&m_server, &QTcpServer::newConnection, this, &AnswerDroppingProxy::accept);
    }

    quint16 port() const { return m_server.serverPort(); }
    // Answers are dropped from the start.
    void setDropAnswers(bool drop) { m_dropAnswers = drop; }
    int droppedAnswers() const { return m_droppedAnswers; }

private:
    void accept()
    {
        while (QTcpSocket *client = m_server.nextPendingConnection()) {
            // The client owns its upstream: both go when the client's connection does.
            auto *upstream = new QTcpSocket(client);
            connect(client, &QTcpSocket::readyRead, upstream,
                    [client, upstream] { upstream->write(client->readAll()); });
            connect(upstream, &QTcpSocket::readyRead, client, [this, client, upstream] {
                const QByteArray answer = upstream->readAll();
                if (!m_dropAnswers) {
                    client->write(answer);
                    return;
                }
                ++m_droppedAnswers;
                upstream->abort();
                client->close();
            });
            connect(upstream, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
            connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
            upstream->connectToHost(QHostAddress::LocalHost, m_targetPort);
        }
    }

    QTcpServer m_server;
    const quint16 m_targetPort;
    bool m_dropAnswers = true;
    int m_droppedAnswers = 0;
};

} // namespace brelta::testsupport
