#pragma once

#include <QCoro/QCoroTask>

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPair>
#include <QtCore/QUrl>

#include <memory>
#include <optional>

namespace vl::core {

// Fires once; requests that carry it fail with "Request cancelled" when it fires before or while
// they run. Shared by the caller and every transport the request passes through.
class AbortSignal : public QObject
{
    Q_OBJECT

public:
    bool aborted() const { return m_aborted; }
    void abort()
    {
        if (m_aborted)
            return;
        m_aborted = true;
        Q_EMIT abortedNow();
    }

Q_SIGNALS:
    void abortedNow();

private:
    bool m_aborted = false;
};

using Headers = QList<QPair<QByteArray, QByteArray>>;

// Case-insensitive header lookup; the first match wins.
std::optional<QByteArray> headerValue(const Headers &headers, QByteArrayView name);

struct HttpRequest
{
    QByteArray method = "GET";
    QUrl url;
    Headers headers;
    std::optional<QByteArray> body; // no body when empty
    std::shared_ptr<AbortSignal> signal;
    // A lower cap on the answer's body than the transport's own; a larger answer fails with
    // FetchResult::tooLarge set before it is buffered. HttpClient, the one transport that reaches
    // the network (ChallengeTransport hands the request on to it), enforces it, so the API clients
    // do not measure the body again.
    std::optional<qint64> maxBodyBytes;
};

struct HttpResponse
{
    int status = 0;
    QByteArray statusText;
    QUrl url; // the final URL
    Headers headers;
    QByteArray body; // empty for 101, 103, 204, 205, 304

    bool ok() const { return status >= 200 && status <= 299; }
    std::optional<QByteArray> header(QByteArrayView name) const { return headerValue(headers, name); }
};

// What a fetch gives back: a response (any status), or a transport failure (no network, refused
// URL, "Request cancelled") as one readable text.
struct FetchResult
{
    std::optional<HttpResponse> response;
    QString error;
    bool tooLarge = false; // the answer came but was over the cap

    bool failed() const { return !response.has_value(); }
    static FetchResult fail(QString text) { return FetchResult{std::nullopt, std::move(text)}; }
    static FetchResult of(HttpResponse r) { return FetchResult{std::move(r), {}}; }
    static FetchResult overCap(QString text) { return FetchResult{std::nullopt, std::move(text), true}; }
};

inline const QString kRequestCancelled = QStringLiteral("Request cancelled");

// The one fetch operation every API client is built on.
class Transport
{
public:
    virtual ~Transport() = default;
    virtual QCoro::Task<FetchResult> fetch(HttpRequest request) = 0;
};

} // namespace vl::core
