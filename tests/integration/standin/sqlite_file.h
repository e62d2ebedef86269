#pragma once

#include <QtCore/QFile>
#include <QtCore/QUuid>
#include <QtCore/QVariant>
#include <QtSql/QSqlDatabase>
#include <QtSql/QSqlError>
#include <QtSql/QSqlQuery>

// Direct access to a stand-in's SQLite file from a test, while the service is stopped.
class SqliteFile
{
public:
    explicit SqliteFile(const QString &path)
        : m_name(QUuid::createUuid().toString())
    {
        auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        db.open();
    }
    ~SqliteFile()
    {
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }

    // Runs every statement of a script; the first failure is returned.
    QString runScript(const QString &file)
    {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly))
            return QStringLiteral("cannot read ") + file;
        // Whole lines whose trimmed text starts with "--" are dropped; the remaining text is split
        // at every ';', so "a;\n-- note\nb;" runs a and then b, and blank pieces are skipped. An
        // empty result means every statement ran.
        QStringList lines;
        for (const QString &line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
            if (!line.trimmed().startsWith(QLatin1String("--")))
                lines << line;
        }
        for (const QString &statement : lines.join(QLatin1Char('\n')).split(QLatin1Char(';'))) {
            if (statement.trimmed().isEmpty())
                continue;
            if (QString error = exec(statement); !error.isEmpty())
                return error;
        }
        return {};
    }

    QString exec(const QString &sql)
    {
        QSqlQuery q(QSqlDatabase::database(m_name, false));
        // An empty string means success; otherwise the driver's error text is returned.
        return q.exec(sql) ? QString() : q.lastError().text();
    }

    QVariant scalar(const QString &sql)
    {
        QSqlQuery q(QSqlDatabase::database(m_name, false));
        // A failed query and a query with no rows both give a null QVariant; otherwise the first
        // column of the first row is returned.
        if (!q.exec(sql) || !q.next())
            return {};
        return q.value(0);
    }

private:
    QString m_name;
};
