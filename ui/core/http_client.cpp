/*
 * Resolves the API and web base URLs, limits requests to a scope of allowed origins, and performs
 * fetches with Qt's network manager. fetch refuses aborted or out-of-scope requests up front. It
 * then wires the reply to the abort signal, to a scope check on each redirect, and to size checks
 * on the declared length and on every chunk, all sharing one State. After the reply finishes, it
 * reports, in this order, a cancellation, a refused redirect, an oversized body, a transport
 * error, or else the response.
 */
#include "http_client.h"

#include "logging.h"

#include <QCoro/QCoroNetworkReply>

#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

namespace vl::core {

namespace {

#ifndef VL_API_BASE
#define VL_API_BASE "https://api.velmora.app"
#endif

QUrl trimmedBase(QString text)
{
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"https" && scheme != u"http"))
        return {};
    return url;
}

QUrl compiledApiBase()
{
    return trimmedBase(QString::fromUtf8(VL_API_BASE));
}

QUrl origin(const QUrl &url)
{
    QUrl o;
    o.setScheme(url.scheme().toLower());
    o.setHost(url.host().toLower());
    o.setPort(url.port(url.scheme().compare(u"https", Qt::CaseInsensitive) == 0 ? 443 : 80));
    return o;
}

bool isLoopbackHost(const QString &host)
{
    return host == u"localhost" || host == u"127.0.0.1";
}

// Statuses whose answers never carry a body.
bool hasNoBody(int status)
{
    return status == 101 || status == 103 || status == 204 || status == 205 || status == 304;
}

// Errors of the connection itself (as opposed to the HTTP status Qt also maps to an error).
bool isTransportError(QNetworkReply::NetworkError error)
{
    const int code = static_cast<int>(error);
    // Codes 1 to 199 are Qt's connection and proxy errors; HTTP statuses such as 404 map to other
    // codes, so those answers still come back as responses.
    return (code > 0 && code < 200) || error == QNetworkReply::ProtocolUnknownError
        || error == QNetworkReply::ProtocolFailure;
}

QNetworkReply *send(QNetworkAccessManager &nam, const QNetworkRequest &request, const HttpRequest &r)
{
    const QByteArray method = r.method.toUpper();
    // GET and HEAD without a body use their own calls; every other method, and GET or HEAD with a
    // body, go through sendCustomRequest, with an empty body when none is given.
    if (!r.body && method == "GET")
        return nam.get(request);
    if (!r.body && method == "HEAD")
        return nam.head(request);
    return nam.sendCustomRequest(request, method, r.body.value_or(QByteArray()));
}

} // namespace

QUrl apiBaseUrl()
{
#ifdef VL_DEV_BUILD
    // Only development builds read the override; an unusable value is logged and the compiled base
    // is used.
    if (const QString dev = qEnvironmentVariable("VL_DEV_API_BASE"); !dev.isEmpty()) {
        if (const QUrl url = trimmedBase(dev); url.isValid())
            return url;
        qCWarning(lcCore) << "VL_DEV_API_BASE is not an http(s) URL; using the built-in API";
    }
#endif
    return compiledApiBase();
}

bool isDevelopmentBuild()
{
#ifdef VL_DEV_BUILD
    return true;
#else
    return false;
#endif
}

QString insecureEndpointRefusal(const QUrl &url, bool developmentBuild)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == u"wss" || scheme == u"https")
        return {};
    if ((scheme == u"ws" || scheme == u"http") && developmentBuild && isLoopbackHost(url.host().toLower()))
        return {};
    return QStringLiteral("Only secure connections are allowed: %1://%2 is not one.").arg(scheme, url.host().toLower());
}

QUrl webBaseUrl()
{
#ifdef VL_DEV_BUILD
    if (const QString dev = qEnvironmentVariable("VL_DEV_WEB_BASE"); !dev.isEmpty()) {
        if (const QUrl url = trimmedBase(dev); url.isValid())
            return url;
        qCWarning(lcCore) << "VL_DEV_WEB_BASE is not an http(s) URL; using the built-in web origin";
    }
#endif
    return trimmedBase(QString::fromUtf8(VL_WEB_BASE));
}

UrlScope::UrlScope(QList<QUrl> apiOrigins)
{
    for (const QUrl &url : apiOrigins) {
        // Entries that are invalid or have no host are dropped; the rest are reduced to origins,
        // so any paths in the list are ignored.
        if (url.isValid() && !url.host().isEmpty())
            m_origins.append(origin(url));
    }
}

UrlScope UrlScope::application()
{
    QList<QUrl> origins{compiledApiBase()};
#ifdef VL_DEV_BUILD
    const QUrl dev = apiBaseUrl();
    if (dev != origins.first())
        origins.append(dev);
#endif
    return UrlScope(origins);
}

bool UrlScope::allows(const QUrl &url) const
{
    if (!url.isValid() || url.isRelative())
        return false;
    const QString scheme = url.scheme().toLower();
    const QString host = url.host().toLower();
    if (host.isEmpty())
        return false;
    if (scheme == u"http" && isLoopbackHost(host))
        return true;
    // An origin in the list may be http when a development build points at a stand-in.
    const QUrl candidate = origin(url);
    for (const QUrl &o : m_origins) {
        // Only https or loopback entries can match, so a plain http origin for any other host
        // admits nothing.
        if (o.scheme() == u"https" || isLoopbackHost(o.host())) {
            if (candidate == o)
                return true;
        }
    }
    return false;
}

QString UrlScope::refusal(const QUrl &url)
{
    if (!url.isValid() || url.scheme().isEmpty())
        return QStringLiteral("url not allowed: not an absolute URL");
    return QStringLiteral("url not allowed: %1://%2").arg(url.scheme().toLower(), url.host().toLower());
}

QString redactedUrl(const QUrl &url)
{
    return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString();
}

HttpClient::HttpClient(UrlScope scope, QObject *parent)
    : QObject(parent)
    , m_scope(std::move(scope))
    , m_nam(new QNetworkAccessManager(this))
{
    // Redirects are checked one by one against the scope.
    m_nam->setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
}

HttpClient::~HttpClient() = default;

QString HttpClient::bodyTooLarge(qint64 limit)
{
    return QStringLiteral("response body too large (over %1 bytes)").arg(limit);
}

QCoro::Task<FetchResult> HttpClient::fetch(HttpRequest request)
{
    const std::shared_ptr<AbortSignal> signal = request.signal;
    if (signal && signal->aborted())
        co_return FetchResult::fail(kRequestCancelled);
    if (!m_scope.allows(request.url)) {
        qCWarning(lcCore) << "http: refused" << request.method << redactedUrl(request.url);
        co_return FetchResult::fail(UrlScope::refusal(request.url));
    }

    QNetworkRequest req(request.url);
    for (const auto &[name, value] : request.headers) {
        // The caller's first value of a header wins, as in the request it built.
        if (!req.hasRawHeader(name))
            req.setRawHeader(name, value);
    }
    // The request carries the user-verified policy and a hop limit, so each redirect waits for the
    // redirected handler below before it is followed.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    req.setMaximumRedirectsAllowed(kMaxRedirects);

    struct State
    {
        QByteArray body;
        bool cancelled = false;
        bool tooLarge = false;
        QString refused;
    };
    auto state = std::make_shared<State>();
    // The effective cap is the smaller of the request's cap and the client's own.
    const qint64 limit = request.maxBodyBytes ? std::min(*request.maxBodyBytes, m_maxBodyBytes) : m_maxBodyBytes;

    QNetworkReply *reply = send(*m_nam, req, request);
    // The reply is deleted later rather than at once, because it may still be delivering signals
    // when the coroutine ends.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owner(reply, [](QNetworkReply *r) { r->deleteLater(); });

    if (signal) {
        connect(signal.get(), &AbortSignal::abortedNow, reply, [state, reply] {
            state->cancelled = true;
            reply->abort();
        });
    }
    const UrlScope scope = m_scope;
    connect(reply, &QNetworkReply::redirected, reply, [state, reply, scope](const QUrl &to) {
        if (scope.allows(to)) {
            // Emitting redirectAllowed is what lets the reply follow the redirect under the
            // user-verified policy.
            Q_EMIT reply->redirectAllowed();
            return;
        }
        qCWarning(lcCore) << "http: redirect refused to" << redactedUrl(to);
        state->refused = UrlScope::refusal(to);
        reply->abort();
    });
    connect(reply, &QNetworkReply::metaDataChanged, reply, [state, reply, limit] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        // A declared Content-Length over the cap aborts before any body is read; an answer without
        // one is caught by the readyRead check below.
        if (length.isValid() && length.toLongLong() > limit) {
            state->tooLarge = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::readyRead, reply, [state, reply, limit] {
        if (state->tooLarge)
            return;
        // Read no further than one byte past the limit: that byte proves the body is too large.
        state->body += reply->read(qMin(reply->bytesAvailable(), limit + 1 - state->body.size()));
        // With a limit of 10, reading 11 bytes makes the size 11, so the body is dropped and the
        // reply aborted.
        if (state->body.size() > limit) {
            state->tooLarge = true;
            state->body.clear();
            reply->abort();
        }
    });

    if (!reply->isFinished())
        co_await reply;

    // The recorded reason is checked before anything else because an abort also leaves Qt's own
    // error on the reply, and the caller must get the recorded reason instead.
    if (state->cancelled)
        co_return FetchResult::fail(kRequestCancelled);
    if (!state->refused.isEmpty())
        co_return FetchResult::fail(state->refused);
    // Bytes still unread when the reply finished are read here, under the same
    // one-byte-past-the-limit rule.
    if (!state->tooLarge && reply->bytesAvailable() > 0) {
        state->body += reply->read(qMin(reply->bytesAvailable(), limit + 1 - state->body.size()));
        state->tooLarge = state->body.size() > limit;
    }
    if (state->tooLarge) {
        qCWarning(lcCore) << "http: answer too large from" << redactedUrl(request.url);
        co_return FetchResult::overCap(bodyTooLarge(limit));
    }

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No status means no HTTP answer arrived; with a status, only errors of the connection itself
    // count as failures, so a 500 comes back as a response.
    if (!status.isValid() || isTransportError(reply->error())) {
        // Qt puts the URL into some error texts; keep its query out of them.
        QString error = reply->errorString();
        // Both the final URL and the requested URL are replaced, since a redirect may have changed
        // the reply's URL.
        error.replace(reply->url().toString(), redactedUrl(reply->url()));
        error.replace(request.url.toString(), redactedUrl(request.url));
        qCInfo(lcCore) << "http:" << request.method << redactedUrl(request.url) << "failed:" << error;
        co_return FetchResult::fail(error.isEmpty() ? QStringLiteral("network error") : error);
    }

    HttpResponse response;
    response.status = status.toInt();
    response.statusText = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
    response.url = reply->url();
    for (const auto &[name, value] : reply->rawHeaderPairs())
        response.headers.append({name, value});
    // Statuses that never carry a body get an empty one, even if bytes were read.
    if (!hasNoBody(response.status))
        response.body = std::move(state->body);
    qCDebug(lcCore) << "http:" << request.method << redactedUrl(request.url) << response.status;
    co_return FetchResult::of(std::move(response));
}

} // namespace vl::core
