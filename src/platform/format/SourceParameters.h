#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

namespace brelta::platform::format {

// The source parameters a link hands to a recording travel with it into the stored queue and the upload's
// form, so both the link reader and the queue hold them to the same limits: the backend refuses a form
// beyond them, and a stored item beyond them would be refused at every pass.
struct SourceParameterLimits
{
    static constexpr int kMaxItems = 20;
    static constexpr int kMaxNameLength = 64;
    static constexpr int kMaxValueLength = 1024;
};

// 1 to kMaxNameLength characters of [A-Za-z0-9_.-], and nothing after them (not even a line feed).
bool isAllowedSourceParameterName(const QString &name);

// Whether `c` is a control character or a line or paragraph separator (C0, DEL, C1, U+2028, U+2029): none
// has a place in a parameter, and each would reach logs, stored settings and the backend as it is.
bool isControlCharacter(QChar c);
// `text` without its control characters; `dropped` says whether there were any.
QString withoutControlCharacters(const QString &text, bool *dropped);

// Holds stored parameters to the limits: control characters leave the values, and an item with a name
// that is not allowed, or a value that is too long, or beyond the first kMaxItems, leaves the map. Says
// why for each change, for the log and the error report; empty when nothing changed.
QStringList limitSourceParameters(QMap<QString, QString> &parameters);

} // namespace brelta::platform::format
