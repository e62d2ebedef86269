// The SIP credentials answer as the calling service reads it: a record whose every field fits in
// a SIP message, or a refusal with a reason. Nothing may crash or hang.
#include "sip_credentials.h"

#include "json_read.h"

#include <cstdint>
#include <cstdlib>

using namespace vl::calling;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const QJsonObject answer = vl::base::json::parse(body).value_or(QJsonValue()).toObject();
    QString why;
    const auto credentials = SipCredentials::fromJson(answer, &why);
    if (!credentials) {
        if (why.isEmpty())
            std::abort();
        return 0;
    }
    for (const QString *field :
         {&credentials->sipUsername, &credentials->sipPassword, &credentials->sipDomain, &credentials->server}) {
        if (field->isEmpty() || field->size() > 2048 || field->contains(u'\r') || field->contains(u'\n')
            || field->contains(u' '))
            std::abort();
    }
    (void)tokenExpiry(*credentials, 0);
    (void)iceServersFrom(credentials->iceServers);
    return 0;
}
