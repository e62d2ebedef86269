#pragma once

#include "http.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QUrl>

class QNetworkAccessManager;

namespace vl::core {

// The service's API base URL, without a trailing slash: the compiled-in value or, in a
// development build only, the environment variable VL_DEV_API_BASE when it holds an http(s) URL.
QUrl apiBaseUrl();
// The web application's origin (browser sign-in, forgot password, console pages).
QUrl webBaseUrl();

// Whether this is a development build (VL_DEV_BUILD): the only kind that may speak plain ws:// or
// http:// to a server, and only on loopback, where the stand-in runs.
bool isDevelopmentBuild();
// Empty when a build of the given kind may connect to the server at url (wss:// and https://
// always; ws:// and http:// on loopback in a development build); otherwise the error to show.
QString insecureEndpointRefusal(const QUrl &url, bool developmentBuild);

// The URLs the host's HTTP client may reach: every https URL on the API origin, and plain http on
// "localhost" or "127.0.0.1" on any port. Hosts are compared after URL parsing (lower case, user
// info and path never count), so "https://api.example@evil.test" is not the API host.
class UrlScope
{
public:
    // The API origins named here (scheme, host and port), plus the loopback rules.
    explicit UrlScope(QList<QUrl> apiOrigins);
    // The scope of the running application: apiBaseUrl()'s origin, the compiled-in one too in a
    // development build.
    static UrlScope application();

    bool allows(const QUrl &url) const;
    // The refusal text for a URL outside the scope; never carries the path or query.
    static QString refusal(const QUrl &url);

    const QList<QUrl> &apiOrigins() const { return m_origins; }

private:
    QList<QUrl> m_origins;
};

// The host HTTP fetch: QNetworkAccessManager on the thread that owns the client (the main thread),
// with the permission scope checked before any traffic, also on every redirect. A request whose
// abort signal fires before or while it runs fails with "Request cancelled"; a body past
// maxBodyBytes fails without being buffered further. No body for 101, 103, 204, 205 and 304.
class HttpClient final : public QObject, public Transport
{
    Q_OBJECT

public:
    static constexpr qint64 kDefaultMaxBodyBytes = 64LL * 1024 * 1024;
    static constexpr int kMaxRedirects = 10;

    explicit HttpClient(UrlScope scope, QObject *parent = nullptr);
    ~HttpClient() override;

    QCoro::Task<FetchResult> fetch(HttpRequest request) override;

    const UrlScope &scope() const { return m_scope; }
    void setMaxBodyBytes(qint64 bytes) { m_maxBodyBytes = bytes; }
    qint64 maxBodyBytes() const { return m_maxBodyBytes; }

    // The text a too-large answer fails with.
    static QString bodyTooLarge(qint64 limit);

private:
    UrlScope m_scope;
    qint64 m_maxBodyBytes = kDefaultMaxBodyBytes;
    QNetworkAccessManager *m_nam = nullptr;
};

// A URL as it may appear in a log line: scheme, host, port and path; never the query, fragment or
// user info (they may carry codes and tokens).
QString redactedUrl(const QUrl &url);

} // namespace vl::core
