/*
 * Wraps one named Qt SQLite connection. open() connects and checks that the file is a database,
 * and exec() prepares, binds and runs one statement. scalar(), the user_version pair and the
 * settings pair are all built on exec(). A failing step stores its message in m_error instead of
 * throwing, and callers read it through lastError() after a false or empty result. close() takes
 * the named connection out of Qt's registry, and the destructor calls it.
 */
#include "database.h"

#include "standin_logging.h"

#include <QtCore/QFileInfo>
#include <QtCore/QUuid>
#include <QtSql/QSqlError>

namespace vl::standin {

// A random suffix makes each instance's connection name unique. Qt keeps connections in one
// process-wide registry by name, and adding the same name again replaces the earlier connection.
Database::Database()
    : m_connectionName(QStringLiteral("velmora-standin-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
}

Database::~Database()
{
    close();
}

bool Database::open(const QString &path)
{
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    if (!m_db.isValid()) {
        m_error = QStringLiteral("the SQLite driver of Qt is not available");
        return false;
    }
    m_db.setDatabaseName(path);
    // With this option SQLite waits up to 5000 ms for a lock held by another connection before a
    // statement fails as busy.
    m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!m_db.open()) {
        m_error = m_db.lastError().text();
        return false;
    }
    // Reading the header first: a file that is not a database fails here, before anything is
    // written to it.
    if (!scalar(QStringLiteral("PRAGMA user_version"))) {
        m_error = QStringLiteral("%1 is not a usable SQLite database: %2").arg(QFileInfo(path).fileName(), m_error);
        return false;
    }
    return exec(QStringLiteral("PRAGMA foreign_keys=ON")).isActive();
}

bool Database::enableWal()
{
    const auto mode = scalar(QStringLiteral("PRAGMA journal_mode=WAL"));
    if (!mode || mode->toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0) {
        if (mode)
            m_error = QStringLiteral("the database refused write-ahead logging (%1)").arg(mode->toString());
        return false;
    }
    return true;
}

void Database::close()
{
    if (m_db.isValid()) {
        if (m_db.isOpen())
            m_db.close();
        // This handle's copy is dropped first so that removeDatabase() finds no live reference to
        // the connection; Qt warns when one remains.
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connectionName);
    }
}

QSqlQuery Database::exec(const QString &sql, const QVariantList &bindings)
{
    QSqlQuery query(m_db);
    if (!query.prepare(sql)) {
        m_error = query.lastError().text();
        qCWarning(lcStandin).noquote() << "SQL prepare failed:" << m_error << "in" << sql;
        // The unprepared query is returned inactive, so callers that check isActive() see the
        // failure.
        return query;
    }
    // Values fill the ? placeholders in list order.
    for (const QVariant &value : bindings)
        query.addBindValue(value);
    if (!query.exec()) {
        m_error = query.lastError().text();
        qCWarning(lcStandin).noquote() << "SQL failed:" << m_error << "in" << sql;
    }
    return query;
}

std::optional<QVariant> Database::scalar(const QString &sql, const QVariantList &bindings)
{
    QSqlQuery query = exec(sql, bindings);
    // A failed statement and a statement that returns no rows both give nullopt.
    if (!query.isActive() || !query.next())
        return std::nullopt;
    const QVariant value = query.value(0);
    // Release the statement now: an unfinished one keeps SQLite inside its read transaction.
    query.finish();
    return value;
}

bool Database::transaction()
{
    if (!m_db.transaction()) {
        m_error = m_db.lastError().text();
        return false;
    }
    return true;
}

bool Database::commit()
{
    if (!m_db.commit()) {
        m_error = m_db.lastError().text();
        return false;
    }
    return true;
}

void Database::rollback()
{
    m_db.rollback();
}

int Database::userVersion()
{
    const auto v = scalar(QStringLiteral("PRAGMA user_version"));
    return v ? v->toInt() : -1;
}

bool Database::setUserVersion(int version)
{
    // PRAGMA takes no bound parameters; the value is our own integer.
    return exec(QStringLiteral("PRAGMA user_version=%1").arg(version)).isActive();
}

std::optional<QString> Database::setting(const QString &key)
{
    const auto v = scalar(QStringLiteral("SELECT value FROM settings WHERE key = ?"), {key});
    // A missing key and a failed query both give nullopt.
    if (!v)
        return std::nullopt;
    return v->toString();
}

bool Database::setSetting(const QString &key, const QString &value)
{
    // The upsert overwrites the value of an existing key. ON CONFLICT(key) needs a unique
    // constraint on settings.key.
    return exec(QStringLiteral("INSERT INTO settings(key, value) VALUES(?, ?) "
                               "ON CONFLICT(key) DO UPDATE SET value = excluded.value"),
                {key, value})
        .isActive();
}

} // namespace vl::standin
