/*
 * Registers three GET routes that answer with small fixed HTML pages built by page. Only the
 * sessions page reads the request, and the privacy text is picked once from keepsDataFolder when
 * the routes are installed.
 */
#include "devserver/WebPages.h"

#include <QUrlQuery>

namespace brelta::devserver {

namespace {

QHttpServerResponse page(const QByteArray &title, const QByteArray &text)
{
    // Title and text are pasted into the markup unchanged, so callers pass text that is already
    // HTML: entities like &rsquo; render, and any outside text must be escaped first.
    return QHttpServerResponse(QByteArrayLiteral("text/html; charset=utf-8"), "<!doctype html><title>" + title
                                                                                  + "</title><h1>" + title + "</h1><p>"
                                                                                  + text + "</p>\n");
}

} // namespace

void installWebPages(RouteTable &routes, bool keepsDataFolder)
{
    using Method = QHttpServerRequest::Method;
    // "See more" on a meeting report and in the main popover; the account named in the query is a
    // stranger's text, shown escaped.
    routes.add(QStringLiteral("/coach/sessions"), Method::Get, [](const QHttpServerRequest &request) {
        const QString account = request.query().queryItemValue(QStringLiteral("account"), QUrl::FullyDecoded);
        // Example: ?account=A%26B decodes to "A&B" and becomes "A&amp;B&rsquo;s sessions"; no
        // account gives "Your sessions".
        const QByteArray whose =
            account.isEmpty() ? QByteArray("Your") : account.toHtmlEscaped().toUtf8() + QByteArray("&rsquo;s");
        return page(whose + " sessions",
                    "The local backend keeps the recordings it receives in its upload folder and writes no "
                    "coaching reports: each upload brings one sample report to the program.");
    });
    routes.add(QStringLiteral("/coach/auth/forgot-password"), Method::Get, [](const QHttpServerRequest &) {
        return page("Reset your password", "The local backend sends no e-mail: sign in with the seeded password.");
    });
    const QByteArray privacy =
        keepsDataFolder
            ? "The local backend keeps what it is told (accounts, preferences, messages and calendar grants) in "
              "its data folder and the recordings in its upload folder, on this computer, until they are "
              "deleted. It sends none of it anywhere."
            : "The local backend keeps everything in memory and forgets it when it stops.";
    routes.add(QStringLiteral("/privacy"), Method::Get,
               [privacy](const QHttpServerRequest &) { return page("Privacy policy", privacy); });
}

} // namespace brelta::devserver
