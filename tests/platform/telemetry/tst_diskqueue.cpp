/*
 * Checks a queue that keeps each byte payload as its own file in one folder, and how a new
 * instance on the same folder reloads those files. Each test builds a queue on a temporary folder.
 * It pushes entries or plants raw files, then reopens the queue or lists the folder to see what
 * was kept. The helpers plant files under exact names and read the payloads back in queue order
 * through front. The names used show that an id is sixteen zero-padded digits and that a new id is
 * one above the highest id found.
 */
#include "platform/telemetry/DiskQueue.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using brelta::platform::DiskQueue;

namespace {

// Lays out a folder before a queue opens it. A failed open fails the test, but QVERIFY only
// returns from this helper.
void plant(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// Reads payloads from the head in queue order, up to 100 entries, which is more than any test here
// holds.
QByteArrayList payloads(const DiskQueue &queue)
{
    QByteArrayList data;
    for (const DiskQueue::Entry &entry : queue.front(100))
        data << entry.data;
    return data;
}

} // namespace

class DiskQueueTest : public QObject
{
    Q_OBJECT

private slots:
    void entriesComeBackInOrderAfterARestart()
    {
        QTemporaryDir folder;
        {
            DiskQueue queue(folder.path(), 10);
            for (const char *payload : {"one", "two", "three"})
                QVERIFY(!queue.push(payload).isEmpty());
            // Drops the head, "one", so the restart also checks that a removal reaches the disk.
            queue.remove(queue.front(1).first().id);
        }
        // A second instance on the same folder reads back the two survivors in push order.
        DiskQueue restarted(folder.path(), 10);
        QCOMPARE(payloads(restarted), (QByteArrayList{"two", "three"}));
        // Ids do not restart or fill gaps: three pushes used 1 to 3, so the next id is 4 even
        // though entry 1 is gone.
        QCOMPARE(restarted.push("four"), QStringLiteral("0000000000000004"));
    }

    void onlyItsOwnFilesAreLoadedAndRemoved()
    {
        QTemporaryDir folder;
        const QDir dir(folder.path());
        plant(dir.filePath(QStringLiteral("0000000000000010.entry")), "ten");
        plant(dir.filePath(QStringLiteral("0000000000000003.entry")), "three");
        // A file left by an interrupted write is not loaded and is gone by the end, since the
        // final listing holds only the foreign names.
        plant(dir.filePath(QStringLiteral("0000000000000007.entry.partial")), "cut short by a crash");
        // These names differ from the queue's own only in digit count or letter case; each must
        // survive untouched.
        const QStringList foreign{QStringLiteral("2.entry"), QStringLiteral("00001.Entry"),
                                  QStringLiteral("0000000000000004.ENTRY"), QStringLiteral("notes.txt")};
        for (const QString &name : foreign) {
            plant(dir.filePath(name), name.toUtf8());
            // Each foreign name must produce one matching warning. The name is escaped so that its
            // dots match only dots.
            QTest::ignoreMessage(
                QtWarningMsg,
                QRegularExpression(QStringLiteral("leaving .*%1.* alone").arg(QRegularExpression::escape(name))));
        }

        DiskQueue queue(folder.path(), 10);
        QCOMPARE(payloads(queue), (QByteArrayList{"three", "ten"}));
        // The next id follows the highest loaded id, 10, and the loaded ids are not renumbered.
        QCOMPARE(queue.push("eleven"), QStringLiteral("0000000000000011"));

        for (const DiskQueue::Entry &entry : queue.front(100))
            queue.remove(entry.id);
        QVERIFY(queue.isEmpty());
        // Both lists are sorted so the comparison does not depend on directory listing order.
        QStringList left = dir.entryList(QDir::Files);
        left.sort();
        QStringList expected = foreign;
        expected.sort();
        QCOMPARE(left, expected);
    }

    // A queue found far over its capacity is trimmed with one warning, not one per entry dropped.
    void aTrimIsOneWarning()
    {
        QTemporaryDir folder;
        {
            // Written under a capacity of 40 so all 30 entries are kept; reopening with 10 finds
            // 20 too many.
            DiskQueue queue(folder.path(), 40);
            for (int i = 0; i < 30; ++i)
                queue.push(QByteArray::number(i));
        }
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("over capacity .* dropped the 20 oldest")));
        // From here on, any warning other than the one matched above fails the test.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        DiskQueue trimmed(folder.path(), 10);
        QCOMPARE(trimmed.size(), 10);
        // The oldest go first: payloads 0 to 19 are dropped, so the head is the 21st push, "20".
        QCOMPARE(trimmed.front(1).first().data, QByteArray("20"));
    }

    void aRejectedEntryIsKeptBesideTheQueue()
    {
        QTemporaryDir folder;
        DiskQueue queue(folder.path(), 10);
        const QString id = queue.push("unsendable");
        queue.push("fine");
        // The rejected entry leaves the queue, but its file stays under the id with a
        // .entry.rejected suffix.
        queue.reject(id);
        QCOMPARE(payloads(queue), QByteArrayList{"fine"});
        QFile rejected(QDir(folder.path()).filePath(id + QStringLiteral(".entry.rejected")));
        QVERIFY(rejected.open(QIODevice::ReadOnly));
        QCOMPARE(rejected.readAll(), QByteArray("unsendable"));
        // Set aside for a person to look at, never loaded again.
        QCOMPARE(payloads(DiskQueue(folder.path(), 10)), QByteArrayList{"fine"});
    }
};

QTEST_GUILESS_MAIN(DiskQueueTest)
#include "tst_diskqueue.moc"
