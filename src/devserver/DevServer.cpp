/*
 * Assembles the local backend and steers it for tests. The constructor loads each persistent part
 * from the data folder and installs the routes, with a front-door rule first. listen() puts a
 * BodyLimitingServer under the HTTP server, and its admission, admitBody(), can refuse a request
 * from its head alone. Every request that gets through is logged by the front door's gate,
 * admit(). Paths listed in m_hanging or m_responses are diverted to applyControl(), which either
 * holds the responder in m_held or writes a canned answer. Hang wins over a canned response.
 */
#include "devserver/DevServer.h"

#include "devserver/WebPages.h"

#include <QHttpServerRouterRule>

namespace brelta::devserver {
namespace {

// Placed before every route: its match test sees each request first. It takes a request only when a
// test control applies, and leaves all others to the routes after it.
class FrontDoorRule : public QHttpServerRouterRule
{
public:
    using Gate = std::function<bool(const QHttpServerRequest &)>;

    // The "/" pattern given to the base is never consulted, because matches() is overridden to ask
    // only the gate.
    FrontDoorRule(Gate gate, RouterHandler handler)
        : QHttpServerRouterRule(QStringLiteral("/"), std::move(handler))
        , m_gate(std::move(gate))
    {}

protected:
    bool matches(const QHttpServerRequest &request, QRegularExpressionMatch *) const override
    {
        // The gate also logs the request, so it runs for every request, including those it lets
        // pass on to later routes.
        return m_gate(request);
    }

private:
    Gate m_gate;
};

// Only an excerpt of the body is kept: the log lives as long as the server.
ReceivedRequest record(const QHttpServerRequest &request, qsizetype bodyBytes)
{
    const QByteArray body = request.body();
    // The body is cut to bodyBytes, while bodySize records the full length. With bodyBytes 65536,
    // a 100000-byte body keeps 65536 bytes and bodySize 100000.
    return ReceivedRequest{methodName(request.method()),
                           request.url().path(),
                           request.query(),
                           request.headers(),
                           body.size() > bodyBytes ? body.first(bodyBytes) : body,
                           body.size()};
}

} // namespace

QByteArray ReceivedRequest::header(QByteArrayView name) const
{
    return findHeader(headers, name);
}

bool ReceivedRequest::hasHeader(QByteArrayView name) const
{
    // header() returns empty both for an absent header and an empty one; this check tells the two
    // apart.
    return std::any_of(headers.cbegin(), headers.cend(),
                       [&](const auto &header) { return header.first.compare(name, Qt::CaseInsensitive) == 0; });
}

nlohmann::json ReceivedRequest::json() const
{
    // With exceptions off, invalid JSON, such as a cut body, yields a discarded value instead of
    // throwing.
    return nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
}

CannedResponse CannedResponse::failure(int status)
{
    const Json body{{"error", "failure set by the test"}};
    return CannedResponse{
        status, QByteArrayLiteral("application/json"), QByteArray::fromStdString(body.dump()), {}, false};
}

CannedResponse CannedResponse::droppedConnection()
{
    // The other fields keep their defaults; answer() never reads them when dropConnection is set.
    CannedResponse dropped;
    dropped.dropConnection = true;
    return dropped;
}

// Members are set up in declaration order. m_temporaryUploads comes before m_uploads, so its path
// is ready when the upload service is built; it exists only when no upload directory was given.
DevServer::DevServer(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_temporaryUploads(m_options.uploadDirectory.isEmpty() ? std::make_unique<QTemporaryDir>() : nullptr)
    , m_uploads(m_auth, m_temporaryUploads ? m_temporaryUploads->path() : m_options.uploadDirectory)
{
    qRegisterMetaType<ReceivedRequest>();
    if (!m_options.dataDirectory.isEmpty()) {
        // Accounts load through their own file handling. A problem found there is recorded, and
        // the server still starts.
        if (const QString problem = m_accounts.useFile(m_options.dataDirectory + QStringLiteral("/accounts.json"));
            !problem.isEmpty())
            m_dataProblems.append(problem);
        keepInDataFolder(m_gateway, QStringLiteral("preferences.json"));
        keepInDataFolder(m_messaging, QStringLiteral("messages.json"));
        keepInDataFolder(m_uploads, QStringLiteral("uploads.json"));
        keepInDataFolder(m_google, QStringLiteral("google.json"));
    }
    // A restarted server keeps the seeded user it made before, and with it the user's id.
    const auto seeded = m_accounts.userWithEmail(m_options.seededEmail);
    // Looking the e-mail up first keeps the seeded user's id across restarts when a data folder is
    // used; only a missing user is created.
    m_seededUser = seeded ? *seeded : *m_accounts.addUser(m_options.seededEmail, m_options.seededPassword);
    m_google.setDemoDayOnFirstAuthorization(m_options.demoCalendarDay);
    m_uploads.setAcceptedHandler([this](const User &user, const QString &startTime, qint64 seconds) {
        // baseUrl() is read when an upload is accepted, not now, so the report link carries the
        // port bound later by listen().
        m_messaging.queueMeetingReport(user.email, startTime, seconds, baseUrl().resolved(QUrl("/coach/sessions")));
    });
    installRoutes();
}

void DevServer::keepInDataFolder(Persistent &part, const QString &fileName)
{
    const StateFile file(m_options.dataDirectory + QLatin1Char('/') + fileName);
    // A read problem is collected, but the part is still kept if the file can be written.
    const StateFile::Read read = file.read([&part](const Json &state) { part.loadState(state); });
    if (!read.problem.isEmpty())
        m_dataProblems.append(read.problem);
    // A file that cannot be written gets no change handler, so that part's changes stay in memory
    // only.
    if (!read.writable)
        return;
    // The file is captured by copy and the part by reference; the part is a member, so it lives as
    // long as this handler.
    part.setChangedHandler([file, &part] {
        // The server goes on in memory; the next change tries again.
        if (const QString error = file.write(part.saveState()); !error.isEmpty())
            qCWarning(lcDevServer).noquote() << "not saved:" << error;
    });
}

DevServer::~DevServer()
{
    // Held responders refer to sockets the server owns.
    m_held.clear();
}

bool DevServer::listen(const QHostAddress &address, quint16 port)
{
    // The admission lambda captures this, so each head is judged against this server's limits and
    // auth.
    auto listener = std::make_unique<BodyLimitingServer>(
        [this](const BodyLimitingServer::Head &head) { return admitBody(head); }, m_options.idleTimeout);
    if (!listener->listen(address, port)) {
        qCWarning(lcDevServer) << "cannot listen on" << address.toString() << "port" << port << ":"
                               << listener->errorString();
        return false;
    }
    // serverPort() gives the real port even when port 0 was asked for.
    m_port = listener->serverPort();
    // The pointer is released only after a successful listen; on failure, unique_ptr deletes the
    // listener.
    m_http.bind(listener.release()); // the HTTP server owns it from here
    m_address = address;
    return true;
}

qint64 DevServer::bodyLimitFor(const QString &path) const
{
    // The upload path and the collector's batch path have their own limits; every other path uses
    // maxBodyBytes, which defaults to 1 MiB.
    if (path == UploadService::path)
        return UploadService::kMaxBodyBytes;
    if (path == Collector::batchPath())
        return Collector::kMaxBatchBytes;
    return m_options.maxBodyBytes;
}

std::optional<BodyLimitingServer::Refusal> DevServer::admitBody(const BodyLimitingServer::Head &head)
{
    const auto logHead = [this, &head] {
        // A refused head is logged with an empty body and its declared size. The query is parsed
        // from the raw target, and requestReceived fires for it too.
        log(ReceivedRequest{head.method,
                            head.path,
                            QUrlQuery(QUrl::fromEncoded(head.target)),
                            head.headers,
                            {},
                            qsizetype(head.contentLength)});
    };
    const qint64 limit = bodyLimitFor(head.path);
    // The check is strictly greater: with a limit of 1048576, a Content-Length of 1048576 passes
    // and 1048577 gets 413. The size test comes first, so an oversized upload without a token gets
    // 413, not 401.
    if (head.contentLength > limit) {
        logHead();
        return BodyLimitingServer::Refusal{
            413, "Payload Too Large",
            QStringLiteral("a request to %1 may carry at most %2 bytes").arg(head.path).arg(limit)};
    }
    // An upload may be hundreds of megabytes: whoever may not send one is told before a byte of it is read.
    if (head.path == UploadService::path && !m_auth.authenticate(findHeader(head.headers, "Authorization"))) {
        logHead();
        return BodyLimitingServer::Refusal{401,
                                           "Unauthorized",
                                           AuthService::unauthorizedMessage,
                                           {{"WWW-Authenticate", AuthService::unauthorizedChallenge.toByteArray()}}};
    }
    // When neither check refuses, the body is read and the request goes on to the front door.
    return std::nullopt;
}

QUrl DevServer::baseUrl() const
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    const bool anyAddress = m_address == QHostAddress(QHostAddress::Any)
                            || m_address == QHostAddress(QHostAddress::AnyIPv4)
                            || m_address == QHostAddress(QHostAddress::AnyIPv6) || m_address.isNull();
    url.setHost(anyAddress ? QStringLiteral("127.0.0.1") : m_address.toString());
    url.setPort(m_port);
    return url;
}

void DevServer::installRoutes()
{
    // This rule is registered before any group, so its gate sees every request first.
    m_http.route<FrontDoorRule>([this](const QHttpServerRequest &request) { return admit(request); },
                                [this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
                                    applyControl(request, std::move(responder));
                                });

    RouteTable routes(m_http);
    m_auth.install(routes);
    m_gateway.install(routes);
    m_messaging.install(routes);
    m_uploads.install(routes);
    m_coachPages.install(routes);
    installWebPages(routes, !m_options.dataDirectory.isEmpty());
    m_google.install(routes);
    // The collector takes m_http directly rather than the route table, and it still sits behind
    // the front door.
    m_collector.install(m_http);
    // Further route groups install here, on m_http, behind the front door.

    m_http.setMissingHandler([](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        // A path that no rule took gets a 404 naming that path.
        errorResponse(404, QStringLiteral("no endpoint %1").arg(request.url().path())).write(std::move(responder));
    });
}

void DevServer::log(ReceivedRequest request)
{
    m_received.append(std::move(request));
    // A limit of zero or less keeps every record. With a limit of 1000, the 1001st record pushes
    // out the oldest one.
    while (m_options.requestLogLimit > 0 && m_received.size() > m_options.requestLogLimit)
        m_received.removeFirst();
    Q_EMIT requestReceived(m_received.constLast());
}

bool DevServer::admit(const QHttpServerRequest &request)
{
    log(record(request, m_options.requestLogBodyBytes));
    const QString path = request.url().path();
    // Logging happens whether or not a control applies, so each request reaching the HTTP server
    // is recorded once here.
    return m_hanging.contains(path) || m_responses.contains(path);
}

void DevServer::applyControl(const QHttpServerRequest &request, QHttpServerResponder &&responder)
{
    const QString path = request.url().path();
    // Hanging is checked before a canned response, so a path with both is held.
    if (m_hanging.contains(path)) {
        hold(std::move(responder));
        return;
    }
    const auto control = m_responses.find(path);
    if (control == m_responses.end())
        return; // cannot happen: admit() let only controlled paths through
    // The response is copied before the entry may be erased. With respondNext count 2, the first
    // request leaves remaining at 1 and the second brings it to 0 and erases it; -1 never counts
    // down.
    const CannedResponse response = control->response;
    if (control->remaining > 0 && --control->remaining == 0)
        m_responses.erase(control);
    answer(response, std::move(responder));
}

void DevServer::answer(const CannedResponse &response, QHttpServerResponder &&responder)
{
    if (response.dropConnection) {
        // The server deletes the socket once it is disconnected; the responder goes unused.
        responder.socket()->abort();
        return;
    }
    QHttpServerResponse reply(response.contentType, response.body,
                              static_cast<QHttpServerResponse::StatusCode>(response.status));
    for (const auto &[name, value] : response.headers)
        reply.addHeader(name, value);
    reply.write(std::move(responder));
}

void DevServer::hold(QHttpServerResponder &&responder)
{
    QTcpSocket *socket = responder.socket();
    // The socket is kept as a QPointer, so a deleted socket reads as null.
    m_held.push_back(HeldRequest{socket, std::make_unique<QHttpServerResponder>(std::move(responder))});
    // The client giving up closes the connection; its responder must go before the socket does.
    connect(socket, &QAbstractSocket::disconnected, this, [this, socket] {
        // The disconnect handler drops this socket's entry and any whose socket is already gone.
        std::erase_if(m_held, [socket](const HeldRequest &held) { return held.socket == socket || !held.socket; });
    });
}

void DevServer::releaseHeld(const CannedResponse &response)
{
    // The list is moved out before answering, because a drop's abort() fires disconnected at once,
    // and that handler erases from m_held.
    std::vector<HeldRequest> held = std::move(m_held);
    m_held.clear();
    for (HeldRequest &request : held) {
        // A request whose socket is already gone is skipped.
        if (request.socket)
            answer(response, std::move(*request.responder));
    }
}

void DevServer::respondNext(const QString &path, const CannedResponse &response, int count)
{
    // A count of zero or less sets nothing. Otherwise insert replaces any control already set for
    // the path.
    if (count > 0)
        m_responses.insert(path, ResponseControl{response, count});
}

void DevServer::setResponse(const QString &path, const CannedResponse &response)
{
    // remaining -1 means the response applies until clearResponse().
    m_responses.insert(path, ResponseControl{response, -1});
}

void DevServer::setHang(const QString &path, bool hang)
{
    if (hang)
        m_hanging.insert(path);
    else
        m_hanging.remove(path);
}

QList<ReceivedRequest> DevServer::receivedRequests(const QString &path) const
{
    QList<ReceivedRequest> matching;
    for (const ReceivedRequest &request : m_received) {
        // The match is on the exact path; the query is kept apart in each record and is not
        // compared.
        if (request.path == path)
            matching.append(request);
    }
    return matching;
}

} // namespace brelta::devserver
