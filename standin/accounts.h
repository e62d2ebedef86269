#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace vl::standin {

class Database;

struct UserRecord
{
    qint64 id = 0;
    QString email;
    QString name;
};

struct OrgRecord
{
    qint64 id = 0;
    QString slug;
    QString name;
};

struct MembershipRecord
{
    QString roleKey;
    QString roleName;
    QStringList permissions;
};

// Reads of users, organisations and memberships shared by the routes.
class Accounts
{
public:
    explicit Accounts(Database &db);

    std::optional<UserRecord> userById(qint64 id);
    std::optional<UserRecord> userByEmail(const QString &email);
    std::optional<OrgRecord> orgBySlug(const QString &slug);
    std::optional<MembershipRecord> membership(qint64 orgId, qint64 userId);

    // A module is enabled only when the organisation has it switched on.
    bool moduleEnabled(qint64 orgId, const QString &module);
    bool setModule(qint64 orgId, const QString &module, bool enabled);

private:
    Database &m_db;
};

} // namespace vl::standin
