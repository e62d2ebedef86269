// Answer bodies and statuses from the service, as each client reads them. The first byte picks the
// status; the rest is the body. Nothing may crash, hang or leave a client without a result.
#include "challenge_transport.h"
#include "crm_api_client.h"
#include "crm_api_error.h"
#include "json_read.h"
#include "phone_api.h"
#include "support_client.h"

#include <QtCore/QJsonObject>

#include <cstdint>
#include <cstdlib>

using namespace vl::core;

namespace {

constexpr int kStatuses[] = {200, 201, 204, 400, 401, 403, 404, 409, 422, 429, 500, 502};

// Hands every request the same answer at once.
class Answering final : public Transport
{
public:
    explicit Answering(HttpResponse response)
        : m_response(std::move(response))
    {
    }
    QCoro::Task<FetchResult> fetch(HttpRequest) override { co_return FetchResult::of(m_response); }

private:
    HttpResponse m_response;
};

template<typename T>
void mustFinish(QCoro::Task<T> task)
{
    bool done = false;
    task.then([&done](const T &) { done = true; });
    if (!done)
        std::abort(); // every step above answers at once
}

QCoro::Task<bool> completesTheCheck(MfaChallenge)
{
    co_return true;
}

int fuzzOne(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const int status = kStatuses[data[0] % std::size(kStatuses)];
    const QByteArray body(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(size - 1));

    // The pure readers.
    const QJsonValue crmBody = readCrmBody(body);
    const CrmApiError crm = CrmApiError::fromResponse(status, crmBody);
    if (crm.message.isEmpty() && status != 0)
        std::abort(); // the message rule always yields text
    (void)crm.moduleDisabled();
    (void)PhoneApiError::fromResponse(status, "Status", "/x", body);
    (void)SupportError::fromResponse(status, body);
    (void)MfaChallenge::fromBody(body);
    if (const auto parsed = vl::base::json::parse(body); parsed && parsed->isObject()) {
        QueryParams params;
        const QJsonObject object = parsed->toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            params.append({it.key(), it.value()});
        (void)buildQueryString(params);
        (void)vl::base::json::serialize(*parsed);
    }

    // The whole client paths, over a transport that answers with this body.
    HttpResponse response;
    response.status = status;
    response.statusText = "Status";
    response.body = status == 204 ? QByteArray() : body;
    Answering answering(response);
    const CrmApiClient records(
        QStringLiteral("http://127.0.0.1:1"), QStringLiteral("demo"), [] { return QStringLiteral("t"); }, answering);
    mustFinish(records.call("GET", QStringLiteral("/contacts")));

    // A challenge answered yes resends once and then returns whatever comes.
    ChallengeTransport challenged(answering, {completesTheCheck, {}, {}});
    const CrmApiClient challengedRecords(
        QStringLiteral("http://127.0.0.1:1"), QStringLiteral("demo"), [] { return QString(); }, challenged);
    mustFinish(challengedRecords.call("POST", QStringLiteral("/x"), {{}, QJsonValue(1), {}, {}, {}}));

    PhoneApi::Config config;
    config.baseUrl = QStringLiteral("http://127.0.0.1:1");
    config.slug = QStringLiteral("demo");
    config.transport = &answering;
    config.onUnauthorized = [](const QString &) {};
    const PhoneApi phone(config);
    mustFinish(phone.request(QStringLiteral("/calls")));
    mustFinish(phone.requestMultipart(QStringLiteral("/upload"), MultipartForm()));

    const SupportClient support(
        QStringLiteral("http://127.0.0.1:1"), [] { return QString(); }, answering);
    mustFinish(support.listTickets());
    mustFinish(support.createRequest(QJsonObject{}));
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzzOne(data, size);
}
