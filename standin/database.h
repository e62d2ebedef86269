#pragma once

#include <QtCore/QString>
#include <QtCore/QVariant>
#include <QtSql/QSqlDatabase>
#include <QtSql/QSqlQuery>

#include <optional>

namespace vl::standin {

// The service's one SQLite file, used in WAL mode with foreign keys on. All access happens on
// the main thread, so one connection serves every request.
class Database
{
public:
    Database();
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    // Opens (creating when missing) the file and reads its header, writing nothing; false with
    // lastError() on failure.
    bool open(const QString &path);
    // Switches the file to write-ahead logging (a change to the file, so only after the schema
    // version has been accepted).
    bool enableWal();
    void close();
    QString lastError() const { return m_error; }
    QSqlDatabase &handle() { return m_db; }

    // Runs one statement with positional (?) bindings. Returns the executed query (check
    // isActive()); a failure is logged and kept in lastError().
    QSqlQuery exec(const QString &sql, const QVariantList &bindings = {});
    // The first column of the first row, when there is one.
    std::optional<QVariant> scalar(const QString &sql, const QVariantList &bindings = {});

    bool transaction();
    bool commit();
    void rollback();

    // PRAGMA user_version.
    int userVersion();
    bool setUserVersion(int version);

    // Key-value settings of the service (the token signing key, the desktop policy, …).
    std::optional<QString> setting(const QString &key);
    bool setSetting(const QString &key, const QString &value);

private:
    QString m_connectionName;
    QSqlDatabase m_db;
    QString m_error;
};

} // namespace vl::standin
