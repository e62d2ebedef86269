#pragma once

#include "json_read.h"
#include "organisation_choice.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace vl::core {

// The largest JSON answer any API client reads; bigger answers fail before they are buffered
// further. Files come through the download path, whose cap is far larger.
inline constexpr qint64 kApiAnswerMaxBytes = 4LL * 1024 * 1024;

// Limits of the fields kept from the service's answers. A token or credential goes into a header
// or a SIP message and must stay well below what servers accept there.
namespace fields {
inline constexpr base::json::TextRule kToken{4096, base::json::TextForm::Visible};
inline constexpr base::json::TextRule kId{128, base::json::TextForm::Id};
inline constexpr base::json::TextRule kSlug{100, base::json::TextForm::Slug};
inline constexpr base::json::TextRule kName{200, base::json::TextForm::Any};
inline constexpr base::json::TextRule kEmail{320, base::json::TextForm::Any};
inline constexpr base::json::TextRule kExtensionNumber{32, base::json::TextForm::Any};
} // namespace fields

// A checked answer: the record, or what was wrong with it (a member path and a reason, for the log;
// never the member's content).
template<typename T>
struct Checked
{
    std::optional<T> value;
    QString problem;

    bool ok() const { return value.has_value(); }
    static Checked of(T v) { return Checked{std::move(v), {}}; }
    static Checked refused(QString why) { return Checked{std::nullopt, std::move(why)}; }
};

// The session's user: `id` required, `email` and `defaultOrgId` when given. `json` is the object
// as received, kept for the stored session.
struct SessionUser
{
    QString id;
    QString email;
    QString defaultOrgId;
    QJsonObject json;
};

// The user and organisations of "/auth/me"; also the part of every sign-in answer. An absent
// `orgs` is an empty list: the user belongs to no organisation yet.
struct SessionMembers
{
    SessionUser user;
    QList<OrganisationEntry> orgs;
    QJsonArray orgsJson;
};

// The answer of sign-in, the second step and the browser hand-off.
struct SessionAnswer
{
    QString token;
    std::optional<double> expiresIn; // seconds
    SessionMembers members;
    std::optional<QString> mfaTrustToken;
};

struct RefreshAnswer
{
    QString token;
    std::optional<double> expiresIn;
};

// One entry of the layout's `webrtcExtensions`. An entry without an id is kept with an empty one:
// it is listed but cannot be used.
struct LayoutExtension
{
    QString id;
    QString extensionNumber;
    QString displayName;
    bool ownedByUser = false;
};

// One entry of the extension list ({extensions: […]}).
struct ListedExtension
{
    QString id;
    QString extensionNumber;
    QString displayName;
    QJsonObject json;
};

Checked<SessionMembers> readSessionMembers(const QJsonValue &answer);
Checked<SessionAnswer> readSessionAnswer(const QJsonValue &answer);
Checked<RefreshAnswer> readRefreshAnswer(const QJsonValue &answer);
// The layout's extensions; an absent `webrtcExtensions` is an empty list.
Checked<QList<LayoutExtension>> readLayoutExtensions(const QJsonValue &layout);
Checked<QList<ListedExtension>> readExtensionList(const QJsonValue &answer);

} // namespace vl::core
