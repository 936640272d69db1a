/*
 * Tests for UploadQueueStore, which keeps upload work items as JSON in upload-queue.json in the
 * settings file's folder. The tests check four behaviours: queue elements that fail to parse are
 * kept and written back, a file that fails to parse as a whole is copied aside before it is
 * replaced, a queue stored under the audioUploadItems settings key moves to its own file, and
 * items stay in memory when nothing can be written. Each test writes bytes into a temporary
 * folder, builds a store over a SettingsStore, and then compares items() and the bytes on disk.
 */
#include "recording/upload/UploadQueueStore.h"

#include "platform/SettingsStore.h"
#include "platform/StoredSettings.h"
#include "recording/upload/UploadReports.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace brelta;
using recording::AudioUploadWorkItem;
using recording::UploadQueueStore;

namespace {

// Name of the audioUploadItems key as it appears in the settings file, used to check that
// migration removed it.
const QString kKey = platform::settings::kAudioUploadItems.storedName();

AudioUploadWorkItem item(const QString &name)
{
    AudioUploadWorkItem made;
    made.fileUrl = QStringLiteral("file:///recordings/") + name;
    made.recordingStartDate = QStringLiteral("2024-03-05T15:00:00+0100");
    made.recordingEndDate = QStringLiteral("2024-03-05T15:10:00+0100");
    made.recordingDurationSeconds = 600;
    made.username = QStringLiteral("dev@brelta.test");
    return made;
}

// Keeps queue order, so comparisons against a list also check the order the store holds items in.
QStringList fileUrls(const std::vector<AudioUploadWorkItem> &items)
{
    QStringList urls;
    for (const AudioUploadWorkItem &queued : items)
        urls << queued.fileUrl;
    return urls;
}

// Escapes each double quote as \" so the JSON can sit inside a quoted INI value, as the migration
// rows need.
QByteArray quoted(const AudioUploadWorkItem &made)
{
    return platform::toJsonText(made.toJson()).replace('"', "\\\"");
}

// QVERIFY and QCOMPARE return only from this helper on failure, so the calling test goes on,
// though the failure is still recorded.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

// A file that cannot be opened reads as empty bytes rather than failing the test.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class UploadQueueStoreTest : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    // Held by pointer so init can rebuild it over a fresh brelta.ini before every test.
    std::unique_ptr<platform::SettingsStore> settings;
    recording::UploadReports reports{nullptr};

    QString queuePath() const { return dir.filePath(QStringLiteral("upload-queue.json")); }

private slots:
    // Runs before each test function and each data row, so queue files and aside copies from
    // earlier rows cannot change counts such as the single aside copy expected later; only plain
    // files are removed.
    void init()
    {
        for (const QString &name : QDir(dir.path()).entryList(QDir::Files))
            QFile::remove(dir.filePath(name));
        settings = std::make_unique<platform::SettingsStore>(dir.filePath(QStringLiteral("brelta.ini")));
    }

    // Each row is one element the store cannot parse, although the file around it is valid.
    void elementsThatDoNotReadAreWrittenBackAsTheyWere_data()
    {
        QTest::addColumn<QString>("bad");
        QTest::newRow("a required key missing") << "{\"fileUrl\":\"file:///recordings/b.m4a\"}";
        QTest::newRow("a number where a text belongs")
            << "{\"fileUrl\":5,\"recordingStartDate\":\"x\",\"recordingEndDate\":\"y\",\"recordingDurationSeconds\":1,"
               "\"recordingPurpose\":\"practice\"}";
        QTest::newRow("an unknown purpose")
            << "{\"fileUrl\":\"file:///r/b.m4a\",\"recordingStartDate\":\"x\",\"recordingEndDate\":\"y\","
               "\"recordingDurationSeconds\":1,\"recordingPurpose\":\"meeting\"}";
        QTest::newRow("a source parameter that is no text")
            << "{\"fileUrl\":\"file:///r/b.m4a\",\"recordingStartDate\":\"x\",\"recordingEndDate\":\"y\","
               "\"recordingDurationSeconds\":1,\"recordingPurpose\":\"practice\",\"sourceParams\":{\"n\":1}}";
        QTest::newRow("not an object") << "\"practice_1.m4a\"";
    }

    void elementsThatDoNotReadAreWrittenBackAsTheyWere()
    {
        QFETCH(QString, bad);
        const QString good = QString::fromUtf8(platform::toJsonText(item(QStringLiteral("a.m4a")).toJson()));
        // The bad element is written first and a.m4a second, so the later check shows where a kept
        // element goes.
        writeFile(queuePath(), QStringLiteral("{\"version\":1,\"items\":[%1,%2]}").arg(bad, good).toUtf8());
        UploadQueueStore store(settings.get(), &reports);
        QCOMPARE(fileUrls(store.items()), QStringList{QStringLiteral("file:///recordings/a.m4a")});

        // After adding c and removing a, the readable items are [c] and the kept element follows
        // them, giving [c, bad] rather than its original leading place.
        QVERIFY(store.add(item(QStringLiteral("c.m4a"))));
        QVERIFY(store.remove(QStringLiteral("file:///recordings/a.m4a")));
        // The bad text is parsed and serialised again through ordered_json, so its spacing matches
        // toJsonText while its key order stays as written.
        const QString expected =
            QStringLiteral("{\"version\":1,\"items\":[%1,%2]}")
                .arg(QString::fromUtf8(platform::toJsonText(item(QStringLiteral("c.m4a")).toJson())),
                     QString::fromUtf8(
                         platform::toJsonText(nlohmann::ordered_json(nlohmann::json::parse(bad.toStdString())))));
        QCOMPARE(QString::fromUtf8(readFile(queuePath())), expected);
    }

    // Rows that break the file as a whole: truncated JSON, a NUL inside a string, a top-level
    // array, version 2, and items that are not an array.
    void anUnreadableFileIsCopiedAsideBeforeItIsReplaced_data()
    {
        QTest::addColumn<QByteArray>("unreadable");
        QTest::newRow("cut off") << QByteArray("{\"version\":1,\"items\":[{\"fileUrl\":\"file:///recordings/x.m4a\"");
        QTest::newRow("a NUL byte in a text")
            << QByteArray("{\"version\":1,\"items\":[\"a") + '\0' + QByteArray("b\"]}");
        QTest::newRow("a bare array") << QByteArray("[]");
        QTest::newRow("a version of the future") << QByteArray("{\"version\":2,\"items\":[]}");
        QTest::newRow("items that are no array") << QByteArray("{\"version\":1,\"items\":{}}");
    }

    void anUnreadableFileIsCopiedAsideBeforeItIsReplaced()
    {
        QFETCH(QByteArray, unreadable);
        writeFile(queuePath(), unreadable);
        // Loading leaves the unreadable file untouched; only the first write replaces it.
        UploadQueueStore store(settings.get(), &reports);
        QVERIFY(store.items().empty());
        QCOMPARE(readFile(queuePath()), unreadable); // reading changes nothing

        QVERIFY(store.add(item(QStringLiteral("a.m4a"))));
        QCOMPARE(fileUrls(store.items()), QStringList{QStringLiteral("file:///recordings/a.m4a")});
        // The replaced bytes must survive in exactly one upload-queue.unreadable-*.json file.
        const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("upload-queue.unreadable-*.json")});
        QCOMPARE(aside.size(), 1);
        QCOMPARE(readFile(dir.filePath(aside.first())), unreadable);
    }

    // A queue kept by older versions in the settings file, beside the user's identity, in the forms a
    // damaged file takes. Its readable items move to the queue file; whatever does not read is kept as the
    // settings file's bytes; the identity keys after it stay readable.
    void aQueueInTheSettingsFileMovesToItsOwnFile_data()
    {
        QTest::addColumn<QByteArray>("stored"); // the audioUploadItems line
        QTest::addColumn<QStringList>("moved");
        QTest::addColumn<bool>("keptAside");

        // Escaped item texts that go inside the quoted audioUploadItems value.
        const QByteArray a = quoted(item(QStringLiteral("a.m4a")));
        const QByteArray b = quoted(item(QStringLiteral("b.m4a")));
        const QStringList both{QStringLiteral("file:///recordings/a.m4a"), QStringLiteral("file:///recordings/b.m4a")};
        QTest::newRow("readable") << "audioUploadItems=\"[" + a + "," + b + "]\"" << both << false;
        // The value parses, so only the broken element is dropped from the move and the settings
        // file is not copied aside.
        QTest::newRow("one element unreadable")
            << "audioUploadItems=\"[" + a + ",{\\\"fileUrl\\\":5}]\"" << QStringList{both.first()} << false;
        // Without its closing quote the items still move, but the settings file's original bytes
        // are also kept aside.
        QTest::newRow("its closing quote lost") << "audioUploadItems=\"[" + a + "," + b + "]" << both << true;
        // These rows move no items and keep one copy of the original file.
        QTest::newRow("a comma read as a list")
            << QByteArray("audioUploadItems=[{\"fileUrl\":\"x\"},{\"fileUrl\":\"y\"}]") << QStringList() << true;
        QTest::newRow("an @Variant value")
            << QByteArray("audioUploadItems=@Variant(\\0\\0\\0\\x7f)") << QStringList() << true;
        QTest::newRow("JSON with a NUL byte")
            << QByteArray("audioUploadItems=\"[\\\"a\\0b\\\"]\"") << QStringList() << true;
    }

    void aQueueInTheSettingsFileMovesToItsOwnFile()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QStringList, moved);
        QFETCH(bool, keptAside);
        const QString path = dir.filePath(QStringLiteral("damaged.ini"));
        // The identity keys follow the queue line, so a damaged value that swallowed the lines
        // after it would fail the identity checks below.
        const QByteArray original =
            "[General]\n" + stored + "\nisOnboardingCompleted=true\nuserId=u-1\nusername=ann@brelta.test\n";
        writeFile(path, original);
        platform::SettingsStore damaged(path);
        UploadQueueStore store(&damaged, &reports);

        QCOMPARE(fileUrls(store.items()), moved);
        QCOMPARE(damaged.text(platform::settings::kUsername), std::optional(QStringLiteral("ann@brelta.test")));
        QCOMPARE(damaged.text(platform::settings::kUserId), std::optional(QStringLiteral("u-1")));
        QVERIFY(damaged.value(platform::settings::kOnboardingCompleted));
        // Migration removes the key from the settings and from the bytes on disk, while the other
        // keys keep their values.
        QVERIFY(!damaged.contains(kKey));
        const QByteArray now = readFile(path);
        QVERIFY(!now.contains("audioUploadItems"));
        QVERIFY(now.contains("username=ann@brelta.test"));

        QStringList copies;
        // Counts sibling files named damaged.ini.* whose bytes equal the original; keptAside rows
        // expect exactly one.
        for (const QString &name : QDir(dir.path()).entryList({QStringLiteral("damaged.ini.*")})) {
            if (readFile(dir.filePath(name)) == original)
                copies << name;
        }
        QCOMPARE(copies.size(), keptAside ? 1 : 0);
    }

    void aQueueThatCannotBeStoredIsKeptForTheRun()
    {
        // A settings file whose folder is a file: nothing can be written there.
        QFile blocker(dir.filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // blocker is a plain file, so neither blocker/brelta.ini nor a queue file beside it can be
        // created.
        platform::SettingsStore unwritable(dir.filePath(QStringLiteral("blocker/brelta.ini")));
        UploadQueueStore store(&unwritable, &reports);

        // add returns false when the write fails but still keeps the item, so both items stay in
        // order and find locates them.
        QVERIFY(!store.add(item(QStringLiteral("a.m4a"))));
        QVERIFY(!store.add(item(QStringLiteral("b.m4a"))));
        QCOMPARE(fileUrls(store.items()),
                 (QStringList{QStringLiteral("file:///recordings/a.m4a"), QStringLiteral("file:///recordings/b.m4a")}));
        QVERIFY(store.find(QStringLiteral("file:///recordings/b.m4a")));
    }
};

// Runs the tests without a GUI application; the moc include is needed because the Q_OBJECT class
// is defined in this .cpp file.
QTEST_GUILESS_MAIN(UploadQueueStoreTest)
#include "tst_uploadqueuestore.moc"
