/*
 * Turns failed backend requests into the errors callers see. apiClientErrorName gives each
 * ApiClientError a fixed text that becomes the ApiClientException's message. HttpFailure records a
 * failed request's URL, transport error, status, body and cause, with a message that leaves out
 * the URL's query and user info. mapFailure rethrows a captured failure and maps connection
 * errors, a sign-up conflict and a refused password sign-in to ApiClientException; every other
 * failure passes through unchanged.
 */
#include "backend/client/ApiErrors.h"

#include "backend/client/BackendHosts.h"

namespace brelta::backend {

const char *apiClientErrorName(ApiClientError error)
{
    switch (error) {
    case ApiClientError::BadConnection:
        return "badConnection";
    case ApiClientError::SignUpEmailExists:
        return "signUpEmailExists";
    case ApiClientError::SignInWrongCredentials:
        return "signInWrongCredentials";
    case ApiClientError::SomethingWentWrong:
        return "somethingWentWrong";
    }
    // Reached only for a value outside the enumerators, such as an integer cast to ApiClientError.
    return "unknown";
}

ApiClientException::ApiClientException(ApiClientError error)
    : std::runtime_error(apiClientErrorName(error))
    , m_error(error)
{}

namespace {

// With a status the message reads "<url> answered with status 404"; without one it reads "<url>
// failed: <transport text>".
std::string describeFailure(const QUrl &url, const QString &transportErrorText, std::optional<int> status)
{
    // The URL without its query: a query could carry something personal.
    const QString where = url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo);
    if (status)
        return QStringLiteral("%1 answered with status %2").arg(where).arg(*status).toStdString();
    return QStringLiteral("%1 failed: %2").arg(where, transportErrorText).toStdString();
}

} // namespace

HttpFailure::HttpFailure(QUrl url, QNetworkReply::NetworkError transportError, const QString &transportErrorText,
                         std::optional<int> status, QByteArray body, std::exception_ptr cause)
    : std::runtime_error(describeFailure(url, transportErrorText, status))
    , m_url(std::move(url))
    , m_transportError(transportError)
    , m_status(status)
    , m_body(std::move(body))
    , m_cause(std::move(cause))
{}

// The original is left as it was; only the copy carries the new cause.
HttpFailure HttpFailure::withCause(std::exception_ptr cause) const
{
    HttpFailure copy(*this);
    copy.m_cause = std::move(cause);
    return copy;
}

// True for transport errors where no usable answer came back; mapFailure turns each of these into
// BadConnection.
bool isConnectionError(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError: // how a transfer timeout ends a request
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    // An upload's body would have had to go out again on another connection, and it never starts over
    // (CurlFormReply).
    case QNetworkReply::ContentReSendError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return true;
    default:
        return false;
    }
}

std::exception_ptr mapFailure(std::exception_ptr failure, const std::optional<QUrl> &sentUrl,
                              const BackendEndpoints &endpoints)
{
    try {
        std::rethrow_exception(failure);
    } catch (const HttpFailure &http) {
        // Checked before the mapping URL, so a bad connection becomes BadConnection even when no
        // URL is given for mapping.
        if (isConnectionError(http.transportError()))
            return std::make_exception_ptr(ApiClientException(ApiClientError::BadConnection));
        // With no mapping URL, or when isRefusedStatus() is false, the caller gets the very
        // exception that was captured.
        if (!sentUrl || !http.isRefusedStatus())
            return failure;
        const QString url = sentUrl->toString(QUrl::FullyEncoded);
        const int status = *http.status();
        // isSignUpRequest decides by the URL, so a 409 from any other endpoint stays the original
        // HttpFailure.
        if (status == 409 && endpoints.isSignUpRequest(*sentUrl))
            return std::make_exception_ptr(ApiClientException(ApiClientError::SignUpEmailExists));
        // Matched on the fully encoded URL text, query included. A 401 there becomes
        // SignInWrongCredentials; a 500 there stays the original failure.
        if (status >= 400 && status <= 499 && url.contains(QLatin1String("/authn/password?realm=tarvelo")))
            return std::make_exception_ptr(ApiClientException(ApiClientError::SignInWrongCredentials));
        return failure;
    } catch (...) {
        return failure;
    }
}

} // namespace brelta::backend
