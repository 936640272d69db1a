#include "recording/recorders/RecorderErrors.h"

#include <QStringList>

#include <cerrno>
#include <cstring>

namespace brelta::recording {

QString describeFailure(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AudioRecorderError &own) {
        return own.description();
    } catch (const std::exception &other) {
        return QString::fromUtf8(other.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

bool isLackOfSpace(const QString &failure)
{
    // The writers pass the system's sentence on (strerror, FFmpeg's av_strerror, QFile's errorString, which
    // has its own English text for ENOSPC); a failure from the web recorder's process arrives as text alone.
    static const QStringList sentences = [] {
        QStringList texts{QStringLiteral("No space left on device"), QStringLiteral("Disk quota exceeded"),
                          QStringLiteral("File too large")};
        for (const int code : {ENOSPC, EDQUOT, EFBIG}) {
            const QString text = QString::fromLocal8Bit(std::strerror(code));
            if (!texts.contains(text))
                texts << text;
        }
        return texts;
    }();
    for (const QString &sentence : sentences) {
        if (failure.contains(sentence, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

bool isLackOfSpace(const std::exception_ptr &error)
{
    return error && isLackOfSpace(describeFailure(error));
}

} // namespace brelta::recording
