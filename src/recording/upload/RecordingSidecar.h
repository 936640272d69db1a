#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace brelta::recording {

// Who made a recording and when it started, kept in a small file beside the recording from its start until
// the upload queue holds it (or the recording is deleted). A recording that a crash cut short has no queue
// item; launch recovery reads this to send it under its owner, with its true start, whoever is signed in
// then. The recording itself stays a plain audio file.
//
// The file is untrusted input like any stored value: reading checks every field and says why it refuses.
struct RecordingSidecar
{
    // The user signed in when the recording started; empty when nobody was.
    QString owner;
    QDateTime startTime;

    // "<name>.owner.json" beside "<name>.m4a".
    static QString pathFor(const QString &recordingPath);
    // Whether `fileName` is a sidecar's, and the recording name it belongs to ("<name>.m4a").
    static std::optional<QString> recordingNameOf(const QString &fileName);

    // Writes it atomically. False, with `error` set, when it cannot.
    static bool write(const QString &recordingPath, const RecordingSidecar &sidecar, QString *error);
    // Nothing, with `error` empty, when there is no sidecar; nothing with `error` set when it does not read.
    static std::optional<RecordingSidecar> read(const QString &recordingPath, QString *error);
    static void remove(const QString &recordingPath);
};

} // namespace brelta::recording
