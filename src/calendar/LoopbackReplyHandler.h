#pragma once

#include <QOAuthOobReplyHandler>
#include <QString>
#include <QTcpServer>

#include <optional>

class QTcpSocket;

namespace brelta::calendar {

// The loopback end of one Google consent. It listens on 127.0.0.1 and answers only the redirect that
// carries this consent's state on its own path; anything else that reaches the port (a favicon fetch, a
// stale tab, a scanner) gets 404 and the listener stays up for the real redirect. The redirect's query is
// read as a form (RFC 6749, Appendix B: "+" is a space) and handed to the flow decoded. It also keeps the
// scope the token answer granted, and reports every token answer Qt may drop with no more than a log line:
// a failed one, and one that succeeded but held no access token.
class LoopbackReplyHandler final : public QOAuthOobReplyHandler
{
    Q_OBJECT

public:
    explicit LoopbackReplyHandler(QObject *parent = nullptr);

    bool isListening() const { return m_server.isListening(); }
    void close() { m_server.close(); }
    // The redirect address this listener answers; it stays the same after the listener has closed.
    QString callback() const override { return m_redirectUri; }
    // The state the consent page was sent with: only a redirect carrying it is answered.
    void expectState(const QString &state) { m_state = state; }

    // What the token answer said of the granted scope (RFC 6749, section 5.1); none when it said nothing.
    std::optional<QString> tokenScope() const { return m_tokenScope; }
    // What the redirect said of it (Google adds it there); none when it said nothing.
    std::optional<QString> redirectScope() const { return m_redirectScope; }

signals:
    void tokenRequestFailed(const QString &description);
    // A token answer with a success status has been given to the flow. A flow that has not granted by now
    // never will (a captive portal's page, an error in a 200): `summary` says what the answer held.
    void tokenAnswerHandled(const QString &summary);

protected:
    void networkReplyFinished(QNetworkReply *reply) override;

private:
    void readRequest(QTcpSocket *socket);
    static void reply(QTcpSocket *socket, QByteArray status, const QByteArray &page);

    QTcpServer m_server;
    QString m_redirectUri;
    QString m_state;
    std::optional<QString> m_tokenScope;
    std::optional<QString> m_redirectScope;
};

} // namespace brelta::calendar
