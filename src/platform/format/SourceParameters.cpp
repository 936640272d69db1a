/*
 * Holds source parameters to shared limits. A name must match a fixed character pattern, and
 * values lose their control characters. limitSourceParameters combines both checks with the length
 * and count limits and reports one line for each change.
 */
#include "platform/format/SourceParameters.h"

#include <QRegularExpression>

namespace brelta::platform::format {

bool isAllowedSourceParameterName(const QString &name)
{
    // \A and \z: "$" would also match before a final line feed.
    static const QRegularExpression pattern(
        QStringLiteral("\\A[A-Za-z0-9_.-]{1,%1}\\z").arg(SourceParameterLimits::kMaxNameLength));
    return pattern.match(name).hasMatch();
}

bool isControlCharacter(QChar c)
{
    switch (c.category()) {
    case QChar::Other_Control:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

// Only ever sets *dropped to true, so the caller must start it at false and must not pass null.
QString withoutControlCharacters(const QString &text, bool *dropped)
{
    QString kept;
    kept.reserve(text.size());
    for (const QChar c : text) {
        if (isControlCharacter(c))
            *dropped = true;
        else
            kept.append(c);
    }
    return kept;
}

QStringList limitSourceParameters(QMap<QString, QString> &parameters)
{
    QStringList changes;
    QMap<QString, QString> kept;
    // QMap walks its keys in sorted order, so when more than kMaxItems items are allowed, the ones
    // kept are the first by name; only kept items count towards that limit.
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it) {
        const QString &name = it.key();
        bool hadControls = false;
        const QString value = withoutControlCharacters(it.value(), &hadControls);
        if (!isAllowedSourceParameterName(name)) {
            changes << QStringLiteral("an item with a name that is empty, too long or not plain (%1 characters)")
                           .arg(name.size());
        } else if (value.size() > SourceParameterLimits::kMaxValueLength) {
            changes << QStringLiteral("\"%1\": a value of %2 characters").arg(name).arg(value.size());
        } else if (kept.size() >= SourceParameterLimits::kMaxItems) {
            changes << QStringLiteral("\"%1\": beyond %2 items").arg(name).arg(SourceParameterLimits::kMaxItems);
        } else {
            if (hadControls)
                changes << QStringLiteral("\"%1\": control characters of its value").arg(name);
            kept.insert(name, value);
        }
    }
    // The map is replaced only when something changed, so an untouched map stays as it was.
    if (!changes.isEmpty())
        parameters = std::move(kept);
    return changes;
}

} // namespace brelta::platform::format
