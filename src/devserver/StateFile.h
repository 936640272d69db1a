#pragma once

#include "devserver/Http.h"

#include <QHash>
#include <QString>

#include <functional>
#include <optional>

namespace brelta::devserver {

// One JSON file of the local backend's data folder, replaced atomically on each write and readable by
// this user only (it holds passwords and tokens). A file that cannot be read is renamed aside (to
// "<name>.damaged-<time>") so that nothing in it is lost, and the reader is told what was wrong.
class StateFile
{
public:
    explicit StateFile(QString path) : m_path(std::move(path)) {}

    struct Read
    {
        bool loaded = false; // false when the file was missing or damaged
        QString problem;     // empty when the file was missing or read in full
        // False when a damaged file could not be set aside: writing would then destroy it.
        bool writable = true;
    };

    // Hands the file's JSON to `load`, which throws std::runtime_error saying what is wrong with content
    // it cannot take (and then takes none of it).
    Read read(const std::function<void(const Json &)> &load) const;
    // Empty when written; else why not. The file keeps its earlier content on failure.
    QString write(const Json &state) const;

    QString path() const { return m_path; }

private:
    QString m_path;
};

// A part of the local backend whose state outlives a restart when the server has a data folder.
class Persistent
{
public:
    virtual ~Persistent() = default;

    virtual Json saveState() const = 0;
    // Throws std::runtime_error saying what is wrong when `state` cannot be taken; nothing is taken then.
    virtual void loadState(const Json &state) = 0;

    // Told after every change that a restart must not lose.
    void setChangedHandler(std::function<void()> handler) { m_changed = std::move(handler); }

protected:
    void changed() const
    {
        if (m_changed)
            m_changed();
    }

private:
    std::function<void()> m_changed;
};

// Throws unless `root` is an object of format `version` (its "version" member).
void checkStoredVersion(const Json &root, int version);
// Reads a member of a stored object, or says which one is missing: for loadState().
const Json &storedMember(const Json &object, const char *key, Json::value_t type, const QString &where);
QString storedText(const Json &object, const char *key, const QString &where);
// A stored object of texts to texts (tokens naming their owner, say), and its JSON.
QHash<QString, QString> storedTextMap(const Json &object, const char *key);
Json textMapJson(const QHash<QString, QString> &map);

} // namespace brelta::devserver
