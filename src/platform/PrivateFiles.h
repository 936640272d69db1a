#pragma once

#include <QString>
#include <QStringList>

namespace brelta::platform {

// Recordings, their queue, the settings and the logs are the user's alone: no other account on the machine
// may read them.
class PrivateFiles
{
public:
    // Sets the process's file-creation mask so that everything it makes from now on (and what the programs
    // it starts make) is readable by the user only: files 0600, folders 0700. Call first thing in main().
    static void restrictNewFiles();

    // Takes the group's and others' rights away from each folder and from everything under it, as earlier
    // versions left them. Links are neither followed nor changed. Returns how many entries were changed;
    // an entry that cannot be changed is logged and the others go on.
    static int restrictExisting(const QStringList &folders);

    // The application's own folders: its data (recordings, telemetry), its settings and its state (logs).
    // Call after the application's name is set.
    static QStringList applicationFolders();
};

} // namespace brelta::platform
