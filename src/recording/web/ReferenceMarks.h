#pragma once

#include <QFile>
#include <QString>

#include <cstdint>
#include <vector>

namespace brelta::recording {

// What a web-view recording's reference WAV file cannot say by itself, kept beside it so that a recording
// completed after a crash is cancelled as it was live: where the two captures may have slipped (a break),
// and which stretches of silence stand for audio a restarting capture never delivered (a gap), where the
// microphone is blanked rather than taken as heard with nothing playing.
//
// One line per mark, in the order they came: "<reference sample> break" or "<reference sample> gap <samples>".
class ReferenceMarks
{
public:
    struct Mark
    {
        enum class Kind { Break, Gap };
        std::int64_t at = 0; // reference samples written before it
        Kind kind = Kind::Break;
        std::int64_t samples = 0; // of a gap
    };

    // Creates (or empties) the file. A mark that cannot be written is logged, not fatal: the recording is
    // whole without it, only a recovery would then take that gap for quiet.
    explicit ReferenceMarks(const QString &path);

    void addBreak(std::int64_t at);
    void addGap(std::int64_t at, std::int64_t samples);
    void close();

    // The marks of a file, in order. A line that does not read (the file was cut by the crash, or damaged) is
    // logged and skipped; a missing file holds none.
    static std::vector<Mark> read(const QString &path);

private:
    void append(const QByteArray &line);

    QFile m_file;
    bool m_failed = false;
};

} // namespace brelta::recording
