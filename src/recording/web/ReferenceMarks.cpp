/*
 * Writes and reads a text file of marks on the reference's timeline, one line each, either "<at>
 * break" or "<at> gap <samples>". The writer truncates the file when it opens it and, after the
 * first failed write, logs once and writes nothing more. read() parses such a file back, skipping
 * lines that do not parse or that go back in time.
 */
#include "recording/web/ReferenceMarks.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcReferenceMarks, "brelta.recording.ReferenceMarks")

namespace brelta::recording {

namespace {

// Far beyond any real file (a mark per capture restart); a bigger one is not ours.
constexpr qint64 kMaxFileBytes = 1 << 20;

} // namespace

ReferenceMarks::ReferenceMarks(const QString &path) : m_file(path)
{
    // Truncate starts the file empty; Unbuffered makes each line go to the file as it is added
    // rather than at close.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        qCWarning(lcReferenceMarks).noquote() << "cannot create" << path << "-" << m_file.errorString();
        m_failed = true;
    }
}

void ReferenceMarks::addBreak(std::int64_t at)
{
    // A break at sample 4800 is written "4800 break".
    append(QByteArray::number(qint64(at)) + " break\n");
}

void ReferenceMarks::addGap(std::int64_t at, std::int64_t samples)
{
    // A gap of 2400 samples at 96000 is written "96000 gap 2400".
    append(QByteArray::number(qint64(at)) + " gap " + QByteArray::number(qint64(samples)) + '\n');
}

void ReferenceMarks::close()
{
    m_file.close();
}

void ReferenceMarks::append(const QByteArray &line)
{
    if (m_failed)
        return;
    // A short write counts as failure; m_failed then silences every later append, so only one
    // warning is logged.
    if (m_file.write(line) != line.size()) {
        qCWarning(lcReferenceMarks).noquote() << "cannot write to" << m_file.fileName() << "-" << m_file.errorString();
        m_failed = true;
    }
}

std::vector<ReferenceMarks::Mark> ReferenceMarks::read(const QString &path)
{
    std::vector<Mark> marks;
    QFile file(path);
    // A missing file means no marks, without a warning; one over 1 MiB is refused whole.
    if (!file.exists())
        return marks;
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxFileBytes) {
        qCWarning(lcReferenceMarks).noquote() << "cannot read" << path << "- its marks are ignored";
        return marks;
    }
    std::int64_t last = 0;
    // The last line's '\n' leaves an empty piece at the end, skipped below.
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.isEmpty())
            continue;
        const QList<QByteArray> fields = line.split(' ');
        bool atRead = false;
        // True to start with, since a break carries no count.
        bool samplesRead = true;
        Mark mark;
        mark.at = fields.value(0).toLongLong(&atRead);
        if (fields.size() == 2 && fields[1] == "break") {
            mark.kind = Mark::Kind::Break;
        } else if (fields.size() == 3 && fields[1] == "gap") {
            mark.kind = Mark::Kind::Gap;
            mark.samples = fields[2].toLongLong(&samplesRead);
            // A gap of zero or fewer samples is refused.
            samplesRead = samplesRead && mark.samples > 0;
        } else {
            samplesRead = false;
        }
        // Marks come in order; one out of it was not written by us.
        if (!atRead || !samplesRead || mark.at < last) {
            qCWarning(lcReferenceMarks).noquote() << "skipping a mark that does not read in" << path << "-"
                                                  << QString::fromLatin1(line.left(80).toPercentEncoding(" "));
            continue;
        }
        // Equal positions pass, e.g. a break and a gap at the same sample.
        last = mark.at;
        marks.push_back(mark);
    }
    return marks;
}

} // namespace brelta::recording
