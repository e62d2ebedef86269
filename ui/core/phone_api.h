#pragma once

#include "api_result.h"
#include "challenge_transport.h"
#include "http.h"
#include "multipart_form.h"

#include <QCoro/QCoroTask>

#include <QtCore/QHash>
#include <QtCore/QJsonValue>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace vl::core {

// The phone adapter's error: the body's non-empty `detail`, else its `error` when a string, else
// "api {status} {path}: {text}" with the raw body text, or the status text when the body is empty.
// A failure before any answer has status 0 and the transport's text.
struct PhoneApiError
{
    QString message;
    int status = 0;
    QJsonValue body = QJsonValue(QJsonValue::Null); // the parsed JSON body, or null
    bool unreadable = false;                        // a successful status whose answer could not be read

    static PhoneApiError fromResponse(int status, const QByteArray &statusText, const QString &path,
                                      const QByteArray &text);
    static PhoneApiError transport(const QString &text);

    bool cancelled() const;
    QueryError toQueryError() const;
};

using PhoneResult = ApiResult<PhoneApiError>;

struct PhoneIdEntry
{
    QString number;
    QString label;
};
// Phone id → number and label, filled by the bootstrap and shared by every reader.
using PhoneIdMap = QHash<QString, PhoneIdEntry>;

struct PhoneRequestOptions
{
    QByteArray method; // default: "POST" with a body, else "GET"
    std::optional<QJsonValue> body;
    // Asks that the request outlive the screen that sent it. Requests here already belong to the
    // event loop, not to a page, so every request does; the flag is kept for the callers' sake.
    bool keepalive = false;
    std::shared_ptr<AbortSignal> signal;
};

// The organisation's phone API: calling, inbox, voicemail and texts share this request routine.
class PhoneApi
{
public:
    struct Config
    {
        QString baseUrl;
        QString slug;
        std::function<QString()> getToken;
        QString platform = QStringLiteral("desktop");
        Transport *transport = nullptr;
        QString clientId; // the installation id
        std::function<void(const QString &url)> openUrl;
        std::function<void(const QString &title, const QString &body)> showNotification;
        std::shared_ptr<PhoneIdMap> phoneIds;
        std::function<void(const QString &token)> onUnauthorized;
        // When set, requests go through a challenge-aware transport of the adapter's own.
        std::function<QCoro::Task<bool>(MfaChallenge)> onMfaChallenge;
    };

    explicit PhoneApi(Config config);
    ~PhoneApi();

    const QString &slug() const { return m_config.slug; }
    const QString &platform() const { return m_config.platform; }
    const QString &clientId() const { return m_config.clientId; }
    const std::shared_ptr<PhoneIdMap> &phoneIds() const { return m_config.phoneIds; }
    const Config &config() const { return m_config; }

    // path is relative to the organisation prefix; the caller builds (and encodes) its query.
    QCoro::Task<PhoneResult> request(QString path, PhoneRequestOptions options = {}) const;
    // The same routine for a path directly under the API base, outside the organisation
    // ("/auth/ws-ticket").
    QCoro::Task<PhoneResult> requestRoot(QString path, PhoneRequestOptions options = {}) const;
    // File uploads: the form is the body; success gives the parsed body, or null.
    QCoro::Task<PhoneResult> requestMultipart(QString path, MultipartForm form, QByteArray method = {},
                                              std::shared_ptr<AbortSignal> signal = {}) const;

private:
    QString url(const QString &path) const;
    QCoro::Task<PhoneResult> send(QUrl url, QString path, PhoneRequestOptions options) const;

    Config m_config;
    QString m_baseUrl;
    QString m_orgUrl;
    std::unique_ptr<ChallengeTransport> m_challenge;
    Transport *m_transport;
};

} // namespace vl::core
