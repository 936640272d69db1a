/*
 * Tests releaseCleanFilePages, which takes an address inside a file mapping and drops that
 * mapping's resident pages only when they still match the file. It reports the bytes and mappings
 * it released. The test maps a one-mebibyte temporary file privately and reads every page so all
 * are resident. It then reads that mapping's Rss from /proc/self/smaps before and after the call.
 * Data rows vary whether a page was written and whether the mapping stays writable; only the
 * untouched read-only mapping may be released. In every row the contents must read back unchanged.
 */
#include "platform/ResidentPages.h"

#include <QFile>
#include <QTemporaryFile>
#include <QTest>

#include <sys/mman.h>
#include <unistd.h>

using brelta::platform::releaseCleanFilePages;

namespace {

// Gives 1024 kB of Rss when the whole mapping is resident.
constexpr qsizetype kFileBytes = 1024 * 1024;

// What /proc/self/smaps says of the mapping that starts at `start`: one of its "<field>:  <n> kB" lines.
qint64 mappingFieldKb(const void *start, const QByteArray &field)
{
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    // A mapping's line begins with its start address in lowercase hex, with no 0x and no leading
    // zeros, then a dash; QByteArray::number with base 16 produces that form.
    const QByteArray header = QByteArray::number(reinterpret_cast<quintptr>(start), 16) + '-';
    bool inMapping = false;
    for (const QByteArray &line : smaps.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // Only field lines end their first word with a colon. Any other line opens a new mapping,
        // so inMapping stays true only for the fields of the mapping whose header matched.
        if (!fields[0].endsWith(':'))
            inMapping = line.startsWith(header); // "<start>-<end> <permissions> …" opens a mapping
        else if (inMapping && fields[0] == field + ':')
            return fields.value(1).toLongLong();
    }
    // Returns -1 when smaps cannot be read, the mapping is not found, or the field is missing.
    return -1;
}

} // namespace

class ResidentPagesTest : public QObject
{
    Q_OBJECT

private slots:
    void releasesOnlyWhatTheFileHolds_data()
    {
        QTest::addColumn<bool>("written");
        QTest::addColumn<bool>("writableAfter");
        QTest::addColumn<bool>("released");

        QTest::newRow("read-only, never written") << false << false << true;
        // Relocated data: written once, then made read-only. Dropping it would bring the file's bytes back.
        QTest::newRow("written, then read-only") << true << false << false;
        // The mapping is left writable with nothing written, and it must still be kept.
        QTest::newRow("writable") << false << true << false;
    }

    void releasesOnlyWhatTheFileHolds()
    {
        QFETCH(bool, written);
        QFETCH(bool, writableAfter);
        QFETCH(bool, released);

        QTemporaryFile file;
        QVERIFY(file.open());
        // Varied bytes, not zeros, so pages read back after a release show that they came from the
        // file.
        QByteArray content(kFileBytes, '\0');
        for (qsizetype i = 0; i < content.size(); ++i)
            content[i] = char(i * 7 % 251);
        QCOMPARE(file.write(content), kFileBytes);
        QVERIFY(file.flush());

        // A private writable mapping: writing to a page copies it away from the file, so the file
        // can no longer restore it.
        auto *pages =
            static_cast<char *>(::mmap(nullptr, kFileBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE, file.handle(), 0));
        QVERIFY(pages != MAP_FAILED);
        QByteArray expected = content;
        if (written) {
            std::fill(pages, pages + 100, 'x');
            std::fill(expected.begin(), expected.begin() + 100, 'x');
        }
        if (!writableAfter)
            QCOMPARE(::mprotect(pages, kFileBytes, PROT_READ), 0);
        // Reading every byte faults in every page, so Rss must equal the whole file.
        QCOMPARE(QByteArray(pages, kFileBytes), expected); // every page resident
        const qint64 residentBefore = mappingFieldKb(pages, "Rss");
        QCOMPARE(residentBefore, kFileBytes / 1024);

        // Passing an address one page into the mapping shows that any address inside it finds the
        // whole mapping.
        const auto outcome = releaseCleanFilePages(pages + 4096);

        // A release covers all of it: bytes equal the earlier Rss, 1024 kB × 1024 = 1048576.
        QCOMPARE(outcome.bytes, released ? residentBefore * 1024 : 0);
        QCOMPARE(outcome.mappings, released ? 1 : 0);
        QCOMPARE(mappingFieldKb(pages, "Rss"), released ? 0 : residentBefore);
        // The contents are the same either way, because dropped clean pages are read back from the
        // file.
        QCOMPARE(QByteArray(pages, kFileBytes), expected);
        QCOMPARE(::munmap(pages, kFileBytes), 0);
    }

    void anAddressWithoutAFileReleasesNothing()
    {
        const int onTheStack = 0;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("no file is mapped at")));
        // A stack address has no file behind it, so the call warns and releases nothing.
        const auto outcome = releaseCleanFilePages(&onTheStack);
        QCOMPARE(outcome.bytes, 0);
        QCOMPARE(outcome.mappings, 0);
    }
};

QTEST_GUILESS_MAIN(ResidentPagesTest)
#include "tst_residentpages.moc"
