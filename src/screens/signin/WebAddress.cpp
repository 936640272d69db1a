#include "screens/WebAddress.h"

#include "backend/Hosts.h"

namespace brelta::screens::web {

QUrl compiledInBase()
{
    // Sign-in, sign-up, password reset and the privacy policy all live on the web application.
    if (!*backend::hosts::kWebApplication)
        return {};
    return QUrl(QString::fromLatin1(backend::hosts::kScheme) + QStringLiteral("://")
                + QString::fromLatin1(backend::hosts::kWebApplication));
}

QUrl pageAt(const QUrl &base, const QString &path)
{
    const QString scheme = base.scheme();
    if (!base.isValid() || base.host().isEmpty()
        || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        return {};
    QUrl page = base;
    page.setPath(path);
    page.setQuery(QString());
    page.setFragment(QString());
    return page;
}

} // namespace brelta::screens::web
