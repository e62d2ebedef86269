// Answers the app keeps from the service, through their checked readers: the session (sign-in,
// "/auth/me", refresh and the stored form), the layout and the extension list. The first byte
// picks the reader; the rest is the body. A reader either refuses with a reason or gives a record
// whose fields keep their limits; nothing may crash or hang.
#include "auth_errors.h"
#include "json_read.h"
#include "organisation_choice.h"
#include "service_answers.h"
#include "session_record.h"

#include <cstdint>
#include <cstdlib>

using namespace vl::core;

namespace {

void mustHold(bool condition)
{
    if (!condition)
        std::abort();
}

template<typename T>
void refusedWithAReason(const Checked<T> &read)
{
    mustHold(read.ok() || !read.problem.isEmpty());
}

void checkOrganisations(const QList<OrganisationEntry> &orgs)
{
    for (const OrganisationEntry &org : orgs) {
        mustHold(!org.slug.isEmpty() && org.slug.size() <= fields::kSlug.maxLength);
        mustHold(vl::base::json::hasForm(org.slug, fields::kSlug.form));
        mustHold(org.name.size() <= fields::kName.maxLength);
    }
}

int fuzzOne(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray body(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(size - 1));
    const QJsonValue value = vl::base::json::parse(body).value_or(QJsonValue(QJsonValue::Undefined));
    switch (data[0] % 5) {
    case 0: {
        const auto read = readSessionAnswer(value);
        refusedWithAReason(read);
        if (read.ok()) {
            mustHold(read.value->token.size() <= fields::kToken.maxLength);
            checkOrganisations(read.value->members.orgs);
        }
        QString problem;
        const auto record = SessionRecord::fromAnswer(value.toObject(), 0, &problem);
        mustHold(record.has_value() == read.ok());
        break;
    }
    case 1: {
        const auto read = readSessionMembers(value);
        refusedWithAReason(read);
        if (read.ok())
            checkOrganisations(read.value->orgs);
        (void)SessionRecord::fromStored(value, QStringLiteral("h.e30.s"));
        break;
    }
    case 2: refusedWithAReason(readRefreshAnswer(value)); break;
    case 3: {
        const auto layout = readLayoutExtensions(value);
        refusedWithAReason(layout);
        if (layout.ok()) {
            for (const LayoutExtension &e : *layout.value)
                mustHold(e.id.size() <= fields::kId.maxLength);
            (void)chooseExtension(*layout.value, {});
        }
        break;
    }
    case 4: {
        const auto list = readExtensionList(value);
        refusedWithAReason(list);
        (void)authErrorFromResponse(500, body, QStringLiteral("login"));
        break;
    }
    }
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzzOne(data, size);
}
