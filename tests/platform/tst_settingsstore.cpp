/*
 * Tests SettingsStore, an INI-backed settings file. It checks that absent values are told apart
 * from empty or wrong-kind ones, that texts and numbers come back exact after a reload, and that
 * lists are stored as one JSON text. It also checks how the store recovers from damaged files.
 * Most tests write through one store and read through another opened on a copy of the file, so the
 * values come from disk and not from QSettings' in-process cache. The damage tests write raw bytes
 * and expect a warning from the constructor. They then check which keys read back, what wasDamaged
 * and mayHaveLost report, and which side files (.damaged-*, .unreadable-*, .backup) appear next to
 * the file.
 */
#include "platform/SettingsStore.h"
#include "platform/StoredSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using brelta::platform::JsonObjectWriter;
using brelta::platform::JsonReader;
using brelta::platform::SettingsStore;

namespace {

// A list element with two required fields. Reading fails for an element that lacks either field or
// holds the wrong JSON type there.
struct Upload
{
    QString path;
    qint64 size = 0;

    static Upload fromJson(const JsonReader &reader)
    {
        return {reader.required<QString>("path"), reader.required<qint64>("size")};
    }

    // Writes path before size; the stored JSON texts compared later depend on that order.
    nlohmann::ordered_json toJson() const { return JsonObjectWriter().add("path", path).add("size", size).take(); }
};

// Carries raw bytes so a test can hand the encoder text that is not UTF-8.
struct RawBytes
{
    std::string bytes;

    static RawBytes fromJson(const JsonReader &reader) { return {reader.required<std::string>("bytes")}; }
    nlohmann::ordered_json toJson() const { return JsonObjectWriter().add("bytes", bytes).take(); }
};

// Truncate, so writing an empty array really empties a file that already had content.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// A file that cannot be opened reads as empty, so a missing file and an empty one compare the same
// here.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

Q_DECLARE_METATYPE(std::function<QByteArray(QByteArray)>)

class SettingsStoreTest : public QObject
{
    Q_OBJECT

private:
    // One temporary folder for the whole run, so tests can find side files by name pattern next to
    // each settings file.
    QTemporaryDir m_dir;
    // Counter behind freshPath; it only ever grows, so no two cases share a file.
    int m_fileNumber = 0;

    // A fresh file for every test function and row, so no value leaks from one case into the next.
    QString freshPath() { return m_dir.filePath(QStringLiteral("settings-%1.ini").arg(++m_fileNumber)); }

    // QSettings caches a file's values, typed, inside the process; a copy under a new name is read from
    // disk, as the next launch would read it.
    QString copyOnDisk(const QString &path)
    {
        const QString copy = freshPath();
        // qFatal, because QVERIFY cannot return a value from this helper, and a failed copy would
        // otherwise read as an empty store.
        if (!QFile::copy(path, copy))
            qFatal("could not copy %s", qPrintable(path));
        return copy;
    }

private slots:
    void absentIsToldApartFromFalseAndEmpty()
    {
        const QString path = freshPath();
        {
            SettingsStore store(path);
            // Before any write both keys read as no value, not as false or an empty text.
            QVERIFY(!store.boolValue(QStringLiteral("isOnboardingCompleted")).has_value());
            QVERIFY(!store.text(QStringLiteral("username")).has_value());
            store.setBool(QStringLiteral("isOnboardingCompleted"), false);
            // An empty text is stored as a value of its own, which is different from removing the
            // key.
            store.setText(QStringLiteral("username"), QString());
        }
        SettingsStore reopened(copyOnDisk(path));
        QCOMPARE(reopened.boolValue(QStringLiteral("isOnboardingCompleted")), std::optional<bool>(false));
        const std::optional<QString> username = reopened.text(QStringLiteral("username"));
        QVERIFY(username.has_value());
        QVERIFY(username->isEmpty());

        // Removing the key brings absence back, and contains agrees.
        reopened.remove(QStringLiteral("username"));
        QVERIFY(!reopened.text(QStringLiteral("username")).has_value());
        QVERIFY(!reopened.contains(QStringLiteral("username")));
    }

    void textKeysReadAsEmptyWhenAbsent()
    {
        SettingsStore store(freshPath());
        // Through a typed key, an absent text reads as an empty QString, while text() reports no
        // value.
        QCOMPARE(store.value(brelta::platform::settings::kUserId), QString());
        QVERIFY(store.setText(brelta::platform::settings::kUserId, QStringLiteral("u-42")));
        QCOMPARE(store.value(brelta::platform::settings::kUserId), QStringLiteral("u-42"));
    }

    void textsSurviveTheIniFile_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("plain e-mail") << QStringLiteral("ann@example.com");
        // QSettings would otherwise split commas into a list and strip the quotes.
        QTest::newRow("commas and quotes") << QStringLiteral("[{\"a\":\"x, y\"},{\"b\":\"\\\"q\\\"\"}]");
        QTest::newRow("semicolon and equals") << QStringLiteral("a=b; c");
        // A leading @ is how QSettings marks typed values, so a plain text that starts with one
        // must still read back as text.
        QTest::newRow("leading at sign") << QStringLiteral("@Variant(x)");
        QTest::newRow("line breaks and backslash") << QStringLiteral("one\ntwo\\three");
        QTest::newRow("non-latin") << QStringLiteral("\u00e9t\u00e9 \u65e5\u672c \U0001F600");
        // Must come back as the text "true", not become a bool.
        QTest::newRow("looks like a boolean") << QStringLiteral("true");
        // Spaces at either end would be trimmed from an unquoted INI value.
        QTest::newRow("surrounding spaces") << QStringLiteral("  padded  ");
    }

    void textsSurviveTheIniFile()
    {
        QFETCH(QString, value);
        const QString path = freshPath();
        // Writes and reads through two stores on the same path, then through a copy read from
        // disk. This checks both the in-process cache and the file format.
        SettingsStore(path).setText(QStringLiteral("value"), value);
        QCOMPARE(SettingsStore(path).text(QStringLiteral("value")), std::optional<QString>(value));
        QCOMPARE(SettingsStore(copyOnDisk(path)).text(QStringLiteral("value")), std::optional<QString>(value));
    }

    void numbersRoundTrip()
    {
        const QString path = freshPath();
        {
            SettingsStore store(path);
            // -9007199254740993 is -(2^53 + 1), which a double cannot hold, so a value passed
            // through a double would come back off by one.
            store.setInteger(QStringLiteral("big"), Q_INT64_C(-9007199254740993));
            // 0.1 has no exact binary form, so it must be written with enough digits to reload as
            // the same double.
            store.setNumber(QStringLiteral("ratio"), 0.1);
        }
        SettingsStore reopened(copyOnDisk(path));
        QCOMPARE(reopened.integer(QStringLiteral("big")), std::optional<qint64>(Q_INT64_C(-9007199254740993)));
        QCOMPARE(reopened.number(QStringLiteral("ratio")), std::optional<double>(0.1));
    }

    void valuesOfAnotherKindReadAsAbsent_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<std::optional<bool>>("flag");
        QTest::addColumn<std::optional<qint64>>("count");

        QTest::newRow("well formed") << QByteArray("[General]\nflag=true\ncount=12\n") << std::optional<bool>(true)
                                     << std::optional<qint64>(12);
        // Values that cannot be read as the kind asked for come back as no value, not as false or
        // zero.
        QTest::newRow("wrong kinds") << QByteArray("[General]\nflag=maybe\ncount=twelve\n") << std::optional<bool>()
                                     << std::optional<qint64>();
        QTest::newRow("absent") << QByteArray("[General]\nother=1\n") << std::optional<bool>()
                                << std::optional<qint64>();
    }

    void valuesOfAnotherKindReadAsAbsent()
    {
        QFETCH(QByteArray, ini);
        QFETCH(std::optional<bool>, flag);
        QFETCH(std::optional<qint64>, count);
        const QString path = freshPath();
        // The bytes go straight to the file, without passing through the store.
        writeFile(path, ini);
        SettingsStore store(path);
        QCOMPARE(store.boolValue(QStringLiteral("flag")), flag);
        QCOMPARE(store.integer(QStringLiteral("count")), count);
    }

    void writesAnnounceTheirKey()
    {
        SettingsStore store(freshPath());
        // changed carries the key name, once for each write, remove and writeArray: four here.
        QSignalSpy spy(&store, &SettingsStore::changed);
        store.setText(QStringLiteral("userId"), QStringLiteral("u-1"));
        store.setBool(QStringLiteral("isUseExperimentAudioRecorder"), true);
        store.remove(QStringLiteral("userId"));
        // Writing an empty list still counts as a write of that key and emits changed.
        QVERIFY(store.writeArray(QStringLiteral("audioUploadItems"), std::vector<Upload>{}));
        QCOMPARE(spy.count(), 4);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("userId"));
        QCOMPARE(spy.at(1).at(0).toString(), QStringLiteral("isUseExperimentAudioRecorder"));
        QCOMPARE(spy.at(2).at(0).toString(), QStringLiteral("userId"));
        QCOMPARE(spy.at(3).at(0).toString(), QStringLiteral("audioUploadItems"));
    }

    void arrayRoundTripsAsOneJsonText()
    {
        const QString path = freshPath();
        // A comma and single quotes in the paths must survive inside the JSON text without INI
        // mangling them.
        const std::vector<Upload> uploads{{QStringLiteral("/tmp/a, b.m4a"), 10}, {QStringLiteral("/tmp/'c'.m4a"), 20}};
        QVERIFY(SettingsStore(path).writeArray(QStringLiteral("audioUploadItems"), uploads));

        SettingsStore reopened(copyOnDisk(path));
        // The whole list is one compact JSON text, with the fields in toJson order.
        QCOMPARE(reopened.text(QStringLiteral("audioUploadItems")),
                 std::optional<QString>(
                     QStringLiteral(R"([{"path":"/tmp/a, b.m4a","size":10},{"path":"/tmp/'c'.m4a","size":20}])")));
        const auto read = reopened.readArray<Upload>(QStringLiteral("audioUploadItems"));
        QVERIFY(read.isComplete());
        QCOMPARE(read.items.size(), std::size_t(2));
        QCOMPARE(read.items[0].path, uploads[0].path);
        QCOMPARE(read.items[1].size, qint64(20));
    }

    void storedArrayReadings_data()
    {
        QTest::addColumn<QString>("stored"); // empty = nothing stored
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QList<int>>("failedIndexes");
        QTest::addColumn<bool>("unreadable");

        QTest::newRow("nothing stored") << QString() << QStringList() << QList<int>() << false;
        QTest::newRow("empty array") << QStringLiteral("[]") << QStringList() << QList<int>() << false;
        // Element 1 lacks size and element 3 is a bare number. Both fail by index, while a and c
        // are still read.
        QTest::newRow("one bad element among good ones")
            << QStringLiteral(R"([{"path":"a","size":1},{"path":"b"},{"path":"c","size":3},7])")
            << QStringList{QStringLiteral("a"), QStringLiteral("c")} << QList<int>{1, 3} << false;
        QTest::newRow("not JSON") << QStringLiteral("[{\"path\":") << QStringList() << QList<int>() << true;
        QTest::newRow("JSON but not an array")
            << QStringLiteral(R"({"path":"a","size":1})") << QStringList() << QList<int>() << true;
        // An empty stored text is not an empty list. It counts as unreadable, unlike the first
        // row, which stores nothing.
        QTest::newRow("empty text") << QStringLiteral("") << QStringList() << QList<int>() << true;
        // 100,000 nested brackets must come back as unreadable.
        QTest::newRow("nested 100,000 deep") << QString(100000, QLatin1Char('[')) + QString(100000, QLatin1Char(']'))
                                             << QStringList() << QList<int>() << true;
        // 1e400 overflows a double, and the whole text is reported unreadable, not just that
        // element.
        QTest::newRow("a number beyond double range")
            << QStringLiteral(R"([{"path":"a","size":1e400}])") << QStringList() << QList<int>() << true;
    }

    void storedArrayReadings()
    {
        QFETCH(QString, stored);
        QFETCH(QStringList, paths);
        QFETCH(QList<int>, failedIndexes);
        QFETCH(bool, unreadable);

        const QString path = freshPath();
        SettingsStore store(path);
        // isNull, not isEmpty, is what separates the row that stores nothing from the row that
        // stores an empty text.
        if (!stored.isNull())
            store.setText(QStringLiteral("audioUploadItems"), stored);
        // The bytes on disk before the read, for the comparison at the end.
        const QByteArray fileBefore = readFile(path);
        if (unreadable)
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("audioUploadItems.*not a JSON array.*kept")));

        const auto read = store.readArray<Upload>(QStringLiteral("audioUploadItems"));
        QStringList readPaths;
        for (const Upload &upload : read.items)
            readPaths << upload.path;
        QCOMPARE(readPaths, paths);
        QList<int> readFailures;
        for (const auto &failure : read.failures)
            readFailures << failure.index;
        QCOMPARE(readFailures, failedIndexes);
        // unreadableText holds the stored text itself, so a caller can still keep it.
        QCOMPARE(read.unreadableText.has_value(), unreadable);
        if (unreadable)
            QCOMPARE(*read.unreadableText, stored);
        // array<T> returns only the items that read correctly, as many as readArray found.
        QCOMPARE(store.array<Upload>(QStringLiteral("audioUploadItems")).size(), std::size_t(paths.size()));

        // Reading never rewrites what is stored, however bad it is.
        QCOMPARE(readFile(path), fileBefore);
        QCOMPARE(store.text(QStringLiteral("audioUploadItems")),
                 stored.isNull() ? std::optional<QString>() : std::optional<QString>(stored));
    }

    void failedElementsNameTheirIndexAndCanBeKept()
    {
        SettingsStore store(freshPath());
        store.setText(QStringLiteral("audioUploadItems"),
                      QStringLiteral(R"([{"path":"a","size":1},{"path":"b","size":"big"}])"));
        const auto read = store.readArray<Upload>(QStringLiteral("audioUploadItems"));
        QCOMPARE(read.failures.size(), std::size_t(1));
        // The error names the element's index and field, then the JSON type expected and the type
        // found.
        QCOMPARE(read.failures[0].error, QStringLiteral("[1].size: expected integer, got string"));

        // A caller that drops the good element rewrites the list and still keeps the one it cannot read.
        QVERIFY(store.writeArray(QStringLiteral("audioUploadItems"), std::vector<Upload>{}, read.failedRawItems()));
        // Only the failed element remains, as it was stored.
        QCOMPARE(store.text(QStringLiteral("audioUploadItems")),
                 std::optional<QString>(QStringLiteral(R"([{"path":"b","size":"big"}])")));
    }

    void encodingFailureKeepsTheStoredList()
    {
        const QString path = freshPath();
        SettingsStore store(path);
        // A good list is stored first, to show that it outlives the failed write.
        QVERIFY(store.writeArray(QStringLiteral("items"), std::vector<RawBytes>{{"kept"}}));
        QSignalSpy spy(&store, &SettingsStore::changed);

        QTest::ignoreMessage(QtCriticalMsg,
                             QRegularExpression(QStringLiteral("could not encode.*items.*left unchanged")));
        // "\xff\xfe" is not UTF-8, so encoding fails. writeArray returns false and logs a critical
        // message, the stored list is kept, and changed is not emitted.
        QVERIFY(!store.writeArray(QStringLiteral("items"), std::vector<RawBytes>{{"fine"}, {"\xff\xfe"}}));
        QCOMPARE(spy.count(), 0);
        QCOMPARE(SettingsStore(path).text(QStringLiteral("items")),
                 std::optional<QString>(QStringLiteral(R"([{"bytes":"kept"}])")));
    }

    void aDamagedFileDoesNotFailLaterWrites()
    {
        const QString path = freshPath();
        // A lone line of one invalid byte sits between two good keys.
        writeFile(path, QByteArray("[General]\nusername=ann\n\xff\nuserId=u-1\n"));

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("damaged lines")));
        SettingsStore store(path);
        QCOMPARE(store.text(QStringLiteral("username")), std::optional<QString>(QStringLiteral("ann")));
        QVERIFY(store.setBool(QStringLiteral("isOnboardingCompleted"), true));
        QVERIFY(store.setText(QStringLiteral("username"), QStringLiteral("bob")));
        QVERIFY(store.writeArray(QStringLiteral("audioUploadItems"), std::vector<Upload>{{QStringLiteral("a"), 1}}));
        QVERIFY(store.remove(QStringLiteral("isOnboardingCompleted")));

        // Every kind of write made after opening the damaged file reaches the disk, and userId,
        // which came after the damage, survives them all.
        SettingsStore reopened(copyOnDisk(path));
        QCOMPARE(reopened.text(QStringLiteral("username")), std::optional<QString>(QStringLiteral("bob")));
        QCOMPARE(reopened.text(QStringLiteral("userId")), std::optional<QString>(QStringLiteral("u-1")));
        QCOMPARE(reopened.array<Upload>(QStringLiteral("audioUploadItems")).size(), std::size_t(1));
        QVERIFY(!reopened.contains(QStringLiteral("isOnboardingCompleted")));
    }

    // Garbled bytes cost their own line and nothing else: every key after them is read, the file is saved
    // without them, and the damaged bytes are kept beside it.
    void damagedLinesAreLeftOutAndEveryOtherKeyRead_data()
    {
        QTest::addColumn<QByteArray>("damage");
        // Garbled bytes containing '[' and '=' that could be taken for a section header or a key.
        QTest::newRow("garbled bytes that open a section") << QByteArray("\x8f[\x03\xd1\x1b\xee=\x90\x7f[\x02\xa5");
        // A bracketed header would move the keys after it out of [General] if it were taken as a
        // section.
        QTest::newRow("a section header of garbage") << QByteArray("[\x01\xe4\x92]");
        QTest::newRow("a line without a key") << QByteArray("\xff\xfe\x01");
        QTest::newRow("a key of control bytes") << QByteArray("\x01\x02=\x03");
    }

    void damagedLinesAreLeftOutAndEveryOtherKeyRead()
    {
        QFETCH(QByteArray, damage);
        const QString path = freshPath();
        // The damage sits between one key before it and three after it, so losing any line but its
        // own would show.
        const QByteArray content = "[General]\nisOnboardingCompleted=true\n" + damage
                                   + "\nuserId=u-1\nusername=ann@brelta.test\nisMicrophoneConsentGiven=true\n";
        writeFile(path, content);

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("damaged lines")));
        SettingsStore store(path);
        QVERIFY(store.wasDamaged());
        QCOMPARE(store.text(QStringLiteral("username")), std::optional(QStringLiteral("ann@brelta.test")));
        QCOMPARE(store.text(QStringLiteral("userId")), std::optional(QStringLiteral("u-1")));
        QCOMPARE(store.boolValue(QStringLiteral("isMicrophoneConsentGiven")), std::optional(true));
        QCOMPARE(store.boolValue(QStringLiteral("isOnboardingCompleted")), std::optional(true));
        // Reading through the typed key gives the same bool as boolValue by name.
        QCOMPARE(store.value(brelta::platform::settings::kMicrophoneConsentGiven), true);

        // The next save keeps them all.
        QVERIFY(store.setBool(QStringLiteral("isCalendarIntegrationReminderCanceled"), true));
        // The copy is the file as setBool rewrote it: with no damage and with every key.
        SettingsStore reopened(copyOnDisk(path));
        QVERIFY(!reopened.wasDamaged());
        QCOMPARE(reopened.text(QStringLiteral("username")), std::optional(QStringLiteral("ann@brelta.test")));
        QCOMPARE(reopened.text(QStringLiteral("userId")), std::optional(QStringLiteral("u-1")));
        QCOMPARE(reopened.boolValue(QStringLiteral("isMicrophoneConsentGiven")), std::optional(true));
        // The original bytes are kept once, in a file named after the settings file with a
        // .damaged- suffix.
        const QStringList copies =
            QDir(m_dir.path()).entryList({QFileInfo(path).fileName() + QStringLiteral(".damaged-*")});
        QCOMPARE(copies.size(), 1);
        QCOMPARE(readFile(m_dir.filePath(copies.first())), content);
    }

    void anEmptyFileIsDamagedAndAMissingOneIsNot()
    {
        const QString path = freshPath();
        // A missing file is a fresh start, not damage.
        QVERIFY(!SettingsStore(path).wasDamaged());
        writeFile(path, QByteArray());
        // An existing file with no bytes counts as damage and gets its own warning.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("is empty")));
        QVERIFY(SettingsStore(path).wasDamaged());
        writeFile(path, QByteArray("[General]\nusername=\n"));
        // A file holding only an empty value is not damage.
        QVERIFY(!SettingsStore(copyOnDisk(path)).wasDamaged());
    }

    // A quoted value that lost its closing quote reads on to the end of the file, taking the keys after it.
    void keysAValueTookInAreStoredOnTheirOwnAgain_data()
    {
        QTest::addColumn<QByteArray>("damaged");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("readsAs");

        // The list's opening quote is never closed, so read as one value it would swallow the
        // three keys after it.
        QTest::newRow("a JSON list before the identity keys") << QByteArray(
            "[General]\nprocessedNotificationIds=\"[\\\"m-1\\\", \\\"m-2\\\"]\nisOnboardingCompleted=true\n"
            "userId=u-1\nusername=ann@brelta.test\n") << QStringLiteral("processedNotificationIds")
                                                              << QStringLiteral("[\"m-1\", \"m-2\"]");
        // The same damage, with an empty line and spaces around '=' in the swallowed keys, which
        // must still be read as keys.
        QTest::newRow("the identity keys with spaces and an empty line")
            << QByteArray("[General]\nprocessedNotificationIds=\"[]\n\nisOnboardingCompleted = true\nuserId=u-1\n"
                          "username = ann@brelta.test\n")
            << QStringLiteral("processedNotificationIds") << QStringLiteral("[]");
    }

    void keysAValueTookInAreStoredOnTheirOwnAgain()
    {
        QFETCH(QByteArray, damaged);
        QFETCH(QString, key);
        QFETCH(QString, readsAs);
        const QString path = freshPath();
        writeFile(path, damaged);

        // The store warns of the lost closing quote and reads the swallowed keys as keys again.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("lost its closing quote")));
        SettingsStore store(path);
        QCOMPARE(store.text(QStringLiteral("username")), std::optional(QStringLiteral("ann@brelta.test")));
        QCOMPARE(store.text(QStringLiteral("userId")), std::optional(QStringLiteral("u-1")));
        QCOMPARE(store.boolValue(QStringLiteral("isOnboardingCompleted")), std::optional(true));
        // The broken key keeps only its own line, with the opening quote dropped and the escaped
        // quotes decoded.
        QCOMPARE(store.text(key), std::optional(readsAs));

        // The reload shows the repaired values were saved.
        SettingsStore reopened(copyOnDisk(path));
        QCOMPARE(reopened.text(QStringLiteral("username")), std::optional(QStringLiteral("ann@brelta.test")));
        QCOMPARE(reopened.text(key), std::optional(readsAs));
        const QStringList copies =
            QDir(m_dir.path()).entryList({QFileInfo(path).fileName() + QStringLiteral(".damaged-*")});
        QCOMPARE(copies.size(), 1);
        QCOMPARE(readFile(m_dir.filePath(copies.first())), damaged);
    }

    // A stored text QSettings cannot read as one is told apart from an absent or empty one, kept in place
    // until a text replaces it, and the file's bytes are copied aside once, before any write.
    void unreadableTextsAreToldApartAndSetAside_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("unreadable");

        // An unquoted comma makes QSettings read a list, not a single text.
        QTest::newRow("a comma") << QByteArray("username=ann@brelta.test, bob") << true;
        QTest::newRow("a typed value that lost a backslash")
            << QByteArray("username=@Variant(0\\0\\0\\n\\0\\0\\0\\x1e\\0\\x61\\0n)") << true;
        // A @ByteArray value reads as bytes, not text.
        QTest::newRow("bytes") << QByteArray("username=@ByteArray(ann)") << true;
        // @Invalid() reads as an invalid value, which is not a text.
        QTest::newRow("an invalid value") << QByteArray("username=@Invalid()") << true;
        QTest::newRow("a text") << QByteArray("username=ann@brelta.test") << false;
        // An empty value is still a readable text.
        QTest::newRow("an empty text") << QByteArray("username=") << false;
        QTest::newRow("absent") << QByteArray("other=1") << false;
    }

    void unreadableTextsAreToldApartAndSetAside()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, unreadable);
        const QString path = freshPath();
        // userId sits before the tested line, so the rest of the file must read normally.
        const QByteArray content = QByteArray("[General]\nuserId=u-1\n") + line + '\n';
        writeFile(path, content);
        if (unreadable)
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("stored value of username in .* cannot be read")));
        SettingsStore store(path);
        QCOMPARE(store.holdsUnreadableText(brelta::platform::settings::kUsername), unreadable);
        QCOMPARE(store.text(QStringLiteral("userId")), std::optional(QStringLiteral("u-1")));
        // text() reports no value, while holdsUnreadableText tells this key apart from one that
        // was never stored.
        if (unreadable)
            QCOMPARE(store.text(QStringLiteral("username")), std::optional<QString>());

        // Another key's write rewrites the file; the copy keeps the bytes as they were.
        QVERIFY(store.setBool(QStringLiteral("isOnboardingCompleted"), true));
        const QStringList copies =
            QDir(m_dir.path()).entryList({QFileInfo(path).fileName() + QStringLiteral(".unreadable-*")});
        // One copy for the unreadable rows, made before the rewrite, and none for the readable
        // rows.
        QCOMPARE(copies.size(), unreadable ? 1 : 0);
        if (unreadable)
            QCOMPARE(readFile(m_dir.filePath(copies.first())), content);

        // Writing a text over the key ends its unreadable state.
        QVERIFY(store.setText(brelta::platform::settings::kUsername, QStringLiteral("ann@brelta.test")));
        QVERIFY(!store.holdsUnreadableText(brelta::platform::settings::kUsername));
        SettingsStore reopened(copyOnDisk(path));
        QCOMPARE(reopened.text(QStringLiteral("username")), std::optional(QStringLiteral("ann@brelta.test")));
    }

    // Our writer never writes a line break into a value: one that runs over lines is damage, even when it
    // took in no key of ours. The values stay as they read; the bytes are kept.
    void aLineBreakInAValueThatTookNoKeyLeavesTheValuesAlone()
    {
        const QString path = freshPath();
        // "username" is stored on its own: the value took in nothing of ours.
        const QByteArray content("[General]\nusername=ann\nnote=\"first\nusername=bob\nother=1\n");
        writeFile(path, content);
        SettingsStore store(path);
        // The first username stays, and the username=bob line inside the quoted value is not split
        // out.
        QCOMPARE(store.text(QStringLiteral("username")), std::optional(QStringLiteral("ann")));
        // The unclosed value runs from its opening quote to the end of the file, line breaks
        // included.
        QCOMPARE(store.text(QStringLiteral("note")), std::optional(QStringLiteral("first\nusername=bob\nother=1\n")));
        QVERIFY(store.wasDamaged());
        // Next to the damaged line: not vouched for.
        QVERIFY(store.mayHaveLost(brelta::platform::settings::kUsername));
        // The damaged bytes are set aside even though no value was changed.
        const QStringList copies =
            QDir(m_dir.path()).entryList({QFileInfo(path).fileName() + QStringLiteral(".damaged-*")});
        QCOMPARE(copies.size(), 1);
        QCOMPARE(readFile(m_dir.filePath(copies.first())), content);
    }

    // A signed-in user's file, written by the store: the backup beside it is what the last save left.
    QString savedSignedInUser()
    {
        namespace settings = brelta::platform::settings;
        const QString path = freshPath();
        SettingsStore store(path);
        // Written as the program writes them, through typed keys and writeArray, so the last save
        // leaves the .backup that relaunchedWith copies.
        store.setValue(settings::kMicrophoneConsentGiven, true);
        store.setValue(settings::kOnboardingCompleted, true);
        store.writeArray(settings::kProcessedNotificationIds, std::vector<QString>{QStringLiteral("m-1")});
        store.setText(settings::kUserId, QStringLiteral("u-1"));
        store.setText(settings::kUsername, QStringLiteral("ann@brelta.test"));
        return path;
    }

    // The saved file and its backup under a new name, read from disk as the next launch reads them, with
    // `damage` done to the file.
    QString relaunchedWith(const QString &path, const std::function<QByteArray(QByteArray)> &damage)
    {
        // A new name, so QSettings reads the damaged bytes from disk.
        const QString copy = freshPath();
        writeFile(copy, damage(readFile(path)));
        // The backup is copied unchanged under the matching .backup name.
        if (!QFile::copy(path + QStringLiteral(".backup"), copy + QStringLiteral(".backup")))
            qFatal("no backup beside %s", qPrintable(path));
        return copy;
    }

    // Damage that takes keys, or makes a value of the wrong kind, is given back from the backup: the user
    // stays signed in, onboarding done and the microphone allowed.
    void theBackupGivesBackWhatDamageTook_data()
    {
        using Damage = std::function<QByteArray(QByteArray)>;
        QTest::addColumn<Damage>("damage");
        // An emptied file loses every key.
        QTest::newRow("emptied") << Damage([](QByteArray) { return QByteArray(); });
        // Keeps the text up to one character past "userId=" (7 + 1), so the file ends at
        // "userId=u" and every later key is gone.
        QTest::newRow("cut inside the user id")
            << Damage([](QByteArray bytes) { return bytes.left(bytes.indexOf("userId=") + 8); });
        // Puts a bare quote inside the stored list's quoted JSON text.
        QTest::newRow("a quote inside the stored list")
            << Damage([](QByteArray bytes) { return bytes.replace("[\\\"m-1", "[\"\\\"m-1"); });
        // A quote inside the key name means the line no longer gives the onboarding key.
        QTest::newRow("a quote inside a key") << Damage(
            [](QByteArray bytes) { return bytes.replace("isOnboardingCompleted", "isOnboar\"ingCompleted"); });
        // Moves username's value onto its own line, leaving the key empty and a stray line after
        // it.
        QTest::newRow("a line break after the user name's equals sign")
            << Damage([](QByteArray bytes) { return bytes.replace("username=", "username=\n"); });
        // \r is a valid INI escape, so the value reads as a carriage return followed by "ue", a
        // text where a bool belongs.
        QTest::newRow("a backslash that makes a valid escape of the wrong kind") << Damage([](QByteArray bytes) {
            return bytes.replace("isOnboardingCompleted=true", "isOnboardingCompleted=\\rue");
        });
    }

    void theBackupGivesBackWhatDamageTook()
    {
        namespace settings = brelta::platform::settings;
        QFETCH(std::function<QByteArray(QByteArray)>, damage);
        // Saves a signed-in user, damages a copy and puts the untouched backup next to it.
        const QString path = relaunchedWith(savedSignedInUser(), damage);

        SettingsStore store(path);
        QVERIFY(store.wasDamaged());
        QCOMPARE(store.text(settings::kUsername), std::optional(QStringLiteral("ann@brelta.test")));
        QCOMPARE(store.text(settings::kUserId), std::optional(QStringLiteral("u-1")));
        // Keys given back from the backup are vouched for, even though the file was damaged.
        QVERIFY(!store.mayHaveLost(settings::kUsername));
        QVERIFY(!store.mayHaveLost(settings::kUserId));
        QCOMPARE(store.boolValue(settings::kOnboardingCompleted.key.storedName()), std::optional(true));
        QCOMPARE(store.value(settings::kMicrophoneConsentGiven), true);
        QCOMPARE(store.readArray<QString>(settings::kProcessedNotificationIds).items,
                 std::vector<QString>{QStringLiteral("m-1")});
        // The damaged bytes are still set aside once, even though the backup restored the keys.
        QCOMPARE(QDir(m_dir.path()).entryList({QFileInfo(path).fileName() + QStringLiteral(".damaged-*")}).size(), 1);

        // Saved given back: the next launch reads a clean file.
        QVERIFY(!SettingsStore(copyOnDisk(path)).wasDamaged());
    }

    void aCleanFileBecomesTheBackup()
    {
        const QString path = freshPath();
        const QByteArray clean("[General]\nisOnboardingCompleted=true\nusername=ann@brelta.test\n");
        writeFile(path, clean);
        QVERIFY(!SettingsStore(path).wasDamaged());
        // Opening a file with no damage copies it byte for byte to .backup.
        QCOMPARE(readFile(path + QStringLiteral(".backup")), clean);
    }

    // Without a backup that reads cleanly nothing comes back: the keys the damage may have taken or changed
    // say so, and absence says nothing.
    void withoutAGoodBackupTheDamagedKeysAreNotVouchedFor()
    {
        namespace settings = brelta::platform::settings;
        // The same cut as the data row: the file ends at "userId=u".
        const auto cutInsideTheUserId = [](QByteArray bytes) { return bytes.left(bytes.indexOf("userId=") + 8); };
        const QString path = relaunchedWith(savedSignedInUser(), cutInsideTheUserId);
        // The backup gets the same cut, so it cannot give anything back.
        writeFile(path + QStringLiteral(".backup"), cutInsideTheUserId(readFile(path + QStringLiteral(".backup"))));

        SettingsStore store(path);
        QVERIFY(store.wasDamaged());
        // username came after the cut, so it is absent; the next line shows that this absence says
        // nothing.
        QVERIFY(!store.contains(settings::kUsername));
        QVERIFY(store.mayHaveLost(settings::kUsername));
        // userId survives only as a cut-off value, so it may be wrong.
        QVERIFY(store.mayHaveLost(settings::kUserId));
        // Onboarding comes from a line before the cut, so it is not in doubt.
        QVERIFY(!store.mayHaveLost(settings::kOnboardingCompleted));
        // A value written ends the doubt about it.
        QVERIFY(store.setText(settings::kUsername, QStringLiteral("ann@brelta.test")));
        QVERIFY(!store.mayHaveLost(settings::kUsername));
    }

    void aWriteThatMissesTheDiskIsReportedAndTheNextOneJudgedByItself()
    {
        const QString path = freshPath();
        SettingsStore store(path);
        // The first write succeeds and creates the file.
        QVERIFY(store.setText(QStringLiteral("username"), QStringLiteral("ann")));

        // A folder where the file should be: nothing can be saved, whoever runs the test.
        QVERIFY(QFile::remove(path));
        QVERIFY(QDir().mkpath(path));
        const QRegularExpression notSaved(QStringLiteral("could not save"));
        QTest::ignoreMessage(QtWarningMsg, notSaved);
        // Each failing write returns false with its own "could not save" warning.
        QVERIFY(!store.setText(QStringLiteral("userId"), QStringLiteral("u-1")));
        QTest::ignoreMessage(QtWarningMsg, notSaved);
        QVERIFY(!store.remove(QStringLiteral("username")));
        QTest::ignoreMessage(QtWarningMsg, notSaved);
        QVERIFY(!store.writeArray(QStringLiteral("audioUploadItems"), std::vector<Upload>{}));

        // With the folder gone the path can be written again, and this write must succeed,
        // whatever the earlier writes did.
        QVERIFY(QDir(path).removeRecursively());
        QVERIFY(store.setInteger(QStringLiteral("count"), 3));
        SettingsStore reopened(copyOnDisk(path));
        QCOMPARE(reopened.integer(QStringLiteral("count")), std::optional<qint64>(3));
        // What waited in memory went out with the write that succeeded.
        QCOMPARE(reopened.text(QStringLiteral("userId")), std::optional<QString>(QStringLiteral("u-1")));
    }

    void defaultFileLivesInTheXdgConfigFolder()
    {
        QVERIFY(SettingsStore::defaultFilePath().endsWith(QStringLiteral("/brelta/brelta.ini")));
        const QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
        // The prefix is only checked when the variable is set.
        if (!configHome.isEmpty())
            QVERIFY(SettingsStore::defaultFilePath().startsWith(configHome));
    }
};

QTEST_GUILESS_MAIN(SettingsStoreTest)
#include "tst_settingsstore.moc"
