#pragma once

#include <QString>
#include <QStringList>

namespace brelta::platform {

// Recordings, their queue, the settings and the logs are the user's alone: no other account on the machine
// may read them.
class PrivateFiles
{
public:
    // Makes the application's folders (creating those that are missing) reachable by the user only, 0700,
    // so whatever is made in them from now on is the user's alone, whatever its own mode. The process's
    // file-creation mask stays the user's: the programs it starts (the browser, the sound settings) inherit
    // it, and what they save must not become private. Returns false when a folder could not be made
    // private (logged). What earlier versions left readable in them is out of reach too: nobody else can
    // enter the folders. Call once the application's name is set, before anything writes into them.
    static bool restrictNewFiles();

    // The application's own folders: its data (recordings, telemetry), its settings and its state (logs).
    // Call after the application's name is set.
    static QStringList applicationFolders();
};

} // namespace brelta::platform
