/*
 * Database reads and writes for users, organisations, memberships and module switches. Each lookup
 * runs one parameterised query and turns the first row into a record, or nullopt when no row comes
 * back. Module flags live in org_modules, which setModule writes as an upsert.
 */
#include "accounts.h"

#include "database.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>

namespace vl::standin {

Accounts::Accounts(Database &db)
    : m_db(db)
{
}

std::optional<UserRecord> Accounts::userById(qint64 id)
{
    QSqlQuery q = m_db.exec(QStringLiteral("SELECT id, email, name FROM users WHERE id = ?"), {id});
    if (!q.next())
        return std::nullopt;
    return UserRecord{q.value(0).toLongLong(), q.value(1).toString(), q.value(2).toString()};
}

std::optional<UserRecord> Accounts::userByEmail(const QString &email)
{
    QSqlQuery q = m_db.exec(QStringLiteral("SELECT id, email, name FROM users WHERE email = ?"), {email.trimmed()});
    if (!q.next())
        return std::nullopt;
    return UserRecord{q.value(0).toLongLong(), q.value(1).toString(), q.value(2).toString()};
}

std::optional<OrgRecord> Accounts::orgBySlug(const QString &slug)
{
    QSqlQuery q = m_db.exec(QStringLiteral("SELECT id, slug, name FROM orgs WHERE slug = ?"), {slug});
    if (!q.next())
        return std::nullopt;
    return OrgRecord{q.value(0).toLongLong(), q.value(1).toString(), q.value(2).toString()};
}

std::optional<MembershipRecord> Accounts::membership(qint64 orgId, qint64 userId)
{
    // The inner join means a membership whose role row is missing yields no row, and so nullopt.
    QSqlQuery q = m_db.exec(QStringLiteral("SELECT r.key, r.name, r.permissions FROM memberships m "
                                           "JOIN roles r ON r.id = m.role_id "
                                           "WHERE m.org_id = ? AND m.user_id = ?"),
                            {orgId, userId});
    if (!q.next())
        return std::nullopt;
    QStringList permissions;
    // Permissions are stored as JSON array text. Text that is not valid JSON, or is not an array,
    // gives an empty list, and entries that are not strings become empty strings.
    const QJsonArray list = QJsonDocument::fromJson(q.value(2).toString().toUtf8()).array();
    for (const auto &p : list)
        permissions.append(p.toString());
    return MembershipRecord{q.value(0).toString(), q.value(1).toString(), permissions};
}

bool Accounts::moduleEnabled(qint64 orgId, const QString &module)
{
    const auto enabled =
        m_db.scalar(QStringLiteral("SELECT enabled FROM org_modules WHERE org_id = ? AND module = ?"), {orgId, module});
    // No row reads as disabled; any non-zero value reads as enabled.
    return enabled && enabled->toInt() != 0;
}

bool Accounts::setModule(qint64 orgId, const QString &module, bool enabled)
{
    // Inserts the row or overwrites its flag. Success means the returned query is active.
    return m_db
        .exec(QStringLiteral("INSERT INTO org_modules(org_id, module, enabled) VALUES(?, ?, ?) "
                             "ON CONFLICT(org_id, module) DO UPDATE SET enabled = excluded.enabled"),
              {orgId, module, enabled ? 1 : 0})
        .isActive();
}

} // namespace vl::standin
