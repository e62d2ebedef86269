/*
 * Turns the service's JSON answers into checked records: the session user and organisations, a
 * sign-in or refresh answer, and the two extension lists. Each public reader makes one
 * base::json::Fields over the answer, reads every member with its text rule, and hands the result
 * to finish, which gives either the record or the reader's problem. Nested objects get their own
 * Fields with a path taken from the parent, and are handed back with take() once read. Loops stop
 * at the first refused entry, so the problem names the first bad member.
 */
#include "service_answers.h"

namespace vl::core {

namespace {

using base::json::Fields;

// Reads the required `user` object. On failure it returns an empty user; the outer reader already
// holds the problem, so finish refuses the whole answer.
SessionUser readUser(Fields &answer)
{
    const QJsonObject object = answer.object(QLatin1StringView("user"));
    if (!answer.ok())
        return {};
    // The nested reader's path comes from the outer one, so a problem in `id` is reported under
    // `user`.
    Fields user(object, answer.pathOf(QLatin1StringView("user")));
    SessionUser out;
    out.id = user.text(QLatin1StringView("id"), fields::kId);
    out.email = user.optionalText(QLatin1StringView("email"), fields::kEmail).value_or(QString());
    out.defaultOrgId = user.optionalText(QLatin1StringView("defaultOrgId"), fields::kId).value_or(QString());
    out.json = object;
    // Called after every field is read: finish checks only the outer reader, so the nested one is
    // handed back here.
    answer.take(user);
    return out;
}

// An absent `orgs` returns early and leaves out.orgs and out.orgsJson empty, which callers read as
// no organisation.
void readOrganisations(Fields &answer, SessionMembers &out)
{
    const std::optional<QJsonArray> orgs = answer.optionalArray(QLatin1StringView("orgs"));
    if (!orgs)
        return;
    // An empty object whose only use is pathOf(i), giving each entry a path under `orgs`.
    Fields list(QJsonObject(), answer.pathOf(QLatin1StringView("orgs")));
    // The loop stops at the first entry the outer reader refuses. Later entries are neither read
    // nor appended.
    for (qsizetype i = 0; i < orgs->size() && answer.ok(); ++i) {
        Fields org(orgs->at(i), list.pathOf(i));
        OrganisationEntry entry;
        entry.id = org.text(QLatin1StringView("id"), fields::kId);
        entry.slug = org.text(QLatin1StringView("slug"), fields::kSlug);
        entry.name = org.optionalText(QLatin1StringView("name"), fields::kName).value_or(QString());
        answer.take(org);
        out.orgs.append(entry);
    }
    // The raw array is kept whole, including members the loop did not read.
    out.orgsJson = *orgs;
}

SessionMembers readMembers(Fields &answer)
{
    SessionMembers out;
    out.user = readUser(answer);
    readOrganisations(answer, out);
    return out;
}

// The single exit of every reader: a refusal carries only answer.problem(), never the partly built
// value.
template<typename T>
Checked<T> finish(const Fields &answer, T value)
{
    if (!answer.ok())
        return Checked<T>::refused(answer.problem());
    return Checked<T>::of(std::move(value));
}

} // namespace

Checked<SessionMembers> readSessionMembers(const QJsonValue &answer)
{
    Fields read(answer, {});
    SessionMembers members = readMembers(read);
    return finish(read, std::move(members));
}

Checked<SessionAnswer> readSessionAnswer(const QJsonValue &answer)
{
    Fields read(answer, {});
    SessionAnswer out;
    out.token = read.text(QLatin1StringView("token"), fields::kToken);
    out.expiresIn = read.optionalNumber(QLatin1StringView("expiresIn"));
    out.members = readMembers(read);
    out.mfaTrustToken = read.optionalText(QLatin1StringView("mfaTrustToken"), fields::kToken);
    return finish(read, std::move(out));
}

Checked<RefreshAnswer> readRefreshAnswer(const QJsonValue &answer)
{
    Fields read(answer, {});
    RefreshAnswer out;
    out.token = read.text(QLatin1StringView("token"), fields::kToken);
    out.expiresIn = read.optionalNumber(QLatin1StringView("expiresIn"));
    return finish(read, std::move(out));
}

Checked<QList<LayoutExtension>> readLayoutExtensions(const QJsonValue &layout)
{
    // "layout" is the root path, so problems read as paths under the layout.
    Fields read(layout, QStringLiteral("layout"));
    QList<LayoutExtension> out;
    const std::optional<QJsonArray> entries = read.optionalArray(QLatin1StringView("webrtcExtensions"));
    const Fields list(QJsonObject(), read.pathOf(QLatin1StringView("webrtcExtensions")));
    // `entries &&` makes an absent `webrtcExtensions` an empty list. The `read.ok()` test ends the
    // loop at the first bad entry.
    for (qsizetype i = 0; entries && i < entries->size() && read.ok(); ++i) {
        Fields entry(entries->at(i), list.pathOf(i));
        LayoutExtension e;
        // An empty id marks an entry that is not usable; any other id must be one.
        const std::optional<QString> id = entry.optionalText(QLatin1StringView("id"), {fields::kId.maxLength});
        // An empty id is accepted and kept. A non-empty one is checked for the Id form only here,
        // because the read above applies just the length limit.
        if (id && !id->isEmpty() && !base::json::hasForm(*id, base::json::TextForm::Id))
            entry.fail(entry.pathOf(QLatin1StringView("id")), QStringLiteral("not in the expected form"));
        e.id = id.value_or(QString());
        e.extensionNumber = entry.optionalTextOrNumber(QLatin1StringView("extensionNumber"), fields::kExtensionNumber)
                                .value_or(QString());
        e.displayName = entry.optionalText(QLatin1StringView("displayName"), fields::kName).value_or(QString());
        e.ownedByUser = entry.flag(QLatin1StringView("ownedByUser"), false);
        read.take(entry);
        out.append(e);
    }
    return finish(read, std::move(out));
}

Checked<QList<ListedExtension>> readExtensionList(const QJsonValue &answer)
{
    Fields read(answer, QStringLiteral("extensions answer"));
    QList<ListedExtension> out;
    // Unlike the layout list, `extensions` is required: an answer without it is refused.
    const QJsonArray entries = read.array(QLatin1StringView("extensions"));
    const Fields list(QJsonObject(), read.pathOf(QLatin1StringView("extensions")));
    for (qsizetype i = 0; i < entries.size() && read.ok(); ++i) {
        Fields entry(entries.at(i), list.pathOf(i));
        ListedExtension e;
        e.id = entry.text(QLatin1StringView("id"), fields::kId);
        e.extensionNumber = entry.optionalTextOrNumber(QLatin1StringView("extensionNumber"), fields::kExtensionNumber)
                                .value_or(QString());
        e.displayName = entry.optionalText(QLatin1StringView("displayName"), fields::kName).value_or(QString());
        // The entry is kept as received for later use, beside the checked fields.
        e.json = entries.at(i).toObject();
        read.take(entry);
        out.append(e);
    }
    return finish(read, std::move(out));
}

} // namespace vl::core
