/*
 * Checks a release feed over the network and says whether a release newer than this build exists.
 * check() turns down an empty feed URL as not configured, and turns down any URL that is neither
 * https nor plain http to the loopback host. It then fetches the feed with a transfer timeout and
 * a redirect policy that never moves to a less safe scheme, caps the body's size, and hands the
 * bytes to compare(). compare() parses this build's version and build number, reads the appcast,
 * and keeps the newest item that is newer than this build. The failures it finds are logged and
 * returned as a Failed result.
 */
#include "platform/update/UpdateChecker.h"

#include "platform/BuildInfo.h"
#include "platform/update/Appcast.h"
#include "platform/update/UpdateFeed.h"

#include <QCoroSignal>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <memory>

Q_LOGGING_CATEGORY(lcUpdateChecker, "brelta.platform.UpdateChecker")

namespace brelta::platform::update {

namespace {

// Deleter for the reply: deleteLater, so the reply is destroyed from the event loop and not in the
// middle of handling its own signal.
struct DeleteLater
{
    void operator()(QObject *object) const { object->deleteLater(); }
};

// Lets a local test server be used over plain http; any other http host is refused.
bool isLoopbackHttp(const QUrl &url)
{
    if (url.scheme() != QLatin1String("http"))
        return false;
    if (url.host() == QLatin1String("localhost"))
        return true;
    const QHostAddress address(url.host());
    return !address.isNull() && address.isLoopback();
}

UpdateCheckResult failed(const QString &error)
{
    qCWarning(lcUpdateChecker).noquote() << "update check failed:" << error;
    UpdateCheckResult result;
    result.status = UpdateCheckResult::Status::Failed;
    result.error = error;
    return result;
}

struct Release
{
    VersionNumber version;
    std::optional<VersionNumber> build;
    // Points into the AppcastReading's items, so it is valid only while compare() runs.
    const AppcastItem *item;
};

// Newer when the version is, or when the versions are equal and both builds are numbers and the build is.
bool isNewer(const Release &candidate, const VersionNumber &version, const std::optional<VersionNumber> &build)
{
    if (candidate.version != version)
        return candidate.version > version;
    // Example: this build is 1.2 build 100. A candidate 1.2 build 101 is newer, but a candidate
    // 1.2 with a non-numeric build is not, and neither is anything at 1.2 when this build's own
    // number does not parse.
    return candidate.build && build && *candidate.build > *build;
}

// A total order, so the newest release is the same whatever order the feed lists them in: by version, then
// by build, an item without a numeric build before every numbered build of its version.
bool isBefore(const Release &a, const Release &b)
{
    if (a.version != b.version)
        return a.version < b.version;
    // Example: a without a build and b with one gives true; two items that both lack a build give
    // false either way, so they count as equal.
    if (!a.build || !b.build)
        return !a.build && b.build;
    return *a.build < *b.build;
}

} // namespace

bool isOpenableWebPage(const QUrl &url)
{
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

QUrl UpdateChecker::compiledFeedUrl()
{
    return QUrl(QString::fromUtf8(kFeedUrl), QUrl::StrictMode);
}

QString UpdateChecker::defaultShortVersion()
{
    return QString::fromUtf8(buildinfo::kVersion);
}

QString UpdateChecker::defaultBuildNumber()
{
    return QString::fromUtf8(buildinfo::kBuildNumber);
}

UpdateChecker::UpdateChecker(QNetworkAccessManager *network, QUrl feedUrl, QString shortVersion, QString buildNumber,
                             std::chrono::milliseconds transferTimeout)
    : m_network(network)
    , m_feedUrl(std::move(feedUrl))
    , m_shortVersion(std::move(shortVersion))
    , m_buildNumber(std::move(buildNumber))
    , m_transferTimeout(transferTimeout)
{}

QCoro::Task<UpdateCheckResult> UpdateChecker::check()
{
    if (m_feedUrl.isEmpty()) {
        qCInfo(lcUpdateChecker) << "no update feed in this build";
        co_return UpdateCheckResult{UpdateCheckResult::Status::NotConfigured, {}, {}, {}};
    }
    if (!m_feedUrl.isValid() || (m_feedUrl.scheme() != QLatin1String("https") && !isLoopbackHttp(m_feedUrl)))
        co_return failed(QStringLiteral("the update feed is not an https URL: ") + m_feedUrl.toDisplayString());

    QNetworkRequest request(m_feedUrl);
    request.setTransferTimeout(int(m_transferTimeout.count()));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // The unique_ptr schedules the reply's deletion on every return path, early failures included.
    std::unique_ptr<QNetworkReply, DeleteLater> reply(m_network->get(request));
    // watched turns null if the reply is destroyed during the wait, and the reply is not read
    // after that.
    QPointer<QNetworkReply> watched(reply.get());
    co_await qCoro(reply.get(), &QNetworkReply::finished);
    if (!watched)
        co_return failed(QStringLiteral("the request was abandoned"));

    if (reply->error() != QNetworkReply::NoError)
        co_return failed(reply->errorString());
    // Checked after finished, when the whole body is buffered, so bytesAvailable is its full size.
    if (reply->bytesAvailable() > kMaxAppcastBytes)
        co_return failed(QStringLiteral("the appcast is larger than %1 bytes").arg(kMaxAppcastBytes));
    co_return compare(reply->readAll());
}

UpdateCheckResult UpdateChecker::compare(const QByteArray &feed) const
{
    // This build's version must parse, but its build number may not; see isNewer for what that
    // costs.
    const std::optional<VersionNumber> ownVersion = VersionNumber::parse(m_shortVersion);
    if (!ownVersion)
        return failed(QStringLiteral("this build's version \"%1\" is not a number").arg(m_shortVersion));
    const std::optional<VersionNumber> ownBuild = VersionNumber::parse(m_buildNumber);

    const AppcastReading reading = readAppcast(feed);
    if (!reading.error.isEmpty())
        return failed(reading.error);

    std::optional<Release> newest;
    for (const AppcastItem &item : reading.items) {
        const std::optional<VersionNumber> version = VersionNumber::parse(item.shortVersion);
        if (!version) {
            qCInfo(lcUpdateChecker).noquote()
                << "skipping an appcast item whose version is not a number:" << item.shortVersion.left(40);
            continue;
        }
        Release release{*version, VersionNumber::parse(item.buildVersion), &item};
        // Under isBefore the replacement is strict, so between two equal releases the one listed
        // first stays.
        if (isNewer(release, *ownVersion, ownBuild) && (!newest || isBefore(*newest, release)))
            newest = release;
    }

    if (!newest)
        return UpdateCheckResult{UpdateCheckResult::Status::UpToDate, {}, {}, {}};

    UpdateCheckResult result{UpdateCheckResult::Status::NewerAvailable, {}, {}, {}};
    result.latestVersion = versionText(newest->item->shortVersion, newest->item->buildVersion);
    // A newer release with an unusable page is still reported, only without a page to open.
    if (isOpenableWebPage(newest->item->page))
        result.page = newest->item->page;
    else
        qCWarning(lcUpdateChecker).noquote() << "the newest release's page is not an https URL; it is not offered";
    return result;
}

} // namespace brelta::platform::update
