#pragma once

#include "api_result.h"
#include "crm_api_error.h"
#include "http.h"
#include "multipart_form.h"
#include "query_cache.h"

#include <QCoro/QCoroTask>

#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace vl::core {

using CrmResult = ApiResult<CrmApiError>;

// Query parameters in the order they are written. Values that are null, undefined or "" and empty
// lists are left out; lists are joined by ","; numbers and booleans are written as text.
using QueryParams = QList<std::pair<QString, QJsonValue>>;

// "?a=1&ids=x%2Cy" (names and values percent-encoded), or "" when nothing is left.
QString buildQueryString(const QueryParams &params);

struct CrmCallOptions
{
    QueryParams query;
    std::optional<QJsonValue> body;    // sent as JSON
    std::optional<MultipartForm> form; // wins over body
    Headers headers;
    std::shared_ptr<AbortSignal> signal;
};

// The records client of one organisation: requests under "/api/v1/orgs/{slug}" (call) or under the
// base URL (callRaw), with the session's token read on every request.
class CrmApiClient
{
public:
    using TokenSource = std::function<QString()>;

    CrmApiClient(QString baseUrl, QString slug, TokenSource getToken, Transport &transport);

    const QString &slug() const { return m_slug; }
    const QString &baseUrl() const { return m_baseUrl; }

    // path is relative to the organisation prefix, e.g. "/contacts".
    QCoro::Task<CrmResult> call(QByteArray method, QString path, CrmCallOptions options = {}) const;
    // path is relative to the base URL, e.g. "/api/v1/me".
    QCoro::Task<CrmResult> callRaw(QByteArray method, QString path, CrmCallOptions options = {}) const;

    // A fetch function for the cache: GET path under the organisation. It holds a copy of this
    // client, so it stays usable after the client that made it is gone.
    QueryFn queryFn(QString path, QueryParams query = {}) const;

    // One path segment for a path (an id from an answer), percent-encoded so it stays one segment.
    static QString segment(const QString &text);

private:
    QString m_baseUrl;
    QString m_slug;
    QString m_orgPrefix;
    TokenSource m_getToken;
    Transport *m_transport;
};

} // namespace vl::core
