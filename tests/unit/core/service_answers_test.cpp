// The readers of what the service sends: each field of a session, a layout, an extension list and
// the errors built from failed answers. A wrong type, a missing required field, an oversized field
// or an id of the wrong form is a refusal naming the field, never a value.
#include "auth_errors.h"
#include "json_read.h"
#include "service_answers.h"
#include "service_errors.h"
#include "session_record.h"
#include "text_clean.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

using namespace vl::core;

namespace {

// Text that is not valid JSON, or JSON that is not an object, yields an empty object. A broken
// valid text is therefore caught by the ASSERT in expectRefusals rather than passing silently.
QJsonObject parse(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// Sets (or, for an undefined value, removes) the member at a path such as "orgs[1].slug".
QJsonValue edited(const QJsonValue &value, QStringView path, const QJsonValue &replacement)
{
    // An empty path means the current value itself is replaced; this is where the recursion ends.
    if (path.isEmpty())
        return replacement;
    // Array step. Tracing "orgs[1].slug": the object step takes key "orgs" and leaves "[1].slug".
    // Here the index is 1, and the rest after the dot is "slug".
    if (path.front() == u'[') {
        const qsizetype close = path.indexOf(u']');
        const int index = path.mid(1, close - 1).toInt();
        QStringView rest = path.mid(close + 1);
        if (rest.startsWith(u'.'))
            rest = rest.mid(1);
        QJsonArray array = value.toArray();
        array[index] = edited(array.at(index), rest, replacement);
        return array;
    }
    qsizetype end = 0;
    // The key ends at the first '.' or '[', so "orgs[0].id" yields "orgs" and hands "[0].id" to
    // the array step.
    while (end < path.size() && path[end] != u'.' && path[end] != u'[')
        ++end;
    const QString key = path.left(end).toString();
    QStringView rest = path.mid(end);
    if (rest.startsWith(u'.'))
        rest = rest.mid(1);
    QJsonObject object = value.toObject();
    const QJsonValue next = edited(object.value(key), rest, replacement);
    // An undefined result removes the member, which is how cases build a missing field. Any other
    // value replaces or adds it.
    if (next.isUndefined())
        object.remove(key);
    else
        object.insert(key, next);
    return object;
}

const QJsonValue kAbsent(QJsonValue::Undefined);

// Builds oversized text: for example, 4097 copies is one past the 4096 limit on tokens.
QString repeated(char c, int n)
{
    return QString(n, QLatin1Char(c));
}

struct FieldCase
{
    const char *name;
    const char *path;
    QJsonValue value;
    // Compared with startsWith, so a case may give only a prefix, as in "mfaTrustToken: longer".
    const char *problem; // the start of the refusal
};

template<typename Reader>
void expectRefusals(const char *valid, Reader reader, std::initializer_list<FieldCase> cases)
{
    const QJsonObject base = parse(valid);
    // The unedited answer must be accepted first; otherwise every refusal below would pass for the
    // wrong reason.
    ASSERT_TRUE(reader(base).ok()) << "the valid answer: " << reader(base).problem.toStdString();
    for (const FieldCase &c : cases) {
        // Each case edits exactly one field of the same valid base, so a refusal can only come
        // from that field.
        const auto read = reader(edited(base, QString::fromLatin1(c.path), c.value));
        EXPECT_FALSE(read.ok()) << c.name;
        EXPECT_TRUE(read.problem.startsWith(QLatin1String(c.problem))) << c.name << ": " << read.problem.toStdString();
    }
}

} // namespace

TEST(SessionAnswerReader, EachFieldIsChecked)
{
    const char *valid = R"({"token":"h.e30.s","expiresIn":3600,"mfaTrustToken":"trust-1",
        "user":{"id":"u1","email":"ada@velmora.test","defaultOrgId":"o2"},
        "orgs":[{"id":"o1","slug":"alpha","name":"Alpha"},{"id":"o2","slug":"beta-2","name":"Beta"}]})";
    // Limits are probed one past the edge: token 4096, email 320, slug 100, org name 200, trust
    // token 4096 (5000 exceeds it). Text with a line break, a slash or a control character is
    // refused as "not in the expected form", not trimmed.
    expectRefusals(valid, readSessionAnswer,
                   {
                       {"token missing", "token", kAbsent, "token: missing"},
                       {"token a number", "token", 42, "token: wrong type"},
                       {"token empty", "token", "", "token: empty"},
                       {"token of 1 MB", "token", repeated('a', 1024 * 1024), "token: longer than 4096"},
                       {"token with a line break", "token", "abc\r\nX-Evil: 1", "token: not in the expected form"},
                       {"expiresIn as text", "expiresIn", "3600", "expiresIn: wrong type"},
                       {"trust token an object", "mfaTrustToken", QJsonObject(), "mfaTrustToken: wrong type"},
                       {"trust token oversized", "mfaTrustToken", repeated('t', 5000), "mfaTrustToken: longer"},
                       {"user missing", "user", kAbsent, "user: missing"},
                       {"user a string", "user", "ada", "user: wrong type"},
                       {"user id missing", "user.id", kAbsent, "user.id: missing"},
                       {"user id a number", "user.id", 7, "user.id: wrong type"},
                       {"user id with a slash", "user.id", "u/../1", "user.id: not in the expected form"},
                       {"email oversized", "user.email", repeated('e', 321), "user.email: longer than 320"},
                       {"email a list", "user.email", QJsonArray(), "user.email: wrong type"},
                       {"default org a number", "user.defaultOrgId", 2, "user.defaultOrgId: wrong type"},
                       {"orgs an object", "orgs", QJsonObject(), "orgs: wrong type"},
                       {"an org a string", "orgs[1]", "beta", "orgs[1]: not an object"},
                       {"org slug a number", "orgs[1].slug", 12345, "orgs[1].slug: wrong type"},
                       {"org slug missing", "orgs[0].slug", kAbsent, "orgs[0].slug: missing"},
                       {"org slug with a slash", "orgs[0].slug", "a/b", "orgs[0].slug: not in the expected form"},
                       {"org slug oversized", "orgs[0].slug", repeated('s', 101), "orgs[0].slug: longer than 100"},
                       {"org id a number", "orgs[0].id", 1, "orgs[0].id: wrong type"},
                       {"org name oversized", "orgs[0].name", repeated('n', 201), "orgs[0].name: longer than 200"},
                       {"org name with a control character", "orgs[0].name", QStringLiteral("A\u0007"),
                        "orgs[0].name: not in the expected form"},
                   });

    // What the record keeps, and what optional members may leave out.
    const auto read = readSessionAnswer(parse(valid));
    ASSERT_TRUE(read.ok());
    // Organisations keep their order, and a slug may hold hyphens and digits, as "beta-2" at index
    // 1.
    EXPECT_EQ(read.value->members.orgs.size(), 2);
    EXPECT_EQ(read.value->members.orgs[1].slug, QStringLiteral("beta-2"));
    EXPECT_EQ(read.value->members.user.defaultOrgId, QStringLiteral("o2"));
    // Only token and user.id are given. A null email, and absent expiresIn, orgs and defaultOrgId,
    // are accepted: orgs becomes empty and expiresIn has no value.
    const auto bare = readSessionAnswer(parse(R"({"token":"t","user":{"id":"u1","email":null}})"));
    ASSERT_TRUE(bare.ok()) << bare.problem.toStdString();
    EXPECT_TRUE(bare.value->members.orgs.isEmpty()); // no organisation yet: a screen says so
    EXPECT_FALSE(bare.value->expiresIn.has_value());
}

TEST(SessionAnswerReader, MeRefreshAndTheStoredSession)
{
    // The member reader has no token field and the refresh reader has no user, yet each applies
    // the same per-field rules as the full answer.
    expectRefusals(R"({"user":{"id":"u1"},"orgs":[{"id":"o1","slug":"alpha"}]})", readSessionMembers,
                   {
                       {"numeric slug", "orgs[0].slug", 7, "orgs[0].slug: wrong type"},
                       {"no user", "user", kAbsent, "user: missing"},
                   });
    expectRefusals(R"({"token":"h.e30.s","expiresIn":60})", readRefreshAnswer,
                   {
                       {"no token", "token", kAbsent, "token: missing"},
                       {"token oversized", "token", repeated('x', 4097), "token: longer than 4096"},
                       {"expiresIn a list", "expiresIn", QJsonArray(), "expiresIn: wrong type"},
                   });

    // The stored form is read with the same rules; the token comes from the keychain.
    const QJsonObject stored = parse(R"({"expiresAt":5,"user":{"id":"u1"},"orgs":[{"id":"o1","slug":"alpha"}]})");
    // The stored object holds no token, so fromStored receives it separately and applies the same
    // length and form checks to it.
    EXPECT_TRUE(SessionRecord::fromStored(stored, QStringLiteral("h.e30.s")).has_value());
    struct Case
    {
        const char *name;
        QJsonValue stored;
        QString token;
    };
    // The first two cases pair a valid stored object with a bad token. The others use token "t"
    // and break one stored field: a numeric slug, a missing user id, or expiresAt given as text.
    const Case cases[] = {
        {"a token too large to send", stored, repeated('a', 100'000)},
        {"a token with a line break", stored, QStringLiteral("a\nb")},
        {"a numeric slug", edited(stored, u"orgs[0].slug", 7), QStringLiteral("t")},
        {"no user id", edited(stored, u"user.id", kAbsent), QStringLiteral("t")},
        {"expiresAt as text", edited(stored, u"expiresAt", "5"), QStringLiteral("t")},
    };
    for (const Case &c : cases) {
        QString problem;
        // Every refusal must also fill the problem out-parameter.
        EXPECT_FALSE(SessionRecord::fromStored(c.stored, c.token, &problem).has_value()) << c.name;
        EXPECT_FALSE(problem.isEmpty()) << c.name;
    }
}

TEST(LayoutReaders, ExtensionsOfTheLayoutAndTheList)
{
    // extensionNumber is given as the number 101 and as the text "102". The second entry has an
    // empty id and the third has no id, and both are still read.
    const char *layout = R"({"crmEnabled":true,"webrtcExtensions":[
        {"id":"e1","extensionNumber":101,"displayName":"Desk","ownedByUser":true},{"id":""},{"extensionNumber":"102"}]})";
    // The layout reader prefixes field paths with "layout.", so a refusal names the answer as well
    // as the field.
    expectRefusals(layout, readLayoutExtensions,
                   {
                       {"list an object", "webrtcExtensions", QJsonObject(), "layout.webrtcExtensions: wrong type"},
                       {"entry a string", "webrtcExtensions[0]", "e1", "layout.webrtcExtensions[0]: not an object"},
                       {"numeric id", "webrtcExtensions[0].id", 101, "layout.webrtcExtensions[0].id: wrong type"},
                       {"id with a slash", "webrtcExtensions[0].id", "../admin",
                        "layout.webrtcExtensions[0].id: not in the expected form"},
                       {"id oversized", "webrtcExtensions[0].id", repeated('i', 129),
                        "layout.webrtcExtensions[0].id: longer than 128"},
                       {"number a fraction", "webrtcExtensions[0].extensionNumber", 10.5,
                        "layout.webrtcExtensions[0].extensionNumber: not a whole number"},
                       {"number oversized", "webrtcExtensions[0].extensionNumber", repeated('1', 33),
                        "layout.webrtcExtensions[0].extensionNumber: longer than 32"},
                       {"owned as text", "webrtcExtensions[0].ownedByUser", "yes",
                        "layout.webrtcExtensions[0].ownedByUser: wrong type"},
                       {"name a number", "webrtcExtensions[0].displayName", 5,
                        "layout.webrtcExtensions[0].displayName: wrong type"},
                   });
    const auto read = readLayoutExtensions(parse(layout));
    ASSERT_TRUE(read.ok());
    ASSERT_EQ(read.value->size(), 3);
    // A numeric extension number is turned into its text, "101".
    EXPECT_EQ(read.value->at(0).extensionNumber, QStringLiteral("101")); // numbers are written as text
    // Three entries are read, but only the first, the one with a non-empty id, counts as usable.
    EXPECT_EQ(usableExtensions(*read.value).size(), 1);                  // entries without an id are listed, not usable
    // A layout with no extension list is accepted.
    EXPECT_TRUE(readLayoutExtensions(parse(R"({"crmEnabled":true})")).ok()); // no list: no extension

    // Unlike the layout, the extension list answer requires the list. Its refusals are prefixed
    // "extensions answer.".
    expectRefusals(R"({"extensions":[{"id":"e1","extensionNumber":"101","displayName":"Ada"}]})", readExtensionList,
                   {
                       {"no list", "extensions", kAbsent, "extensions answer.extensions: missing"},
                       {"list as text", "extensions", "e1", "extensions answer.extensions: wrong type"},
                       {"entry without id", "extensions[0].id", kAbsent, "extensions answer.extensions[0].id: missing"},
                       {"numeric id", "extensions[0].id", 1, "extensions answer.extensions[0].id: wrong type"},
                       {"name oversized", "extensions[0].displayName", repeated('n', 20'000),
                        "extensions answer.extensions[0].displayName: longer than 200"},
                   });
    // A top-level array instead of an object is refused.
    EXPECT_FALSE(readExtensionList(QJsonValue(QJsonArray())).ok()); // not an object at all
}

TEST(ServiceErrors, APersonReadsASentenceNeverABodyOrACode)
{
    struct Case
    {
        const char *name;
        int status;
        QByteArray body;
        ServiceFailure expected;
    };
    // Cases map a status and body to a failure category. A 5xx with HTML, an unknown code, no code
    // or an empty body gives ServiceFailed. An unknown code on 403 gives NotAllowed. mfa_required
    // with a 5000-byte mfaToken gives Unreadable.
    const Case cases[] = {
        {"HTML error page", 502, "<html><body><h1>502 Bad Gateway</h1></body></html>", ServiceFailure::ServiceFailed},
        {"unknown code", 500, R"({"error":"internal_error"})", ServiceFailure::ServiceFailed},
        {"no code", 500, "{}", ServiceFailure::ServiceFailed},
        {"empty body", 503, "", ServiceFailure::ServiceFailed},
        {"unknown refusal", 403, R"({"error":"forbidden_thing"})", ServiceFailure::NotAllowed},
        {"mfa token too large", 401,
         QByteArray(R"({"error":"mfa_required","mfaToken":")") + QByteArray(5000, 'm') + R"("})",
         ServiceFailure::Unreadable},
    };
    for (const Case &c : cases) {
        const AuthHttpError error = authErrorFromResponse(c.status, c.body, QStringLiteral("login"));
        // The message is compared with the category's sentence, so no body text or service code
        // can reach the person.
        EXPECT_EQ(error.message, failureSentence(c.expected)) << c.name;
        // Even the mfa_required case is not reported as MFA once its token is refused.
        EXPECT_FALSE(error.mfaRequired) << c.name;
    }
    // Every sentence is one short line of its own.
    for (const ServiceFailure f : {ServiceFailure::NoNetwork, ServiceFailure::ServiceFailed, ServiceFailure::Unreadable,
                                   ServiceFailure::NotAllowed}) {
        // Each category's sentence is non-empty and under 100 characters.
        EXPECT_FALSE(failureSentence(f).isEmpty());
        EXPECT_LT(failureSentence(f).size(), 100);
    }
    // A 200 carrying kUnreadableAnswerCode counts as Unreadable; status 0 with a transport message
    // counts as NoNetwork.
    EXPECT_EQ(failureOf(QueryError{200, kUnreadableAnswerCode, {}}), ServiceFailure::Unreadable);
    EXPECT_EQ(failureOf(QueryError{0, {}, QStringLiteral("Connection refused")}), ServiceFailure::NoNetwork);
}

TEST(ServiceErrors, LogTextIsCutAndEscaped)
{
    using vl::base::text::forLog;
    EXPECT_EQ(forLog(QStringLiteral("a\nb\rc\td\u0001e\u202Ef")), QStringLiteral("a\\nb\\rc\\td\\u{1}e\\u{202e}f"));
    // A limit of 3 keeps "abc" and marks the cut with one ellipsis character.
    EXPECT_EQ(forLog(QStringLiteral("abcdef"), 3), QStringLiteral("abc…"));
    const QByteArray huge(10 * 1024 * 1024, 'x');
    // The byte-array overload cuts a 10 MB input to 10 characters plus the ellipsis.
    EXPECT_EQ(forLog(huge, 10), QString(10, u'x') + u'…');
}
