#include "platform/SettingsStore.h"

#include <QDateTime>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>

Q_LOGGING_CATEGORY(lcSettingsStore, "brelta.platform.SettingsStore")

namespace brelta::platform {

namespace {

// The INI file keeps every value as text, but values written in this process may still be cached with
// their original type; both forms have to read the same.
bool isTextual(const QVariant &value)
{
    return value.typeId() == QMetaType::QString;
}

// The text a stored value holds: texts, and the scalars a file written by hand may carry. A list (an
// unquoted comma), a typed value or one whose bytes are damaged is no text.
std::optional<QString> textOf(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Double:
        return value.toString();
    default:
        return std::nullopt;
    }
}

bool isRegisteredKey(const QString &name)
{
    return std::any_of(settings::kAll.cbegin(), settings::kAll.cend(), [&name](const settings::Definition &known) {
        return name == QLatin1String(known.name.data(), qsizetype(known.name.size()));
    });
}

// A line QSettings' reader takes as our writer wrote it: blank, a comment, the one section we write, or
// key=value with a key of printable ASCII (the writer escapes every other character of a key). Any other
// line is damage: at best skipped, at worst a section header that files every key after it under a group
// of its own, where nobody looks for them.
bool isSoundLine(const QByteArray &line)
{
    const QByteArray trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(';') || trimmed.startsWith('#'))
        return true;
    if (trimmed.startsWith('['))
        return trimmed == "[General]";
    const qsizetype equals = trimmed.indexOf('=');
    if (equals <= 0)
        return false;
    const QByteArray key = trimmed.left(equals).trimmed();
    return !key.isEmpty() && std::all_of(key.cbegin(), key.cend(), [](char c) { return c > ' ' && c < 0x7f; });
}

const settings::Definition *registeredDefinition(const QString &name)
{
    for (const settings::Definition &known : settings::kAll) {
        if (name == QLatin1String(known.name.data(), qsizetype(known.name.size())))
            return &known;
    }
    return nullptr;
}

QString storedName(const settings::Definition &definition)
{
    return QString::fromLatin1(definition.name.data(), qsizetype(definition.name.size()));
}

// Whether a registered value holds what its kind allows: a boolean "true" or "false", a text without
// control characters (the user's name and id never hold one, and our writer escapes every one), a JSON
// array. One byte changed into a valid escape ("\t", "\r") makes a value of the right form and the wrong kind.
bool fitsItsKind(const settings::Definition &definition, const QVariant &value)
{
    switch (definition.kind) {
    case settings::Kind::Bool:
        return value.typeId() == QMetaType::Bool
               || (isTextual(value)
                   && (value.toString() == QLatin1String("true") || value.toString() == QLatin1String("false")));
    case settings::Kind::Text: {
        const std::optional<QString> text = textOf(value);
        return text && std::none_of(text->cbegin(), text->cend(), [](QChar c) {
                   return c.category() == QChar::Other_Control;
               });
    }
    case settings::Kind::JsonArray:
        if (!isTextual(value))
            return false;
        try {
            return parseJson(value.toString().toUtf8()).is_array();
        } catch (const JsonDecodeError &) {
            return false;
        }
    }
    return false;
}

// What QSettings reads from some bytes, and the bytes it writes for those values: the file as our writer
// would have written it. Read and written through files of their own, so that QSettings' cache of the
// settings file is not touched.
struct IniReading
{
    bool made = false; // false: the scratch files could not be made, nothing was judged
    QMap<QString, QVariant> values;
    QByteArray rewritten;
};

IniReading readIni(const QByteArray &bytes)
{
    IniReading reading;
    const QTemporaryDir scratch;
    if (!scratch.isValid())
        return reading;
    const QString readPath = scratch.filePath(QStringLiteral("read.ini"));
    const QString writePath = scratch.filePath(QStringLiteral("written.ini"));
    QFile source(readPath);
    if (!source.open(QIODevice::WriteOnly) || source.write(bytes) != bytes.size())
        return reading;
    source.close();
    {
        const QSettings read(readPath, QSettings::IniFormat);
        const QStringList keys = read.allKeys();
        for (const QString &key : keys)
            reading.values.insert(key, read.value(key));
    }
    {
        QSettings written(writePath, QSettings::IniFormat);
        for (auto it = reading.values.cbegin(); it != reading.values.cend(); ++it)
            written.setValue(it.key(), it.value());
        written.sync();
        if (written.status() != QSettings::NoError)
            return reading;
    }
    QFile rewritten(writePath);
    // No values: QSettings writes no file at all.
    if (rewritten.exists()) {
        if (!rewritten.open(QIODevice::ReadOnly))
            return reading;
        reading.rewritten = rewritten.readAll();
    }
    reading.made = true;
    return reading;
}

// Our writer's lines, whatever their order: a file put in another order by hand loses nothing.
bool sameLines(const QByteArray &a, const QByteArray &b)
{
    QList<QByteArray> left = a.split('\n');
    QList<QByteArray> right = b.split('\n');
    std::sort(left.begin(), left.end());
    std::sort(right.begin(), right.end());
    return left == right;
}

std::optional<QByteArray> readBytes(const QString &path)
{
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

QString listed(const QSet<QString> &keys)
{
    QStringList names(keys.cbegin(), keys.cend());
    names.sort();
    return names.isEmpty() ? QStringLiteral("none") : names.join(QStringLiteral(", "));
}

} // namespace

QString SettingsStore::defaultFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/brelta/brelta.ini");
}

SettingsStore::SettingsStore(QObject *parent) : SettingsStore(defaultFilePath(), parent) {}

SettingsStore::SettingsStore(const QString &filePath, QObject *parent) : QObject(parent), m_filePath(filePath)
{
    const std::optional<QByteArray> original = readBytes(m_filePath);
    // Before QSettings reads the file: what it makes of a damaged line is what its next save writes.
    leaveOutDamagedLines();
    m_settings = openFile();
    recoverSwallowedKeys();
    setAsideUnreadableTexts();
    // A missing file is a first launch (or a reset): nothing to judge, nothing to give back.
    if (original)
        judgeOpenedFile(*original);
    m_judged = true;
}

std::unique_ptr<QSettings> SettingsStore::openFile() const
{
    auto settings = std::make_unique<QSettings>(m_filePath, QSettings::IniFormat);
    // QSettings reads sections lazily, so a damaged line would otherwise surface as the error of the
    // first write after it. Reading every key now meets it here.
    settings->allKeys();
    if (settings->status() == QSettings::FormatError) {
        qCWarning(lcSettingsStore) << m_filePath
                                   << "still has damaged lines; they are skipped and left out when the file is next "
                                      "saved";
        // The file is parsed now and shared in this process: a second object over it starts clean.
        settings = std::make_unique<QSettings>(m_filePath, QSettings::IniFormat);
    }
    return settings;
}

void SettingsStore::leaveOutDamagedLines()
{
    QFile file(m_filePath);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return;
    const QByteArray content = file.readAll();
    file.close();
    if (content.isEmpty()) {
        // We never write an empty file: whatever it held is lost, and absent values say nothing.
        m_damaged = true;
        qCWarning(lcSettingsStore) << m_filePath << "is empty; the values it held are lost";
        return;
    }
    QList<QByteArray> kept;
    int dropped = 0;
    const QList<QByteArray> lines = content.split('\n');
    for (const QByteArray &line : lines) {
        if (isSoundLine(line))
            kept << line;
        else
            ++dropped;
    }
    if (dropped == 0)
        return;
    m_damaged = true;
    const QString aside = copyFileAside(QStringLiteral("damaged"));
    m_copiedAside = true;
    QSaveFile repaired(m_filePath);
    const bool saved = repaired.open(QIODevice::WriteOnly) && repaired.write(kept.join('\n')) >= 0 && repaired.commit();
    qCWarning(lcSettingsStore).noquote()
        << QStringLiteral("%1 has damaged lines (%2); they are left out and every other key is read (%3; the "
                          "damaged file was copied to %4)")
               .arg(m_filePath)
               .arg(dropped)
               .arg(saved ? QStringLiteral("the file was saved without them")
                          : QStringLiteral("the file could not be saved without them: ") + repaired.errorString())
               .arg(aside.isEmpty() ? QStringLiteral("nowhere: the copy failed") : aside);
}

void SettingsStore::recoverSwallowedKeys()
{
    // Values we write never hold a line break (JSON text escapes it), so a line inside a value that starts
    // with one of our keys, where that key is not stored, is a key the value took in.
    static const QRegularExpression keyLine(QStringLiteral("^\\s*([A-Za-z][A-Za-z0-9]*)\\s*=(.*)$"));
    QString aside;
    bool recovered = false;
    const QStringList keys = m_settings->allKeys();
    for (const QString &key : keys) {
        const QVariant value = m_settings->value(key);
        if (!isTextual(value) || !value.toString().contains(QLatin1Char('\n')))
            continue;
        const QStringList lines = value.toString().split(QLatin1Char('\n'));
        qsizetype firstTaken = -1;
        QList<std::pair<QString, QString>> taken;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QRegularExpressionMatch match = keyLine.match(lines.at(i));
            if (!match.hasMatch() || !isRegisteredKey(match.captured(1)) || m_settings->contains(match.captured(1)))
                continue;
            if (firstTaken < 0)
                firstTaken = i;
            taken.append({match.captured(1), match.captured(2).trimmed()});
        }
        if (taken.isEmpty())
            continue;
        if (aside.isEmpty())
            aside = copyFileAside(QStringLiteral("damaged"));
        m_copiedAside = true;
        recovered = true;
        QStringList names;
        for (const auto &[name, text] : std::as_const(taken)) {
            m_settings->setValue(name, text);
            names << name;
        }
        // What it held before the keys it took in, without the line breaks that led to them.
        QString kept = lines.mid(0, firstTaken).join(QLatin1Char('\n'));
        while (kept.endsWith(QLatin1Char('\n')) || kept.endsWith(QLatin1Char('\r')))
            kept.chop(1);
        m_settings->setValue(key, kept);
        qCWarning(lcSettingsStore).noquote()
            << QStringLiteral("the value of %1 in %2 lost its closing quote and took in %3; they are stored on their "
                              "own again (the damaged file was copied to %4)")
                   .arg(key, m_filePath, names.join(QStringLiteral(", ")),
                        aside.isEmpty() ? QStringLiteral("nowhere: the copy failed") : aside);
    }
    if (recovered)
        save(QStringLiteral("the keys a damaged value took in"), "recovering");
}

void SettingsStore::setAsideUnreadableTexts()
{
    // Before anything is written: saving rewrites the whole file, and a value QSettings could not read is
    // saved back as what it made of it, so its bytes survive only in the copy.
    QString aside;
    for (const settings::Definition &definition : settings::kAll) {
        if (definition.kind != settings::Kind::Text)
            continue;
        const QString key = QString::fromLatin1(definition.name.data(), qsizetype(definition.name.size()));
        if (!holdsUnreadableText(key))
            continue;
        if (aside.isEmpty())
            aside = copyFileAside(QStringLiteral("unreadable"));
        m_copiedAside = true;
        m_reportedUnreadable.insert(key);
        const QVariant value = m_settings->value(key);
        qCWarning(lcSettingsStore).noquote()
            << QStringLiteral("the stored value of %1 in %2 cannot be read as text (%3); it stays as it is until it "
                              "is replaced and reads as unknown meanwhile (the file was copied to %4)")
                   .arg(key, m_filePath,
                        value.isValid() ? QStringLiteral("it reads as a %1").arg(QLatin1String(value.typeName()))
                                        : QStringLiteral("its bytes are damaged"),
                        aside.isEmpty() ? QStringLiteral("nowhere: the copy failed") : aside);
    }
}

bool SettingsStore::holdsUnreadableText(const QString &key) const
{
    return m_settings->contains(key) && !textOf(m_settings->value(key));
}

QString SettingsStore::copyBytesAside(const QByteArray &bytes, const QString &reason) const
{
    QSaveFile copy(asidePath(reason));
    if (!copy.open(QIODevice::WriteOnly) || copy.write(bytes) != bytes.size() || !copy.commit()) {
        qCWarning(lcSettingsStore) << "could not copy" << m_filePath << "to" << copy.fileName();
        return QString();
    }
    m_lastCopy = copy.fileName();
    return m_lastCopy;
}

QString SettingsStore::asidePath(const QString &reason) const
{
    return QStringLiteral("%1.%2-%3-%4")
        .arg(m_filePath, reason, QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")),
             QUuid::createUuid().toString(QUuid::Id128).left(8));
}

QString SettingsStore::copyFileAside(const QString &reason) const
{
    // The same bytes kept once are enough: the judging of the opened file may have kept them already.
    if (!m_lastCopy.isEmpty() && readBytes(m_lastCopy) == readBytes(m_filePath))
        return m_lastCopy;
    const QString copy = asidePath(reason);
    if (!QFile::copy(m_filePath, copy)) {
        qCWarning(lcSettingsStore) << "could not copy" << m_filePath << "to" << copy;
        return QString();
    }
    m_lastCopy = copy;
    return copy;
}

QString SettingsStore::filePath() const
{
    return m_filePath;
}

bool SettingsStore::contains(const QString &key) const
{
    return m_settings->contains(key);
}

bool SettingsStore::remove(const QString &key)
{
    if (m_settings->status() != QSettings::NoError)
        m_settings = openFile();
    m_settings->remove(key);
    m_lostKeys.remove(key);
    const bool saved = save(key, "removing");
    emit changed(key);
    return saved;
}

bool SettingsStore::save(const QString &key, const char *action)
{
    m_settings->sync();
    const bool saved = m_settings->status() == QSettings::NoError;
    if (!saved)
        qCWarning(lcSettingsStore) << "could not save" << m_filePath << "after" << action << key;
    // Not while the opened file is still being judged: the backup may have to give back what it lost.
    else if (m_judged)
        writeBackup();
    return saved;
}

QString SettingsStore::backupFilePath() const
{
    return m_filePath + QStringLiteral(".backup");
}

void SettingsStore::writeBackup()
{
    const std::optional<QByteArray> bytes = readBytes(m_filePath);
    if (!bytes) {
        // Every value removed: nothing is left to give back.
        QFile::remove(backupFilePath());
        return;
    }
    QSaveFile backup(backupFilePath());
    if (!backup.open(QIODevice::WriteOnly) || backup.write(*bytes) != bytes->size() || !backup.commit())
        qCWarning(lcSettingsStore) << "could not write the backup" << backupFilePath() << backup.errorString();
}

void SettingsStore::judgeOpenedFile(const QByteArray &original)
{
    const IniReading reading = readIni(original);
    if (!reading.made) {
        qCWarning(lcSettingsStore) << "could not judge" << m_filePath
                                   << "(no scratch files); it is read as it is and the backup is left alone";
        return;
    }
    bool valuesFit = true;
    for (const settings::Definition &definition : settings::kAll) {
        const QString key = storedName(definition);
        if (m_settings->contains(key) && !fitsItsKind(definition, m_settings->value(key)))
            valuesFit = false;
    }
    if (!m_damaged && !original.isEmpty() && sameLines(original, reading.rewritten) && valuesFit) {
        if (readBytes(backupFilePath()) != original)
            writeBackup();
        return;
    }

    m_damaged = true;
    QString aside;
    if (!m_copiedAside) {
        aside = copyBytesAside(original, QStringLiteral("damaged"));
        m_copiedAside = true;
    }
    QSet<QString> lost = keysMaybeLost(original, reading.rewritten);
    const QSet<QString> restored = restoreFromBackup(lost);
    lost.subtract(restored);
    m_lostKeys = lost;
    QSet<QString> suspect;
    for (const QString &key : std::as_const(lost)) {
        if (m_settings->contains(key))
            suspect.insert(key);
    }
    qCWarning(lcSettingsStore).noquote()
        << QStringLiteral("%1 does not read as it was written; given back from the backup: %2; held but maybe not "
                          "as stored: %3; any other key it does not hold may be lost%4")
               .arg(m_filePath, listed(restored), listed(suspect),
                    aside.isEmpty() ? QString() : QStringLiteral(" (the damaged file was copied to %1)").arg(aside));
}

QSet<QString> SettingsStore::keysMaybeLost(const QByteArray &original, const QByteArray &rewritten) const
{
    QSet<QString> lost;
    const QList<QByteArray> lines = original.split('\n');
    const QList<QByteArray> writtenLines = rewritten.split('\n');
    const QSet<QByteArray> written(writtenLines.cbegin(), writtenLines.cend());
    // The last piece is what follows the last line break: nothing, unless the file was cut.
    const auto readAsWritten = [&](qsizetype i) {
        if (i < 0 || i >= lines.size())
            return true;
        if (i == lines.size() - 1)
            return lines.at(i).isEmpty();
        return !lines.at(i).isEmpty() && written.contains(lines.at(i));
    };
    // A line break put into a line leaves its head looking whole ("username=") and its tail damaged: the
    // lines on both sides of a damaged one are suspect.
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const qsizetype equals = lines.at(i).indexOf('=');
        if (equals <= 0)
            continue;
        const QString key = QString::fromLatin1(lines.at(i).left(equals).trimmed());
        if (registeredDefinition(key) && !(readAsWritten(i - 1) && readAsWritten(i) && readAsWritten(i + 1)))
            lost.insert(key);
    }
    for (const settings::Definition &definition : settings::kAll) {
        const QString key = storedName(definition);
        if (!m_settings->contains(key) || !fitsItsKind(definition, m_settings->value(key)))
            lost.insert(key);
    }
    return lost;
}

QSet<QString> SettingsStore::restoreFromBackup(const QSet<QString> &keys)
{
    const std::optional<QByteArray> bytes = readBytes(backupFilePath());
    if (!bytes || keys.isEmpty())
        return {};
    const IniReading backup = readIni(*bytes);
    if (!backup.made || bytes->isEmpty() || !sameLines(backup.rewritten, *bytes)) {
        qCWarning(lcSettingsStore) << "the backup" << backupFilePath() << "is damaged too; it gives nothing back";
        return {};
    }
    if (m_settings->status() != QSettings::NoError)
        m_settings = openFile();
    QSet<QString> restored;
    for (const QString &key : keys) {
        const settings::Definition *definition = registeredDefinition(key);
        const auto value = backup.values.constFind(key);
        if (!definition || value == backup.values.cend() || !fitsItsKind(*definition, *value))
            continue;
        m_settings->setValue(key, *value);
        restored.insert(key);
    }
    if (!restored.isEmpty())
        save(listed(restored), "giving back from the backup");
    return restored;
}

template<typename T, typename Convert>
std::optional<T> SettingsStore::read(const QString &key, const char *kind, Convert convert) const
{
    const QVariant value = m_settings->value(key);
    if (!value.isValid())
        return std::nullopt;
    std::optional<T> converted = convert(value);
    // A value reported when the file was opened is not reported again at every read.
    if (!converted && !m_reportedUnreadable.contains(key))
        qCWarning(lcSettingsStore).nospace()
            << "stored value of " << key << " is not " << kind << "; reading it as absent";
    return converted;
}

bool SettingsStore::write(const QString &key, const QVariant &value)
{
    if (m_settings->status() != QSettings::NoError)
        m_settings = openFile();
    m_settings->setValue(key, value);
    m_lostKeys.remove(key);
    const bool saved = save(key, "writing");
    emit changed(key);
    return saved;
}

std::optional<bool> SettingsStore::boolValue(const QString &key) const
{
    return read<bool>(key, "a boolean", [](const QVariant &value) -> std::optional<bool> {
        if (value.typeId() == QMetaType::Bool)
            return value.toBool();
        if (isTextual(value) && value.toString() == QLatin1String("true"))
            return true;
        if (isTextual(value) && value.toString() == QLatin1String("false"))
            return false;
        return std::nullopt;
    });
}

bool SettingsStore::setBool(const QString &key, bool value)
{
    return write(key, value);
}

std::optional<QString> SettingsStore::text(const QString &key) const
{
    return read<QString>(key, "a text", textOf);
}

bool SettingsStore::setText(const QString &key, const QString &value)
{
    // A null QString must still be stored as an empty text, not as "no value".
    return write(key, value.isNull() ? QString(QLatin1String("")) : value);
}

std::optional<qint64> SettingsStore::integer(const QString &key) const
{
    return read<qint64>(key, "an integer", [](const QVariant &value) -> std::optional<qint64> {
        bool ok = false;
        qint64 number = 0;
        if (value.typeId() == QMetaType::Int || value.typeId() == QMetaType::LongLong)
            number = value.toLongLong(&ok);
        else if (isTextual(value))
            number = value.toString().toLongLong(&ok);
        return ok ? std::optional(number) : std::nullopt;
    });
}

bool SettingsStore::setInteger(const QString &key, qint64 value)
{
    return write(key, value);
}

std::optional<double> SettingsStore::number(const QString &key) const
{
    return read<double>(key, "a number", [](const QVariant &value) -> std::optional<double> {
        bool ok = false;
        double number = 0;
        if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Int
            || value.typeId() == QMetaType::LongLong)
            number = value.toDouble(&ok);
        else if (isTextual(value))
            number = value.toString().toDouble(&ok);
        return ok ? std::optional(number) : std::nullopt;
    });
}

bool SettingsStore::setNumber(const QString &key, double value)
{
    return write(key, value);
}

std::optional<nlohmann::json> SettingsStore::storedJsonArray(const QString &key,
                                                             std::optional<QString> &unreadableText) const
{
    const QVariant value = m_settings->value(key);
    if (!value.isValid())
        return std::nullopt;
    const QString stored = value.toString();
    QString problem = QStringLiteral("not text");
    if (isTextual(value)) {
        try {
            nlohmann::json document = parseJson(stored.toUtf8());
            if (document.is_array())
                return document;
            problem = QStringLiteral("JSON but not an array");
        } catch (const JsonDecodeError &error) {
            problem = QString::fromStdString(error.problem());
        }
    }
    unreadableText = stored;
    qCWarning(lcSettingsStore).noquote()
        << QStringLiteral("stored value of %1 is not a JSON array (%2); it reads as empty and is kept until it is "
                          "replaced")
               .arg(key, problem);
    return std::nullopt;
}

void SettingsStore::reportFailures(const QString &key, const std::vector<StoredArrayFailure> &failures) const
{
    for (const StoredArrayFailure &failure : failures)
        qCWarning(lcSettingsStore).noquote() << "skipping unreadable element of" << key << '-' << failure.error;
}

void SettingsStore::reportEncodeFailure(const QString &key, const std::exception &error) const
{
    qCCritical(lcSettingsStore) << "could not encode" << key << "- the stored value is left unchanged:" << error.what();
}

bool SettingsStore::writeJsonText(const QString &key, const nlohmann::ordered_json &document)
{
    QByteArray text;
    try {
        text = toJsonText(document);
    } catch (const JsonEncodeError &error) {
        reportEncodeFailure(key, error);
        return false;
    }
    return write(key, QString::fromUtf8(text));
}

} // namespace brelta::platform
