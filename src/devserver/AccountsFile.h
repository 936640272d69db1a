#pragma once

#include "devserver/Accounts.h"
#include "devserver/StateFile.h"

#include <QString>

namespace brelta::devserver {

// The local backend's accounts on disk: one StateFile.
class AccountsFile
{
public:
    explicit AccountsFile(QString path) : m_file(std::move(path)) {}

    struct Read
    {
        AccountsState state; // empty when the file is missing or damaged
        QString problem;     // empty when the file was missing or read in full
        // False when a damaged file could not be set aside: writing would then destroy it.
        bool writable = true;
    };

    Read read() const;
    // Empty when written; else why not. The file keeps its earlier content on failure.
    QString write(const AccountsState &state) const;

    QString path() const { return m_file.path(); }

private:
    StateFile m_file;
};

} // namespace brelta::devserver
