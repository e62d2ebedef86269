#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

namespace vl::standin {

class Database;

// The service's schema as an ordered list of migrations; PRAGMA user_version holds the number of
// the last one applied. Migrations are only ever appended: a released step is never edited, so a
// file made by any older build can be brought up to date.
class Schema
{
public:
    struct Migration
    {
        int version;
        QString description;
        QStringList statements;
    };

    static const QList<Migration> &migrations();
    static int latestVersion();

    enum class Outcome { UpToDate, Migrated, TooNew, Failed };
    struct Result
    {
        Outcome outcome;
        int fromVersion = 0;
        int toVersion = 0;
        QString error;
    };

    // Switches the file to write-ahead logging and applies every missing migration in one
    // transaction. A file whose version is newer than this build knows is left untouched.
    static Result migrate(Database &db);
};

} // namespace vl::standin
