#pragma once

// A plain-HTTP forward proxy on 127.0.0.1: it takes each connection's first request in absolute form
// ("POST http://upload.brelta.test:8080/upload HTTP/1.1"), notes its target, and relays the connection in
// origin form to the target's port on 127.0.0.1, whatever its host name: test traffic stays on this machine.
// Enough to see that a request went through a proxy, and to carry it to the local backend.

#include <QHostAddress>
#include <QObject>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

namespace brelta::testsupport {

class ForwardingHttpProxy : public QObject
{
public:
    ForwardingHttpProxy()
    {
        if (!m_server.listen(QHostAddress::LocalHost, 0))
            qFatal("the forwarding proxy could not listen");
        connect(&m_server, &QTcpServer::newConnection, this, &ForwardingHttpProxy::accept);
    }

    quint16 port() const { return m_server.serverPort(); }
    // The targets of the requests it relayed, in order.
    const QStringList &targets() const { return m_targets; }

private:
    void accept()
    {
        while (QTcpSocket *client = m_server.nextPendingConnection()) {
            auto *upstream = new QTcpSocket(client);
            auto *head = new QByteArray;
            connect(client, &QObject::destroyed, [head] { delete head; });
            connect(client, &QTcpSocket::readyRead, upstream, [this, client, upstream, head] {
                if (upstream->state() != QAbstractSocket::UnconnectedState) {
                    upstream->write(client->readAll()); // in order: written while connecting is kept till then
                    return;
                }
                head->append(client->readAll());
                const qsizetype end = head->indexOf("\r\n");
                if (end < 0)
                    return;
                const QList<QByteArray> words = head->left(end).split(' ');
                const QUrl target(QString::fromLatin1(words.value(1)));
                if (words.size() != 3 || !target.isValid() || target.port() <= 0) {
                    client->abort(); // absolute form, with a port, only
                    return;
                }
                m_targets << target.toString();
                const QByteArray origin =
                    target.path(QUrl::FullyEncoded).toLatin1()
                    + (target.hasQuery() ? '?' + target.query(QUrl::FullyEncoded).toLatin1() : QByteArray());
                const QByteArray rest = words[0] + ' ' + origin + ' ' + words[2] + head->mid(end);
                head->clear();
                upstream->connectToHost(QHostAddress::LocalHost, quint16(target.port(80)));
                upstream->write(rest);
            });
            connect(upstream, &QTcpSocket::readyRead, client,
                    [client, upstream] { client->write(upstream->readAll()); });
            connect(upstream, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
            connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        }
    }

    QTcpServer m_server;
    QStringList m_targets;
};

} // namespace brelta::testsupport
