/*
 * Builds analytics messages as JSON, stores each compact message in a DiskQueue and posts queued
 * messages in batches to the collector's /v1/batch path. Public calls move to the owning thread
 * through runOnOwnThread, build a message with baseMessage and hand it to enqueue, which calls
 * flush once flushAt messages wait; a repeating timer also flushes through onIntervalElapsed.
 * flush keeps at most one request out (m_inFlight), and onBatchReplied removes delivered entries,
 * holds off after retryable failures, keeps Retry-After pauses in m_pausedUntilMs, and resends a
 * refused batch one message at a time through m_sendSingly. Without a write key and host there is
 * no queue and messages are only logged.
 */
#include "platform/telemetry/AnalyticsClient.h"

#include "platform/BuildInfo.h"
#include "platform/Json.h"
#include "platform/telemetry/Delivery.h"

#include <QFile>
#include <QLocale>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QThread>
#include <QTimeZone>
#include <QUuid>

#include <algorithm>
#include <set>

namespace brelta::platform {
namespace {

Q_LOGGING_CATEGORY(lcAnalytics, "brelta.platform.AnalyticsClient")

std::string text(const QString &value)
{
    return value.toStdString();
}

// Why the collector would refuse a stored message, refusing with it every other message of its batch;
// empty when it would take it. Stored files are as untrusted as any input.
QString messageProblem(const QByteArray &text)
{
    nlohmann::json message;
    try {
        // The checks run from general to specific and the first failure names the problem; for
        // example {"type":"track"} passes the object and type checks but fails for lacking an
        // event.
        message = parseJson(text);
    } catch (const JsonDecodeError &) {
        return QStringLiteral("is not JSON");
    }
    if (!message.is_object())
        return QStringLiteral("is not a JSON object");
    // A type outside this set, or a type that is not a string, is reported the same as a missing
    // one.
    static const std::set<std::string> kTypes{"track", "identify", "screen", "page", "group", "alias"};
    const auto type = message.find("type");
    if (type == message.end() || !type->is_string() || !kTypes.contains(type->get<std::string>()))
        return QStringLiteral("has no message type");
    // Only track messages need an event name, and an empty string counts as none.
    if (*type == "track") {
        const auto event = message.find("event");
        if (event == message.end() || !event->is_string() || event->get<std::string>().empty())
            return QStringLiteral("is a track message without an event name");
    }
    return {};
}

std::string wireTime(const QDateTime &moment)
{
    // Converted to UTC with milliseconds, so message timestamps and sentAt do not depend on the
    // machine's time zone.
    return text(moment.toUTC().toString(Qt::ISODateWithMs));
}

nlohmann::ordered_json contextObject()
{
    // Rebuilt for every message, so a locale or time zone change during the run shows up in later
    // messages.
    return {
        {"library", {{"name", "brelta-analytics"}, {"version", buildinfo::kVersion}}},
        {"app",
         {{"name", "Brelta"},
          {"version", buildinfo::kVersion},
          {"build", buildinfo::kBuildNumber},
          {"namespace", buildinfo::kBundleIdentifier}}},
        {"os", telemetry::operatingSystemContext()},
        {"locale", text(QLocale::system().bcp47Name())},
        {"timezone", QTimeZone::systemTimeZoneId().toStdString()},
    };
}

} // namespace

nlohmann::ordered_json toJson(const AnalyticsValue &value)
{
    // A QString becomes a std::string for the JSON value; every other alternative of the variant
    // goes to the json constructor as it is.
    return std::visit(
        [](const auto &v) -> nlohmann::ordered_json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, QString>)
                return v.toStdString();
            else
                return v;
        },
        value);
}

nlohmann::ordered_json toJson(const AnalyticsProperties &properties)
{
    // Starts as an explicit object so that empty properties serialise as {} and not as null.
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const auto &[key, value] : properties)
        object[key.toStdString()] = toJson(value);
    return object;
}

AnalyticsClient::AnalyticsClient(AnalyticsConfiguration configuration, QNetworkAccessManager *network, Clock *clock,
                                 QObject *parent)
    : QObject(parent)
    , m_configuration(std::move(configuration))
    , m_network(network)
    , m_clock(clock)
{
    // Only a sending client gets a storage directory, queue, stored identity and timer; otherwise
    // m_queue stays null, and enqueue and saveIdentity test that.
    if (m_configuration.canSend()) {
        m_storageDirectory = m_configuration.storageDirectory.isEmpty()
                                 ? telemetry::defaultStorageDirectory(QStringLiteral("analytics"))
                                 : m_configuration.storageDirectory;
        m_queue = std::make_unique<DiskQueue>(m_storageDirectory + QStringLiteral("/queue"),
                                              m_configuration.maxQueuedMessages);
        loadIdentity();
        m_flushTimer = m_clock->createTimer();
        connect(m_flushTimer.get(), &Timer::timeout, this, &AnalyticsClient::onIntervalElapsed);
        m_flushTimer->start(m_configuration.flushInterval, Timer::Mode::Repeating);
        // What an earlier run could not deliver goes out first.
        if (!m_queue->isEmpty())
            QMetaObject::invokeMethod(this, &AnalyticsClient::flush, Qt::QueuedConnection);
    } else {
        qCDebug(lcAnalytics) << "no write key or host compiled in: analytics messages are only logged";
    }
    // Covers the non-sending client and a sending one whose identity file was missing, not JSON,
    // or without a string anonymousId.
    if (m_anonymousId.isEmpty())
        m_anonymousId = QUuid::createUuid().toString(QUuid::WithoutBraces);

    // Tracked last, so the message already carries the loaded or newly created anonymous id.
    if (m_configuration.trackApplicationLifecycleEvents) {
        track(QStringLiteral("Application Opened"),
              {{QStringLiteral("from_background"), false},
               {QStringLiteral("version"), QString::fromLatin1(buildinfo::kVersion)},
               {QStringLiteral("build"), QString::fromLatin1(buildinfo::kBuildNumber)}});
    }
}

AnalyticsClient::~AnalyticsClient()
{
    // The queue is on disk already; a batch cut short here is sent again by the next run.
    if (m_inFlight) {
        // Disconnecting first keeps the finished signal that abort emits from reaching
        // onBatchReplied while the client is being destroyed; the entries stay queued on disk.
        m_inFlight->disconnect(this);
        m_inFlight->abort();
        m_inFlight->deleteLater();
    }
}

template<typename Work>
void AnalyticsClient::runOnOwnThread(Work work)
{
    // On the owning thread the work runs at once; elsewhere it is queued to that thread's event
    // loop, which is why callers capture their arguments by value.
    if (QThread::currentThread() == thread())
        work();
    else
        QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void AnalyticsClient::track(const QString &event, const AnalyticsProperties &properties)
{
    runOnOwnThread([this, event, properties] {
        nlohmann::ordered_json message = baseMessage("track");
        message["event"] = text(event);
        message["properties"] = toJson(properties);
        enqueue(std::move(message));
    });
}

void AnalyticsClient::identify(const QString &userId, const AnalyticsProperties &traits)
{
    runOnOwnThread([this, userId, traits] {
        // Stored before the message is built, so baseMessage adds the userId and the next run
        // reloads it.
        m_userId = userId;
        saveIdentity();
        nlohmann::ordered_json message = baseMessage("identify");
        message["traits"] = toJson(traits);
        enqueue(std::move(message));
    });
}

void AnalyticsClient::reset()
{
    runOnOwnThread([this] {
        m_userId.clear();
        // The new anonymous id is saved at once, so a restart after reset does not bring back the
        // old identity.
        m_anonymousId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        saveIdentity();
    });
}

int AnalyticsClient::queuedCount() const
{
    return m_queue ? m_queue->size() : 0;
}

nlohmann::ordered_json AnalyticsClient::baseMessage(const char *type) const
{
    // Each message gets its own UUID as messageId and the time it was built as timestamp; the send
    // time travels separately as the batch's sentAt.
    nlohmann::ordered_json message = {
        {"type", type},
        {"messageId", text(QUuid::createUuid().toString(QUuid::WithoutBraces))},
        {"timestamp", wireTime(m_clock->now())},
        {"anonymousId", text(m_anonymousId)},
    };
    // userId is left out, not sent empty, before identify and after reset.
    if (!m_userId.isEmpty())
        message["userId"] = text(m_userId);
    message["context"] = contextObject();
    return message;
}

void AnalyticsClient::enqueue(nlohmann::ordered_json message)
{
    const QByteArray serialised = QByteArray::fromStdString(telemetry::compactJson(message));
    // A non-sending client stops here, after logging the compact JSON at debug level.
    if (!m_queue) {
        qCDebug(lcAnalytics).noquote() << "would send:" << serialised;
        return;
    }
    // Checked on the compact form that is stored and sent: a 40 KiB message, over the 32 KiB
    // limit, is logged and never queued.
    if (serialised.size() > kMaxMessageBytes) {
        qCWarning(lcAnalytics).noquote() << "not sending the" << QString::fromStdString(message.value("type", ""))
                                         << "message" << QString::fromStdString(message.value("event", "")) << "of"
                                         << serialised.size() << "bytes: a collector takes at most" << kMaxMessageBytes;
        return;
    }
    m_queue->push(serialised);
    // While holding off after a failed request, reaching flushAt does not send; the next timer
    // tick does.
    if (m_queue->size() >= m_configuration.flushAt && !m_holdingOff)
        flush();
}

void AnalyticsClient::onIntervalElapsed()
{
    // Ticks inside a collector-requested pause do nothing and leave m_holdingOff set until the
    // pause ends.
    if (m_clock->monotonicMs() < m_pausedUntilMs)
        return;
    m_holdingOff = false;
    flush();
}

void AnalyticsClient::flush()
{
    // A flush refused while a request is out is not lost: onBatchReplied flushes again when
    // flushAt messages remain, and the timer covers the rest.
    if (!m_queue || m_inFlight || m_queue->isEmpty() || m_clock->monotonicMs() < m_pausedUntilMs)
        return;

    // The stored messages go out byte for byte as they were queued; each is only checked to be a JSON
    // object, a stored file being as untrusted as any input.
    QByteArray messages;
    QStringList ids;
    // In one-by-one mode only the oldest entry is taken, otherwise up to kMaxBatchMessages;
    // entries set aside leave the queue, so they are not read again.
    for (const DiskQueue::Entry &entry : m_queue->front(m_sendSingly > 0 ? 1 : kMaxBatchMessages)) {
        // Queued before sizes were checked: it would sink the whole batch.
        if (entry.data.size() > kMaxMessageBytes) {
            qCWarning(lcAnalytics) << "queued message" << entry.id << "is over" << kMaxMessageBytes
                                   << "bytes; set aside";
            m_queue->reject(entry.id);
            continue;
        }
        if (const QString problem = messageProblem(entry.data); !problem.isEmpty()) {
            qCWarning(lcAnalytics).noquote() << "queued message" << entry.id << problem << "; set aside";
            m_queue->reject(entry.id);
            continue;
        }
        // The first valid entry is always taken; a later one that would push the joined size past
        // kMaxBatchBytes ends the batch and stays first in line for the next flush.
        if (!ids.isEmpty() && messages.size() + entry.data.size() > kMaxBatchBytes)
            break;
        messages += (ids.isEmpty() ? "" : ",") + entry.data;
        ids.append(entry.id);
    }
    // When every entry taken was set aside, nothing is sent now; the timer or the next enqueue
    // picks up what remains.
    if (ids.isEmpty())
        return;

    // The body is assembled from raw bytes, so stored messages are not reparsed or reformatted.
    const QByteArray body =
        R"({"batch":[)" + messages + R"(],"sentAt":")" + QByteArray::fromStdString(wireTime(m_clock->now())) + R"("})";
    QUrl url = m_configuration.host;
    QString path = url.path();
    // Trailing slashes are stripped, so a host path of "/" or "/api/" gives "/v1/batch" or
    // "/api/v1/batch" without a double slash.
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QStringLiteral("/v1/batch"));
    QNetworkRequest request = telemetry::collectorRequest(url, QByteArrayLiteral("application/json"));
    // Basic auth with the write key as user and an empty password, that is the base64 of "key:".
    request.setRawHeader("Authorization", "Basic " + (m_configuration.writeKey + QLatin1Char(':')).toUtf8().toBase64());

    QNetworkReply *reply = m_network->post(request, body);
    // Set before the reply is connected, so flush starts no second request until this one ends;
    // being a QPointer, it reads null if the reply is destroyed.
    m_inFlight = reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply, ids] { onBatchReplied(reply, ids); });
}

void AnalyticsClient::onBatchReplied(QNetworkReply *reply, const QStringList &ids)
{
    // deleteLater and not delete, because this runs from the reply's own finished signal.
    reply->deleteLater();
    m_inFlight = nullptr;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Entries leave the queue only on a transport success with a 2xx status; every other outcome
    // keeps them on disk or sets them aside.
    if (reply->error() == QNetworkReply::NoError && status >= 200 && status < 300) {
        for (const QString &id : ids)
            m_queue->remove(id);
        // Delivered messages count against the one-by-one backlog: with m_sendSingly at 3, one
        // delivered single leaves 2, and a delivered batch of 20 brings it to 0.
        m_sendSingly = std::max(0, m_sendSingly - int(ids.size()));
        qCDebug(lcAnalytics) << "delivered" << ids.size() << "messages";
        Q_EMIT batchFinished(int(ids.size()), true);
        // More may have piled up while this batch was out.
        if (m_queue->size() >= m_configuration.flushAt)
            flush();
        return;
    }
    // The batch stays queued, and m_holdingOff keeps new messages from starting flushes until the
    // next timer tick.
    if (telemetry::isWorthRetrying(status)) {
        qCWarning(lcAnalytics).noquote() << "batch not delivered, kept for later:" << status << reply->errorString();
        m_holdingOff = true;
        if (const auto pause = telemetry::retryAfter(reply->rawHeader("Retry-After"), m_clock->now())) {
            qCWarning(lcAnalytics) << "the collector asks for a pause of" << pause->count() << "s";
            // Kept on the monotonic clock, so changing the wall clock does not move the end; a
            // Retry-After of 120 seconds ends the pause 120000 ms ahead.
            m_pausedUntilMs = m_clock->monotonicMs() + std::chrono::milliseconds(*pause).count();
        }
    } else if (ids.size() > 1) {
        // One message the checks above let through may sink the rest: they go one by one, and only the
        // one refused on its own is set aside.
        qCWarning(lcAnalytics).noquote() << "collector refused a batch of" << ids.size()
                                         << "messages; sending them one by one:" << status
                                         << reply->readAll().left(512);
        // The whole refused batch becomes the backlog; flush is queued, not called, so this
        // reply's handling ends first.
        m_sendSingly = int(ids.size());
        QMetaObject::invokeMethod(this, &AnalyticsClient::flush, Qt::QueuedConnection);
    } else {
        qCWarning(lcAnalytics).noquote() << "collector refused message" << ids.constFirst()
                                         << "for good; set aside:" << status << reply->readAll().left(512);
        // A single message refused with no retry is set aside, so the queue moves past it, and the
        // next single goes out while the backlog lasts.
        m_queue->reject(ids.constFirst());
        m_sendSingly = std::max(0, m_sendSingly - 1);
        if (m_sendSingly > 0)
            QMetaObject::invokeMethod(this, &AnalyticsClient::flush, Qt::QueuedConnection);
    }
    // Every path that did not deliver reports zero delivered and failure.
    Q_EMIT batchFinished(0, false);
}

QString AnalyticsClient::identityPath() const
{
    return m_storageDirectory + QStringLiteral("/identity.json");
}

void AnalyticsClient::loadIdentity()
{
    QFile file(identityPath());
    // With no file yet, as on a first run, both ids stay empty and the constructor creates an
    // anonymous id.
    if (!file.open(QIODevice::ReadOnly))
        return;
    // Parsed with exceptions off, so bad input gives a discarded value, which is_object rejects.
    const nlohmann::json identity = nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
    if (!identity.is_object()) {
        qCWarning(lcAnalytics) << "stored analytics identity is not JSON; starting a new one";
        return;
    }
    // Each id is taken only when present as a string, so a file holding only anonymousId leaves
    // m_userId empty.
    if (identity.contains("anonymousId") && identity["anonymousId"].is_string())
        m_anonymousId = QString::fromStdString(identity["anonymousId"].get<std::string>());
    if (identity.contains("userId") && identity["userId"].is_string())
        m_userId = QString::fromStdString(identity["userId"].get<std::string>());
}

void AnalyticsClient::saveIdentity() const
{
    // A non-sending client keeps its identity in memory only.
    if (!m_queue)
        return;
    const nlohmann::ordered_json identity = {{"anonymousId", text(m_anonymousId)}, {"userId", text(m_userId)}};
    // QSaveFile writes to a temporary file and replaces identity.json only on commit, so a failed
    // write leaves the old identity in place.
    QSaveFile file(identityPath());
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::fromStdString(telemetry::compactJson(identity))) < 0
        || !file.commit())
        qCWarning(lcAnalytics) << "cannot store the analytics identity:" << file.errorString();
}

} // namespace brelta::platform
