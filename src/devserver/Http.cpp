/*
 * Shared HTTP helpers for the local backend: JSON answers and refusals, a request body read as a
 * JSON object, header lookup regardless of case, method names, and a table of routes.
 * RouteTable::add keeps one shared map of handlers per path. The first method added for a path
 * installs an exact-path rule on the QHttpServer whose lambda captures that map, and later methods
 * for the same path go into the map that route already holds. A request whose method has no
 * handler gets 405, with an Allow header built from the map.
 */
#include "devserver/Http.h"

#include "platform/Json.h"

#include <QHttpServerRouterRule>
#include <QMetaEnum>

Q_LOGGING_CATEGORY(lcDevServer, "brelta.devserver.DevServer")

namespace brelta::devserver {
namespace {

// Matches one path exactly, whatever the method; the route's handler answers other methods itself.
class ExactPathRule : public QHttpServerRouterRule
{
public:
    ExactPathRule(const QString &path, RouterHandler handler)
        : QHttpServerRouterRule(path, std::move(handler))
        , m_path(path)
    {}

protected:
    // Only the URL's path is compared, so a query string still matches ("/x?a=1" matches "/x")
    // while a trailing slash does not; no regular-expression capture is filled.
    bool matches(const QHttpServerRequest &request, QRegularExpressionMatch *) const override
    {
        return request.url().path() == m_path;
    }

private:
    QString m_path;
};

} // namespace

QHttpServerResponse jsonResponse(const Json &body, int status)
{
    // dump() with no indent gives compact JSON; the int status is cast to Qt's enum unchecked.
    return QHttpServerResponse(QByteArrayLiteral("application/json"), QByteArray::fromStdString(body.dump()),
                               static_cast<QHttpServerResponse::StatusCode>(status));
}

QHttpServerResponse errorResponse(int status, const QString &message)
{
    return jsonResponse(Json{{"error", message.toStdString()}}, status);
}

std::optional<nlohmann::json> jsonObjectBody(const QHttpServerRequest &request)
{
    // A parse error and a value that is not an object both end in nullopt; exceptions of other
    // types are not caught here.
    try {
        nlohmann::json parsed = platform::parseJson(request.body());
        if (parsed.is_object())
            return parsed;
    } catch (const platform::JsonDecodeError &) {
    }
    return std::nullopt;
}

QByteArray findHeader(const QList<QPair<QByteArray, QByteArray>> &headers, QByteArrayView name)
{
    // With repeated headers the first wins; a header that is present but empty gives the same
    // empty array as an absent one.
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QByteArray methodName(QHttpServerRequest::Method method)
{
    const char *key = QMetaEnum::fromType<QHttpServerRequest::Method>().valueToKey(int(method));
    // valueToKey gives null for a value with no enum key; a key such as "Post" becomes "POST".
    return key ? QByteArray(key).toUpper() : QByteArrayLiteral("UNKNOWN");
}

void RouteTable::add(const QString &path, QHttpServerRequest::Method method, Handler handler)
{
    // One rule per path, answering each method it was given; a second method joins the first's rule.
    std::shared_ptr<Handlers> &handlers = m_handlers[path];
    if (handlers) {
        handlers->insert(method, std::move(handler));
        return;
    }
    handlers = std::make_shared<Handlers>();
    handlers->insert(method, std::move(handler));
    // The lambda owns a shared_ptr to the map, so methods inserted later for this path are seen by
    // this route without registering another rule.
    m_server.route<ExactPathRule>(path, [handlers](const QHttpServerRequest &request) {
        const auto found = handlers->constFind(request.method());
        if (found == handlers->constEnd()) {
            QHttpServerResponse refusal = errorResponse(405, QStringLiteral("method not allowed"));
            QByteArrayList allowed;
            // QMap iterates in the enum's order, so Allow lists methods in that order, not the
            // order added.
            for (auto it = handlers->constBegin(); it != handlers->constEnd(); ++it)
                allowed << methodName(it.key());
            refusal.setHeader(QByteArrayLiteral("Allow"), allowed.join(", "));
            return refusal;
        }
        return found.value()(request);
    });
}

} // namespace brelta::devserver
