/*
 * A QNetworkReply that posts a multipart form (one file streamed from disk, then text fields) with
 * libcurl on a worker thread of its own. The constructor copies the URL, proxy, headers, timeout
 * and form into a shared Transfer and starts the thread. run() drives a libcurl multi handle,
 * measures inactivity for the transfer timeout and queues upload progress to the reply. When run()
 * ends it queues finish() with an Outcome, which sets status, error and body and emits the usual
 * reply signals. abort() and the destructor set stopRequested and wake the wait; a stopped worker
 * queues no outcome.
 */
#include "backend/client/CurlFormReply.h"

#include <QLoggingCategory>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

Q_LOGGING_CATEGORY(lcCurlFormReply, "brelta.backend.CurlFormReply")

namespace brelta::backend {

namespace {

using Clock = std::chrono::steady_clock;

// An answer to a form is a short text; a longer one ends the transfer instead of filling the memory.
constexpr qsizetype kMaxAnswerSize = 4 * 1024 * 1024;
// Qt Network's interval between two uploadProgress signals.
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

// curl_global_init must run before any handle is made and must not run twice at once; call_once
// covers replies built concurrently.
void initializeCurl()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The error Qt Network gives a reply with this status.
QNetworkReply::NetworkError errorForStatus(long status)
{
    // For example 404 gives ContentNotFoundError, 422 gives UnknownContentError, 502 gives
    // UnknownServerError and 302 gives NoError.
    switch (status) {
    case 400:
    case 418:
        return QNetworkReply::ProtocolInvalidOperationError;
    case 401:
        return QNetworkReply::AuthenticationRequiredError;
    case 403:
        return QNetworkReply::ContentAccessDenied;
    case 404:
        return QNetworkReply::ContentNotFoundError;
    case 405:
        return QNetworkReply::ContentOperationNotPermittedError;
    case 407:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409:
        return QNetworkReply::ContentConflictError;
    case 410:
        return QNetworkReply::ContentGoneError;
    case 500:
        return QNetworkReply::InternalServerError;
    case 501:
        return QNetworkReply::OperationNotImplementedError;
    case 503:
        return QNetworkReply::ServiceUnavailableError;
    default:
        // Status 0 (no answer) also lands here as NoError; that case gets its error from
        // errorForCurl instead.
        if (status < 400)
            return QNetworkReply::NoError;
        return status < 500 ? QNetworkReply::UnknownContentError : QNetworkReply::UnknownServerError;
    }
}

// The Qt Network error nearest to a libcurl failure.
QNetworkReply::NetworkError errorForCurl(CURLcode code)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return QNetworkReply::HostNotFoundError;
    case CURLE_COULDNT_CONNECT:
        return QNetworkReply::ConnectionRefusedError;
    case CURLE_OPERATION_TIMEDOUT:
        return QNetworkReply::TimeoutError;
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return QNetworkReply::RemoteHostClosedError;
    // The body would have to go out again, and it cannot: see the class comment.
    case CURLE_SEND_FAIL_REWIND:
        return QNetworkReply::ContentReSendError;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return QNetworkReply::SslHandshakeFailedError;
    case CURLE_WRITE_ERROR: // the answer was too long
        return QNetworkReply::UnknownContentError;
    default: // a file that could not be read to its end among them, as with Qt Network
        return QNetworkReply::UnknownNetworkError;
    }
}

// A header line libcurl can send as it is.
bool isSendable(const QByteArray &text)
{
    // A CR or LF would let one header value start another header line, and a zero byte would cut
    // the C string handed to curl_slist_append.
    return !text.contains('\r') && !text.contains('\n') && !text.contains('\0');
}

// libcurl's form of the proxy Qt Network would take for `url`: the network manager's own, else the
// application's (QNetworkProxy::setApplicationProxy or a factory), else the system's (http_proxy,
// https_proxy, no_proxy). Empty for none: libcurl must not pick one from the environment by rules of its own.
struct CurlProxy
{
    QByteArray url;
    QByteArray user;
    QByteArray password;
};

CurlProxy proxyFor(const QUrl &url, const QNetworkAccessManager *network)
{
    QList<QNetworkProxy> candidates;
    const QNetworkProxyQuery query(url);
    // A proxy set on the manager itself wins over the manager's factory, which in turn wins over
    // the application-wide lookup.
    if (network && network->proxy().type() != QNetworkProxy::DefaultProxy)
        candidates = {network->proxy()};
    else if (network && network->proxyFactory())
        candidates = network->proxyFactory()->queryProxy(query);
    else
        candidates = QNetworkProxyFactory::proxyForQuery(query);
    // Candidates are tried in order: NoProxy ends the search with "direct", and unusable types are
    // skipped.
    for (const QNetworkProxy &proxy : std::as_const(candidates)) {
        QByteArray scheme;
        switch (proxy.type()) {
        case QNetworkProxy::NoProxy:
            return {};
        case QNetworkProxy::HttpProxy:
            scheme = "http://";
            break;
        case QNetworkProxy::Socks5Proxy:
            // socks5h has the proxy resolve the host name, as Qt Network's SOCKS5 proxy does for
            // remote lookups.
            scheme = "socks5h://";
            break;
        default: // caching proxies do not carry a POST; the next candidate may
            continue;
        }
        // Passing the name through QUrl gives the host in its encoded form, so an international
        // name reaches libcurl as ASCII.
        QUrl address;
        address.setHost(proxy.hostName());
        return {scheme + address.host(QUrl::FullyEncoded).toUtf8() + ':' + QByteArray::number(proxy.port()),
                proxy.user().toUtf8(), proxy.password().toUtf8()};
    }
    // Every candidate was of a type libcurl cannot use here, so the request goes without a proxy.
    return {};
}

} // namespace

// What the worker thread hands back.
struct CurlFormReply::Outcome
{
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorText;
    long status = 0; // 0: no answer
    QByteArray body;
    // Taken from libcurl's count of uploaded bytes, form boundaries and text fields included.
    qint64 bodySize = 0; // the whole form's
};

// One transfer: set up on the Qt side before the worker starts, then the worker's alone, but for what the
// lock guards.
struct CurlFormReply::Transfer
{
    QByteArray url;
    CurlProxy proxy;
    std::vector<QByteArray> headers;
    FileForm form;
    qint64 fileSize = 0;
    std::chrono::milliseconds timeout{0};

    // The worker's, touched by libcurl's callbacks on it.
    Outcome outcome;
    // Set by the write callback, so run() can tell this write error apart from libcurl's other
    // failures.
    bool answerTooLong = false;
    // Any change in this sum counts as activity and restarts the transfer timeout.
    curl_off_t moved = 0; // bytes sent and received so far
    curl_off_t sent = 0;
    curl_off_t toSend = 0;

    // Written from the reply's thread and read by the worker without the lock.
    std::atomic<bool> stopRequested = false;
    std::mutex lock;
    CURLM *multi = nullptr; // under `lock`: present while the worker may wait in it

    // The flag is set before the lock is taken, and the worker clears `multi` under the same lock
    // before freeing it. A stop therefore either wakes a live poll or is seen by the loop's own
    // check after the next perform.
    void requestStop()
    {
        stopRequested = true;
        const std::lock_guard guard(lock);
        if (multi)
            curl_multi_wakeup(multi);
    }
};

CurlFormReply::CurlFormReply(const QNetworkRequest &request, FileForm form, QObject *parent)
    : QNetworkReply(parent)
    , m_transfer(std::make_shared<Transfer>())
{
    setRequest(request);
    setUrl(request.url());
    setOperation(QNetworkAccessManager::PostOperation);
    // Unbuffered: readData serves the stored answer directly. writeData refuses all writes.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);

    Transfer &transfer = *m_transfer;
    transfer.url = request.url().toEncoded();
    // When the parent is not a QNetworkAccessManager the cast yields null, and proxyFor falls back
    // to the application's proxy lookup.
    transfer.proxy = proxyFor(request.url(), qobject_cast<QNetworkAccessManager *>(parent));
    // In milliseconds; 0 turns the inactivity timeout off in run().
    transfer.timeout = std::chrono::milliseconds(request.transferTimeout());
    // Read before the form is moved from. libcurl is told this length for the file part.
    transfer.fileSize = form.file->size();
    transfer.form = std::move(form);
    bool userAgent = false;
    for (const QByteArray &name : request.rawHeaderList()) {
        // libcurl writes the form's own type (with its boundary) and length.
        if (name.compare("Content-Type", Qt::CaseInsensitive) == 0
            || name.compare("Content-Length", Qt::CaseInsensitive) == 0)
            continue;
        userAgent = userAgent || name.compare("User-Agent", Qt::CaseInsensitive) == 0;
        transfer.headers.push_back(name + ": " + request.rawHeader(name));
    }
    if (!userAgent)
        transfer.headers.push_back("User-Agent: Mozilla/5.0");
    // A body goes at once: no wait for a "100 Continue" that many servers never send.
    transfer.headers.push_back("Expect:");

    // The added User-Agent and "Expect:" lines are checked too.
    for (const QByteArray &header : transfer.headers) {
        if (!isSendable(header)) {
            // Refused before any connection; finished from the event loop, as any other failure.
            Outcome refused{QNetworkReply::ProtocolFailure,
                            QStringLiteral("a header of the request holds a line break or a zero byte")};
            // Queued so the caller can connect to the reply before its signals come. No worker is
            // started, so the destructor has nothing to join.
            QMetaObject::invokeMethod(
                this, [this, refused] { finish(refused); }, Qt::QueuedConnection);
            return;
        }
    }

    initializeCurl();
    // The thread holds its own reference to the Transfer. The reply pointer is used only through
    // queued calls, and the destructor joins before the reply goes away.
    m_worker = std::thread([transfer = m_transfer, this] { run(*transfer, this); });
}

CurlFormReply::~CurlFormReply()
{
    // The worker wakes, sees the stop and returns without queueing an outcome, so the join does
    // not wait for the network.
    m_transfer->requestStop();
    if (m_worker.joinable())
        m_worker.join();
}

void CurlFormReply::abort()
{
    if (isFinished())
        return;
    m_transfer->requestStop();
    // The reply finishes at once; the worker's own end posts nothing, and any later finish() is
    // ignored.
    finish({QNetworkReply::OperationCanceledError, QStringLiteral("Operation canceled")});
}

qint64 CurlFormReply::bytesAvailable() const
{
    // The unread rest of the stored answer, plus whatever the base class still holds.
    return m_body.size() - m_bodyRead + QNetworkReply::bytesAvailable();
}

qint64 CurlFormReply::readData(char *data, qint64 maxSize)
{
    // -1 marks the end only once the reply has finished; before that, 0 means nothing to read yet.
    if (m_bodyRead >= m_body.size())
        return isFinished() ? -1 : 0;
    const qsizetype count = std::min<qsizetype>(maxSize, m_body.size() - m_bodyRead);
    std::copy_n(m_body.constData() + m_bodyRead, count, data);
    m_bodyRead += count;
    return count;
}

qint64 CurlFormReply::writeData(const char *, qint64)
{
    return -1;
}

// Only the first outcome counts: a later call does nothing.
void CurlFormReply::finish(const Outcome &outcome)
{
    if (isFinished())
        return;
    if (outcome.status > 0)
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, int(outcome.status));
    m_body = outcome.body;
    if (outcome.error != QNetworkReply::NoError)
        setError(outcome.error, outcome.errorText);
    else
        emit uploadProgress(outcome.bodySize, outcome.bodySize);
    // Set before the signals so their slots see the reply finished, and readData returns -1 once
    // the answer has been read.
    setFinished(true);
    if (outcome.error != QNetworkReply::NoError)
        emit errorOccurred(outcome.error);
    if (!m_body.isEmpty())
        emit readyRead();
    emit readChannelFinished();
    emit finished();
}

void CurlFormReply::run(Transfer &transfer, CurlFormReply *reply)
{
    CURL *easy = curl_easy_init();
    curl_mime *mime = curl_mime_init(easy);
    curl_slist *headers = nullptr;
    for (const QByteArray &header : transfer.headers)
        headers = curl_slist_append(headers, header.constData());

    FileForm &form = transfer.form;
    // The file part comes first, then each text field in the form's order.
    curl_mimepart *part = curl_mime_addpart(mime);
    curl_mime_name(part, form.fileField.constData());
    curl_mime_filename(part, form.fileName.constData());
    curl_mime_type(part, form.fileContentType.constData());
    // No seek function: libcurl cannot start the file over.
    curl_mime_data_cb(
        part, transfer.fileSize,
        [](char *buffer, size_t size, size_t count, void *file) -> size_t {
            // A read error aborts the transfer; the failure surfaces through errorForCurl.
            const qint64 read = static_cast<QFile *>(file)->read(buffer, qint64(size * count));
            return read < 0 ? CURL_READFUNC_ABORT : size_t(read);
        },
        nullptr, nullptr, form.file.get());
    for (const auto &[name, value] : form.texts) {
        part = curl_mime_addpart(mime);
        curl_mime_name(part, name.constData());
        curl_mime_data(part, value.constData(), size_t(value.size()));
    }

    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(easy, CURLOPT_URL, transfer.url.constData());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // An empty string makes libcurl use no proxy at all, even if proxy variables are set in the
    // environment.
    curl_easy_setopt(easy, CURLOPT_PROXY, transfer.proxy.url.constData());
    if (!transfer.proxy.user.isEmpty()) {
        curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, transfer.proxy.user.constData());
        curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, transfer.proxy.password.constData());
    }
    // An empty string offers every encoding libcurl supports, and libcurl decodes the answer
    // before the write callback sees it.
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_MIMEPOST, mime);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
    // A host name still being looked up does not hold up the end of a transfer that was stopped.
    curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(
        easy, CURLOPT_WRITEFUNCTION, +[](char *data, size_t size, size_t count, void *arg) -> size_t {
            auto &transfer = *static_cast<Transfer *>(arg);
            const size_t length = size * count;
            // For example, with 4,190,000 bytes held, a 16,384-byte chunk would make 4,206,384,
            // which is more than 4,194,304. Returning 0 makes libcurl fail with CURLE_WRITE_ERROR.
            if (transfer.outcome.body.size() + qsizetype(length) > kMaxAnswerSize) {
                transfer.answerTooLong = true;
                return 0;
            }
            transfer.outcome.body.append(data, qsizetype(length));
            return length;
        });
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(
        easy, CURLOPT_XFERINFOFUNCTION,
        +[](void *arg, curl_off_t, curl_off_t received, curl_off_t toSend, curl_off_t sent) -> int {
            auto &transfer = *static_cast<Transfer *>(arg);
            transfer.moved = received + sent;
            transfer.sent = sent;
            transfer.toSend = toSend;
            // A nonzero return makes libcurl abort the transfer while it is inside a perform call.
            return transfer.stopRequested ? 1 : 0;
        });

    // The multi interface lets the worker wait in curl_multi_poll, where requestStop's
    // curl_multi_wakeup can reach it.
    CURLM *multi = curl_multi_init();
    curl_multi_add_handle(multi, easy);
    {
        const std::lock_guard guard(transfer.lock);
        transfer.multi = multi;
    }

    Outcome &outcome = transfer.outcome;
    bool stopped = false;
    bool timedOut = false;
    Clock::time_point lastActivity = Clock::now();
    Clock::time_point lastProgress = lastActivity;
    curl_off_t lastMoved = 0;
    curl_off_t lastSent = 0;
    for (;;) {
        int running = 0;
        const CURLMcode performed = curl_multi_perform(multi, &running);
        if (performed != CURLM_OK) {
            outcome.error = QNetworkReply::UnknownNetworkError;
            outcome.errorText = QString::fromUtf8(curl_multi_strerror(performed));
            break;
        }
        // Checked after every perform, so a stop that arrived during the wait ends the loop before
        // any more work.
        if (transfer.stopRequested) {
            stopped = true;
            break;
        }
        // The transfer is over. With no message or CURLE_OK, the HTTP status decides the outcome
        // further down.
        if (running == 0) {
            int left = 0;
            const CURLMsg *message = curl_multi_info_read(multi, &left);
            const CURLcode code = message ? message->data.result : CURLE_OK;
            if (code != CURLE_OK) {
                outcome.error = errorForCurl(code);
                outcome.errorText = QString::fromUtf8(errorBuffer[0] ? errorBuffer : curl_easy_strerror(code));
            }
            break;
        }

        const Clock::time_point now = Clock::now();
        // The timeout counts inactivity, not total time: each new byte moved or received restarts
        // it.
        if (transfer.moved != lastMoved) {
            lastMoved = transfer.moved;
            lastActivity = now;
        }
        // At most one progress signal per 100 ms, and only when more bytes have gone out.
        if (transfer.sent != lastSent && now - lastProgress >= kProgressInterval) {
            lastSent = transfer.sent;
            lastProgress = now;
            QMetaObject::invokeMethod(
                reply,
                [reply, sent = qint64(transfer.sent), total = qint64(transfer.toSend)] {
                    // A progress update still queued when the reply finishes is dropped.
                    if (!reply->isFinished())
                        emit reply->uploadProgress(sent, total);
                },
                Qt::QueuedConnection);
        }
        // With a 30 s timeout and 29.4 s gone since the last activity, left is 600 ms and the wait
        // is 601 ms. The extra millisecond lets the next check land at or past the deadline
        // instead of just before it.
        int waitMs = 1000;
        if (transfer.timeout.count() > 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(lastActivity + transfer.timeout - now);
            if (left.count() <= 0) {
                timedOut = true;
                break;
            }
            waitMs = int(std::min<qint64>(waitMs, left.count() + 1));
        }
        curl_multi_poll(multi, nullptr, 0, waitMs, nullptr);
    }

    {
        // Cleared before the handles are freed, so requestStop cannot wake a multi handle that no
        // longer exists.
        const std::lock_guard guard(transfer.lock);
        transfer.multi = nullptr;
    }
    long status = 0;
    // Read before cleanup; it stays 0 when no answer arrived.
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t bodySize = 0;
    curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &bodySize);
    curl_multi_remove_handle(multi, easy);
    curl_multi_cleanup(multi);
    curl_easy_cleanup(easy);
    curl_mime_free(mime);
    curl_slist_free_all(headers);

    if (stopped) // abort() or the reply's end: nobody waits for an outcome
        return;
    // Order of precedence: timeout, then an answer too long, then libcurl's error, then the HTTP
    // status.
    if (timedOut) {
        // How Qt Network ends a request whose transfer timeout expired.
        outcome = {QNetworkReply::OperationCanceledError, QStringLiteral("Operation canceled")};
    } else if (transfer.answerTooLong) {
        outcome = {QNetworkReply::UnknownContentError,
                   QStringLiteral("the answer is longer than %1 bytes").arg(kMaxAnswerSize)};
    } else if (outcome.error == QNetworkReply::NoError) {
        // Only a transfer that libcurl completed is judged by its status; for example, 409 gives
        // ContentConflictError and "the server answered with status 409".
        outcome.error = errorForStatus(status);
        if (outcome.error != QNetworkReply::NoError)
            outcome.errorText = QStringLiteral("the server answered with status %1").arg(status);
    }
    // Kept on failures too, so finish() can set the status attribute whenever an answer came.
    outcome.status = status;
    outcome.bodySize = qint64(bodySize);
    qCDebug(lcCurlFormReply) << "sent" << bodySize << "bytes, status" << status << outcome.errorText;
    // finish() runs on the reply's thread, with the outcome moved into the queued call.
    QMetaObject::invokeMethod(
        reply, [reply, outcome = std::move(outcome)] { reply->finish(outcome); }, Qt::QueuedConnection);
}

} // namespace brelta::backend
