/*
 * Parses the process's smaps into a list of mappings, each with its permissions, device, inode,
 * resident and anonymous sizes and lock flag. It then finds the mapping that holds the given
 * address. Every mapping of that same file that is read-only, private, unlocked and free of
 * anonymous pages gets MADV_DONTNEED. The pages resident in those mappings beforehand are totalled
 * as the result.
 */
#include "platform/ResidentPages.h"

#include <QFile>
#include <QList>
#include <QLoggingCategory>

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

Q_LOGGING_CATEGORY(lcResidentPages, "brelta.platform.ResidentPages")

namespace brelta::platform {

namespace {

// One mapping of /proc/self/smaps, with the fields that say whether its pages may be dropped.
struct Mapping
{
    quintptr start = 0;
    quintptr end = 0;
    QByteArray permissions;
    QByteArray device;
    QByteArray inode;
    qint64 residentKb = 0;
    qint64 anonymousKb = 0;
    bool locked = false;

    bool holdsOnlyFilePages() const
    {
        // In "r-xp", the second character rules out writable mappings and the fourth requires a
        // private one. Inode "0" marks memory backed by no file. Anonymous pages are copy-on-write
        // copies that dropping would discard, and locked mappings are excluded too.
        return permissions.size() == 4 && permissions[1] != 'w' && permissions[3] == 'p' && inode != "0"
               && anonymousKb == 0 && !locked;
    }
};

// "7f00-7f10 r-xp 00000000 fe:01 1234  /usr/lib/…" starts a mapping; "Rss:  12 kB" lines describe it.
QList<Mapping> readMappings()
{
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qCWarning(lcResidentPages) << "cannot read the process's mappings:" << smaps.errorString();
        return {};
    }
    QList<Mapping> mappings;
    // Read whole: the file is built as it is read, and a line split across two reads would be misread.
    const QList<QByteArray> lines = smaps.readAll().split('\n');
    for (const QByteArray &line : lines) {
        // simplified() collapses runs of blanks, so the fields split on single spaces.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 2)
            continue;
        const qsizetype dash = fields[0].indexOf('-');
        // A header's first field holds an address range with a dash past its start, and the line
        // has at least five fields. Attribute lines such as "Rss:" end their first field with a
        // colon.
        if (dash > 0 && fields.size() >= 5 && !fields[0].endsWith(':')) {
            bool startOk = false;
            bool endOk = false;
            Mapping mapping;
            mapping.start = fields[0].left(dash).toULongLong(&startOk, 16);
            mapping.end = fields[0].mid(dash + 1).toULongLong(&endOk, 16);
            if (!startOk || !endOk)
                continue;
            mapping.permissions = fields[1];
            mapping.device = fields[3];
            mapping.inode = fields[4];
            mappings.append(mapping);
        } else if (!mappings.isEmpty()) {
            Mapping &mapping = mappings.last();
            // Attribute lines belong to the most recent header. Their size is the second field, in
            // kB.
            if (fields[0] == "Rss:")
                mapping.residentKb = fields[1].toLongLong();
            else if (fields[0] == "Anonymous:")
                mapping.anonymousKb = fields[1].toLongLong();
            else if (fields[0] == "VmFlags:")
                mapping.locked = fields.contains("lo");
        }
    }
    return mappings;
}

} // namespace

ReleasedPages releaseCleanFilePages(const void *addressInFile)
{
    const auto address = reinterpret_cast<quintptr>(addressInFile);
    const QList<Mapping> mappings = readMappings();
    const auto holder = std::find_if(mappings.begin(), mappings.end(), [&](const Mapping &mapping) {
        return mapping.start <= address && address < mapping.end;
    });
    ReleasedPages released;
    // An address outside every mapping, or in an anonymous one, has no file to release.
    if (holder == mappings.end() || holder->inode == "0") {
        qCWarning(lcResidentPages) << "no file is mapped at" << addressInFile;
        return released;
    }
    for (const Mapping &mapping : mappings) {
        // The same device and inode select every mapping of the holder's file, its other segments
        // included. Mappings with nothing resident are skipped, so they are not counted.
        if (mapping.device != holder->device || mapping.inode != holder->inode || !mapping.holdsOnlyFilePages()
            || mapping.residentKb == 0)
            continue;
        // On a private mapping nothing wrote to, the pages dropped are read back from the file when used.
        if (::madvise(reinterpret_cast<void *>(mapping.start), mapping.end - mapping.start, MADV_DONTNEED) != 0) {
            qCWarning(lcResidentPages) << "cannot release a mapping's pages:" << std::strerror(errno);
            continue;
        }
        // The size comes from smaps read before the call, converted from kB: 12 kB counts as 12288
        // bytes.
        released.bytes += mapping.residentKb * 1024;
        ++released.mappings;
    }
    return released;
}

} // namespace brelta::platform
