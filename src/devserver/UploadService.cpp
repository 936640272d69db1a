/*
 * Serves the POST upload route. A request passes sign-in, an optional Idempotency-Key check and
 * multipart parsing, and then every form part is checked. Only after that does save write the file
 * under the upload folder, while the rest of the form is kept in m_uploads. The keys of accepted
 * uploads sit in m_takenKeys, so a repeat from the same user is answered without storing anything.
 * saveState and loadState carry only that key set across restarts. File numbering continues from
 * the highest number found in the folder at the first save.
 */
#include "devserver/UploadService.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

namespace brelta::devserver {
namespace {

// The four text parts every upload needs; each may appear at most once.
const QByteArrayList textPartNames{"username", "startTime", "endTime", "sessionType"};

// "yyyy-MM-dd'T'HH:mm:ssZ" as the client writes it: local time to the second and a "+hhmm" offset.
std::optional<QDateTime> parseTimestamp(const QByteArray &text)
{
    // Anchored at both ends of the whole text: "$" would also match before a final line break.
    static const QRegularExpression form(QRegularExpression::anchoredPattern(
        QStringLiteral(R"((\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2})([+-])(\d{2})(\d{2}))")));
    const auto match = form.match(QString::fromLatin1(text));
    if (!match.hasMatch())
        return std::nullopt;
    // Worked example: "2026-03-01T09:30:00+0100" gives the wall time 09:30:00, sign +1, 1 hour and
    // 0 minutes. That wall time is read as UTC and moved back 3600 s, so the result is 08:30:00
    // UTC. An impossible date such as 02-30 makes fromString return an invalid value, and the text
    // is refused.
    QDateTime local = QDateTime::fromString(match.captured(1), Qt::ISODate);
    const int hours = match.captured(3).toInt();
    const int minutes = match.captured(4).toInt();
    // Limits the offset to at most 14 hours and 59 minutes either way.
    if (!local.isValid() || hours > 14 || minutes > 59)
        return std::nullopt;
    const int sign = match.captured(2) == QLatin1String("-") ? -1 : 1;
    // Relabels the same clock reading as UTC without converting it, so the offset arithmetic below
    // is the only shift applied.
    local.setTimeSpec(Qt::UTC);
    return local.addSecs(-sign * (hours * 3600 + minutes * 60));
}

QString safeFileName(const QString &sent)
{
    // Keeps only the text after the last '/', then after the last '\'. So "C:\rec\my talk.m4a"
    // becomes "my talk.m4a", and the replacement below turns that into "my_talk.m4a".
    QString name = sent.section(QLatin1Char('/'), -1).section(QLatin1Char('\\'), -1);
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9._-]"));
    name.replace(unsafe, QStringLiteral("_"));
    // Strips leading dots so the name is never "." or ".." or hidden. A name left empty, such as
    // "" or "...", falls back to "upload".
    while (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    return name.isEmpty() ? QStringLiteral("upload") : name;
}

QString checkSourceParams(const FormPart &part)
{
    // Parsed without exceptions, so malformed JSON comes back as a discarded value instead of
    // throwing. An empty return string means the part passed, and an empty object passes too.
    const auto parsed = nlohmann::json::parse(part.body.begin(), part.body.end(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return QStringLiteral("\"sourceParams\" must be a JSON object");
    for (const auto &[key, value] : parsed.items()) {
        if (!value.is_string())
            return QStringLiteral("\"sourceParams\" member %1 is not a text").arg(QString::fromStdString(key));
    }
    return {};
}

// Printable ASCII, no spaces: what a name can be without quoting.
bool isWellFormedKey(const QByteArray &key)
{
    // An empty key passes, since its size is 0 and all_of over no characters is true; upload then
    // skips both the key lookup and the key recording.
    return key.size() <= UploadService::kMaxIdempotencyKeyBytes
           && std::all_of(key.cbegin(), key.cend(), [](char c) { return c > ' ' && c < 0x7f; });
}

// The highest running number of the files in `directory` ("0042-name" has 42); 0 when none has one.
quint64 highestNumberIn(const QString &directory)
{
    // At most 18 digits, so toULongLong cannot overflow. A name with 19 or more leading digits
    // does not match and is ignored.
    static const QRegularExpression numbered(QStringLiteral("^([0-9]{1,18})-"));
    quint64 highest = 0;
    // A missing folder gives an empty list and so 0.
    for (const QString &name : QDir(directory).entryList(QDir::Files | QDir::Hidden)) {
        if (const QRegularExpressionMatch match = numbered.match(name); match.hasMatch())
            highest = std::max(highest, match.captured(1).toULongLong());
    }
    return highest;
}

} // namespace

// Returns the first part with that name, or nullptr. upload refuses repeats of the known names
// first, so for them the first part is the only one.
const FormPart *ReceivedUpload::part(QByteArrayView name) const
{
    for (const FormPart &p : parts) {
        if (p.name == name)
            return &p;
    }
    return nullptr;
}

void UploadService::install(RouteTable &routes)
{
    // The handler captures this, so the service must outlive any use of the route it adds.
    routes.add(path, QHttpServerRequest::Method::Post, [this](const QHttpServerRequest &r) { return upload(r); });
}

QHttpServerResponse UploadService::upload(const QHttpServerRequest &request)
{
    // Unauthenticated requests are refused before the key, the body or any form rule is looked at.
    const auto user = m_auth.authenticate(request);
    if (!user)
        return AuthService::unauthorized();
    const QByteArray key = headerValue(request, kIdempotencyKeyHeader);
    if (!isWellFormedKey(key))
        return errorResponse(400, QStringLiteral("the %1 header must be at most %2 printable characters, no spaces")
                                      .arg(QString::fromLatin1(kIdempotencyKeyHeader.toByteArray()))
                                      .arg(kMaxIdempotencyKeyBytes));
    // A taken key gets the same answer as a fresh success, before the body is even parsed, so a
    // retried upload saves nothing twice. Keys are per user: the same key from another user counts
    // as a new upload.
    if (!key.isEmpty() && m_takenKeys.contains({user->id, key})) {
        qCInfo(lcDevServer) << "an upload sent again, already taken:" << key;
        return jsonResponse(Json{{"message", "Upload received"}});
    }
    const auto boundary = formDataBoundary(headerValue(request, "Content-Type"));
    if (!boundary)
        return errorResponse(400, QStringLiteral("expected a multipart/form-data body with a boundary"));
    auto parsed = parseFormData(request.body(), *boundary);
    if (const auto *error = std::get_if<QString>(&parsed))
        return errorResponse(400, *error);

    ReceivedUpload upload;
    upload.parts = std::get<QList<FormPart>>(std::move(parsed));

    const auto count = [&](QByteArrayView name) {
        return std::count_if(upload.parts.cbegin(), upload.parts.cend(),
                             [&](const FormPart &p) { return p.name == name; });
    };
    // Checks six names: the four text parts plus "files" and "sourceParams". Parts with other
    // names may repeat and are kept.
    for (const QByteArray &name : textPartNames + QByteArrayList{"files", "sourceParams"}) {
        if (count(name) > 1)
            return errorResponse(400, QStringLiteral("more than one part \"%1\"").arg(QString::fromLatin1(name)));
    }
    // Every part but the file is kept with the upload for as long as the server runs.
    for (const FormPart &part : upload.parts) {
        // The file part is exempt from this limit because its bytes are dropped from memory once
        // saved.
        if (part.name != "files" && part.body.size() > kMaxTextPartBytes)
            return errorResponse(400, QStringLiteral("the part \"%1\" is over %2 bytes")
                                          .arg(QString::fromLatin1(part.name))
                                          .arg(kMaxTextPartBytes));
    }
    const FormPart *file = upload.part("files");
    // A "files" part without a file name is refused, since save builds the stored name from it.
    if (!file || !file->fileName)
        return errorResponse(400, QStringLiteral("expected a file part \"files\" with a file name"));
    for (const QByteArray &name : textPartNames) {
        if (!upload.part(name))
            return errorResponse(400, QStringLiteral("missing the part \"%1\"").arg(QString::fromLatin1(name)));
    }
    const auto start = parseTimestamp(upload.part("startTime")->body);
    const auto end = parseTimestamp(upload.part("endTime")->body);
    if (!start || !end)
        return errorResponse(400,
                             QStringLiteral("\"startTime\" and \"endTime\" must read like 2026-03-01T09:30:00+0100"));
    // Equal times pass and give a length of 0 seconds.
    if (*end < *start)
        return errorResponse(400, QStringLiteral("\"endTime\" is before \"startTime\""));
    const QByteArray sessionType = upload.part("sessionType")->body;
    // Compared as raw bytes, so case and any surrounding whitespace count.
    if (sessionType != "default" && sessionType != "onboarding")
        return errorResponse(400, QStringLiteral("\"sessionType\" must be \"default\" or \"onboarding\""));
    // sourceParams is optional; it is checked only when sent.
    if (const FormPart *sourceParams = upload.part("sourceParams")) {
        if (const QString error = checkSourceParams(*sourceParams); !error.isEmpty())
            return errorResponse(400, error);
    }

    // Every check has passed before anything is written, so a refused request leaves no file
    // behind.
    upload.savedPath = save(*file);
    if (upload.savedPath.isEmpty())
        return errorResponse(500, QStringLiteral("could not save the file"));
    // Clears the file bytes from the kept part; the saved copy on disk and savedPath stand in for
    // them.
    for (FormPart &part : upload.parts) {
        if (part.name == "files")
            part.body.clear();
    }
    qCInfo(lcDevServer) << "saved upload" << upload.savedPath;
    // The key is recorded only after a successful save, so an upload that failed to save can be
    // sent again with the same key. changed() is called only when the key set grows, since that
    // set is all saveState writes.
    if (!key.isEmpty()) {
        m_takenKeys.insert({user->id, key});
        changed();
    }
    // Read before upload is moved into m_uploads, after which its parts can no longer be used.
    const QString startTime = QString::fromUtf8(upload.part("startTime")->body);
    m_uploads.append(std::move(upload));
    if (m_accepted)
        m_accepted(*user, startTime, start->secsTo(*end));
    return jsonResponse(Json{{"message", "Upload received"}});
}

Json UploadService::saveState() const
{
    Json taken = Json::array();
    for (const auto &[userId, key] : m_takenKeys)
        taken.push_back(Json{{"userId", userId.toStdString()}, {"key", key.toStdString()}});
    // Stored shape: {"version": 1, "takenKeys": [{"userId": ..., "key": ...}, ...]}.
    return Json{{"version", 1}, {"takenKeys", taken}};
}

void UploadService::loadState(const Json &state)
{
    checkStoredVersion(state, 1);
    // Built in a local set and assigned at the end, so a throw on a bad entry leaves the current
    // keys untouched.
    QSet<std::pair<QString, QByteArray>> taken;
    for (const Json &entry : storedMember(state, "takenKeys", Json::value_t::array, QStringLiteral("the file"))) {
        const QString where = QStringLiteral("a taken upload");
        if (!entry.is_object())
            throw std::runtime_error("a taken upload is not a JSON object");
        // Keys accepted by isWellFormedKey are printable ASCII, so the round trip through JSON
        // text gives back the same bytes.
        taken.insert({storedText(entry, "userId", where), storedText(entry, "key", where).toUtf8()});
    }
    m_takenKeys = std::move(taken);
}

QString UploadService::save(const FormPart &file)
{
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(m_directory)) {
        qCWarning(lcDevServer) << "cannot create the upload folder" << m_directory;
        return {};
    }
    // A running number keeps two uploads apart, also across restarts on the same folder.
    if (!m_lastNumber)
        m_lastNumber = highestNumberIn(m_directory);
    const QString name = safeFileName(*file.fileName);
    QString target;
    do {
        // Pre-incremented and padded to four digits: after 41 the name becomes "0042-my_talk.m4a",
        // and numbers past 9999 simply grow wider. A name already on disk is skipped by trying the
        // next number.
        target =
            QDir(m_directory).filePath(QStringLiteral("%1-%2").arg(++*m_lastNumber, 4, 10, QLatin1Char('0')).arg(name));
    } while (QFileInfo::exists(target));
    QSaveFile out(target);
    // QSaveFile writes to a temporary file and renames it only on commit, so a failed or short
    // write leaves no partial file under the target name. The number taken above stays used either
    // way.
    if (!out.open(QIODevice::WriteOnly) || out.write(file.body) != file.body.size() || !out.commit()) {
        qCWarning(lcDevServer) << "cannot write" << target << out.errorString();
        return {};
    }
    return target;
}

} // namespace brelta::devserver
