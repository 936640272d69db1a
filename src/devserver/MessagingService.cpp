/*
 * Serves the messaging service's three POST calls over an ordered list of active messages. install
 * wraps each handler so that it first authenticates through AuthService and then needs a JSON
 * object body; list and get also need a "user_id" equal, ignoring case, to the signed-in user's
 * e-mail. queueMessage checks a record and either replaces the entry with the same messageId in
 * place or appends it, while report removes the named entry when it belongs to the caller. Each
 * change to the list calls changed() so the owner can persist it, and saveState/loadState carry
 * the list as format version 1.
 */
#include "devserver/MessagingService.h"

#include <QUuid>

namespace brelta::devserver {
namespace {

// Why `message` cannot be queued; empty when it can.
QString checkMessage(const Json &message)
{
    // Checks run in order and the first failure is returned: a record with "messageId": "" is
    // refused for its id before content or schedule are looked at. A null "slot" passes like an
    // absent one.
    if (!message.is_object())
        return QStringLiteral("a message must be a JSON object");
    const auto messageId = stringMember(message, "messageId");
    if (!messageId || messageId->empty())
        return QStringLiteral("a message needs a non-empty text \"messageId\"");
    const auto slot = message.find("slot");
    if (slot != message.end() && !slot->is_null() && !slot->is_string())
        return QStringLiteral("\"slot\" must be a text when present");
    // Both members must be objects, but what they hold is not inspected.
    for (const char *key : {"content", "schedule"}) {
        const auto member = message.find(key);
        if (member == message.end() || !member->is_object())
            return QStringLiteral("a message needs the object \"%1\"").arg(QLatin1String(key));
    }
    return {};
}

// The caller names the user it polls for; it must be the one its token belongs to.
std::optional<QHttpServerResponse> checkUserId(const User &user, const nlohmann::json &body)
{
    const auto userId = stringMember(body, "user_id");
    if (!userId)
        return errorResponse(400, QStringLiteral("expected the text \"user_id\""));
    if (QString::fromStdString(*userId).compare(user.email, Qt::CaseInsensitive) != 0)
        return errorResponse(403, QStringLiteral("\"user_id\" is not the signed-in user"));
    return std::nullopt;
}

} // namespace

void MessagingService::install(RouteTable &routes)
{
    // Authentication comes before the body is parsed, so an unauthenticated caller with a bad body
    // gets the unauthorized answer rather than 400.
    auto call = [this](auto handler) {
        return [this, handler](const QHttpServerRequest &request) {
            const auto user = m_auth.authenticate(request);
            if (!user)
                return AuthService::unauthorized();
            const auto body = jsonObjectBody(request);
            return body ? handler(*user, *body) : errorResponse(400, QStringLiteral("expected a JSON object body"));
        };
    };
    using Method = QHttpServerRequest::Method;
    routes.add(listPath, Method::Post, call([this](const User &u, const nlohmann::json &b) { return list(u, b); }));
    routes.add(getPath, Method::Post, call([this](const User &u, const nlohmann::json &b) { return get(u, b); }));
    routes.add(reportPath, Method::Post, call([this](const User &u, const nlohmann::json &b) { return report(u, b); }));
}

bool MessagingService::Active::isFor(const User &user) const
{
    // No recipient means the message is listed for every user.
    return !recipient || recipient->compare(user.email, Qt::CaseInsensitive) == 0;
}

QString MessagingService::queueMessage(const Json &message, const std::optional<QString> &recipient)
{
    if (const QString problem = checkMessage(message); !problem.isEmpty())
        return problem;
    // checkMessage has proven "messageId" a text, so the dereference holds. A replaced entry keeps
    // its place, so the list stays in the order of first queueing.
    const qsizetype existing = indexOf(*stringMember(message, "messageId"));
    if (existing >= 0)
        m_active[existing] = Active{message, recipient};
    else
        m_active.append(Active{message, recipient});
    changed();
    return {};
}

void MessagingService::queueMeetingReport(const QString &recipient, const QString &meetingTimestamp, qint64 seconds,
                                          const QUrl &dashboardUrl)
{
    // The figures are derived from `seconds`: 90 gives "wordsSaid" 180 and "meetingDuration"
    // "90s".
    Json report{{"messageTitle", "Your session report"},
                {"summary", "You kept a steady pace and gave others room to speak."},
                {"dashboardUrl", dashboardUrl.toString().toStdString()},
                {"meetingTimestamp", meetingTimestamp.toStdString()},
                {"wordsSaid", seconds * 2},
                {"meetingDuration", std::to_string(seconds) + "s"}};
    // Random rather than counted: a count would start again with a new data folder, and the program
    // would take the new report for one it has shown.
    const QString messageId = QStringLiteral("meeting-report-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const Json message{{"messageId", messageId.toStdString()},
                       {"content", {{"meetingReport", report}}},
                       {"schedule", {{"asap", Json::object()}}}};
    // The result is ignored; this record has a non-empty id and object "content" and "schedule",
    // so checkMessage finds nothing.
    queueMessage(message, recipient);
}

QHttpServerResponse MessagingService::list(const User &user, const nlohmann::json &body)
{
    if (auto refusal = checkUserId(user, body))
        return std::move(*refusal);
    // Each entry holds only the id and, when it is a text, the slot; a null slot is left out
    // because stringMember answers nullopt for it.
    Json entries = Json::array();
    for (const Active &active : std::as_const(m_active)) {
        if (!active.isFor(user))
            continue;
        const Json &message = active.message;
        Json entry{{"messageId", message.at("messageId")}};
        if (const auto slot = stringMember(message, "slot"))
            entry["slot"] = *slot;
        entries.push_back(std::move(entry));
    }
    return jsonResponse(Json{{"entries", entries}});
}

QHttpServerResponse MessagingService::get(const User &user, const nlohmann::json &body)
{
    if (auto refusal = checkUserId(user, body))
        return std::move(*refusal);
    auto found = findMessage(user, body);
    // Fetching leaves the message active; only report ends it.
    if (auto *refusal = std::get_if<QHttpServerResponse>(&found))
        return std::move(*refusal);
    return jsonResponse(Json{{"userMessage", m_active.at(std::get<qsizetype>(found)).message}});
}

QHttpServerResponse MessagingService::report(const User &user, const nlohmann::json &body)
{
    // Unlike list and get, report asks for no "user_id"; the owner check is made on the message
    // itself.
    const auto messageId = stringMember(body, "message_id");
    if (!messageId)
        return errorResponse(400, QStringLiteral("expected the text \"message_id\""));
    // The program reports every message it shows, its own pre-meeting nudges and coaching tips too, which
    // the service never held: those are taken and end nothing.
    const qsizetype index = indexOf(*messageId);
    // Another user's message with this id, like an unknown id, is left in place and still answered
    // with an empty object.
    if (index >= 0 && m_active.at(index).isFor(user)) {
        m_active.removeAt(index);
        changed();
    }
    return jsonResponse(Json::object());
}

std::variant<qsizetype, QHttpServerResponse> MessagingService::findMessage(const User &user,
                                                                           const nlohmann::json &body) const
{
    const auto messageId = stringMember(body, "message_id");
    if (!messageId)
        return errorResponse(400, QStringLiteral("expected the text \"message_id\""));
    const qsizetype index = indexOf(*messageId);
    // Another user's message gets the same 404 as an id never queued.
    if (index < 0 || !m_active.at(index).isFor(user))
        return errorResponse(404, QStringLiteral("no active message %1").arg(QString::fromStdString(*messageId)));
    return index;
}

qsizetype MessagingService::indexOf(const std::string &messageId) const
{
    for (qsizetype i = 0; i < m_active.size(); ++i) {
        // A linear scan comparing the stored JSON text with the id; every stored record has
        // "messageId", as queueMessage and loadState both check it.
        if (m_active.at(i).message.at("messageId") == messageId)
            return i;
    }
    return -1;
}

Json MessagingService::saveState() const
{
    Json active = Json::array();
    for (const Active &entry : m_active) {
        // A recipient of none is stored as JSON null, which loadState reads back as every user.
        active.push_back(Json{{"message", entry.message},
                              {"recipient", entry.recipient ? Json(entry.recipient->toStdString()) : Json()}});
    }
    return Json{{"version", 1}, {"active", active}};
}

void MessagingService::loadState(const Json &state)
{
    // Throws before anything is read, so a file of another format changes nothing.
    checkStoredVersion(state, 1);
    // Entries are built aside and swapped in only after all of them pass, so a throw leaves
    // m_active as it was, as Persistent::loadState requires.
    QList<Active> loaded;
    for (const Json &entry : storedMember(state, "active", Json::value_t::array, QStringLiteral("the file"))) {
        if (!entry.is_object() || !entry.contains("message"))
            throw std::runtime_error("an active message has no \"message\"");
        if (const QString problem = checkMessage(entry.at("message")); !problem.isEmpty())
            throw std::runtime_error(("an active message is unusable: " + problem).toStdString());
        const auto recipient = entry.find("recipient");
        if (recipient != entry.end() && !recipient->is_null() && !recipient->is_string())
            throw std::runtime_error("an active message's \"recipient\" is not a text");
        loaded.append(Active{entry.at("message"),
                             recipient != entry.end() && recipient->is_string()
                                 ? std::optional<QString>(QString::fromStdString(recipient->get<std::string>()))
                                 : std::nullopt});
    }
    m_active = std::move(loaded);
}

} // namespace brelta::devserver
