// The stand-in as a process: command line, start-up line, request log, database lifecycle, stop.
#include "sqlite_file.h"
#include "standin_fixture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <csignal>

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>

using vl::test::StandinProcess;

namespace {

// The number of users the demo seed creates, which the migration and reseeding tests add to their
// expected user counts.
constexpr int kDemoUsers = 5;

// Picks out the request log lines, one method, path and three-digit status per line, from the rest
// of stderr; the path part matches any non-space text, so a query would still match and is checked
// for separately.
QStringList requestLogLines(const QString &log)
{
    static const QRegularExpression line(QStringLiteral("^(GET|POST|PUT|PATCH|DELETE|HEAD|OPTIONS) \\S+ \\d{3}$"));
    QStringList lines;
    for (const QString &l : log.split(QLatin1Char('\n'))) {
        if (line.match(l).hasMatch())
            lines << l;
    }
    return lines;
}

QString fileIn(const StandinProcess &standin, const QString &name)
{
    // Files made here live in the fixture's own folder.
    return QDir(standin.folder()).absoluteFilePath(name);
}

} // namespace

TEST(StandinProcessTest, PrintsOneListeningLineAndLogsRequestsWithoutQueryOrToken)
{
    StandinProcess standin;
    ASSERT_TRUE(standin.start()) << standin.stderrLog().toStdString();

    // stdout must hold exactly one line, naming the address the server actually listens on.
    EXPECT_EQ(standin.stdoutLog(), QStringLiteral("listening on %1\n").arg(standin.baseUrl().toString()));
    EXPECT_NE(standin.baseUrl().port(), 0);

    // Minting the token is itself a request, which is why the log's first expected line is the
    // token control.
    const QString token = standin.mintToken();
    ASSERT_FALSE(token.isEmpty());
    const auto echo =
        standin.request("GET", QStringLiteral("/api/v1/orgs/demo/__echo?token=s3cr3t-ticket&x=1"), {}, token.toUtf8());
    EXPECT_EQ(echo.status, 200);
    EXPECT_EQ(standin.request("GET", QStringLiteral("/no/such/route?access_token=s3cr3t-ticket")).status, 404);

    // stderr fills in asynchronously, so the test waits for at least three log lines before
    // comparing.
    ASSERT_TRUE(vl::test::waitFor([&] { return requestLogLines(standin.stderrLog()).size() >= 3; }));
    const QString log = standin.stderrLog();
    EXPECT_EQ(requestLogLines(log), (QStringList{QStringLiteral("POST /__standin/token 200"),
                                                 QStringLiteral("GET /api/v1/orgs/demo/__echo 200"),
                                                 QStringLiteral("GET /no/such/route 404")}));
    // Neither the bearer token nor any query value may appear anywhere in stderr, and no '?' at
    // all.
    EXPECT_FALSE(log.contains(token)) << "the access token reached the log";
    EXPECT_FALSE(log.contains(QLatin1String("s3cr3t-ticket"))) << "a query string reached the log";
    EXPECT_FALSE(log.contains(QLatin1Char('?')));
}

// Stopping with a request still held must exit with code 0, end the pending reply, and leave no
// -wal file next to the database, which would show that the database was not closed properly.
TEST(StandinProcessTest, SigtermStopsCleanlyAndLeavesACheckpointedDatabase)
{
    StandinProcess standin;
    ASSERT_TRUE(standin.start());
    // Hold one answer back so that a request is in flight when the signal comes.
    ASSERT_EQ(standin
                  .request("POST", QStringLiteral("/__standin/delay"),
                           QJsonObject{{QStringLiteral("method"), QStringLiteral("GET")},
                                       {QStringLiteral("path"), QStringLiteral("/api/v1/public/desktop-policy")},
                                       {QStringLiteral("ms"), 60000}})
                  .status,
              204);
    QNetworkAccessManager network;
    QNetworkReply *pending =
        network.get(QNetworkRequest(QUrl(standin.baseUrl().toString() + "/api/v1/public/desktop-policy")));
    // Waiting until the held request is counted makes sure it really is in flight when the signal
    // arrives.
    ASSERT_TRUE(vl::test::waitFor([&] { return standin.requestCount("GET", "/api/v1/public/desktop-policy") == 1; }));

    ASSERT_TRUE(standin.terminate()) << "velmora-standin did not stop on SIGTERM";
    EXPECT_EQ(standin.exitCode(), 0);
    EXPECT_TRUE(vl::test::waitFor([&] { return pending->isFinished(); }));
    EXPECT_FALSE(QFile::exists(standin.dbPath() + QStringLiteral("-wal")))
        << "the write-ahead log was left behind: the database was not closed";
    delete pending;
}

TEST(StandinProcessTest, SigintStopsItToo)
{
    StandinProcess standin;
    ASSERT_TRUE(standin.start());
    // The signal is sent directly with POSIX kill; the wait below relies on exitCode() staying -1
    // while the process runs.
    ASSERT_EQ(::kill(static_cast<pid_t>(standin.pid()), SIGINT), 0);
    ASSERT_TRUE(vl::test::waitFor([&] { return standin.exitCode() != -1; }, 10000));
    EXPECT_EQ(standin.exitCode(), 0);
    EXPECT_FALSE(QFile::exists(standin.dbPath() + QStringLiteral("-wal")));
}

TEST(StandinProcessTest, MigratesAnOlderDatabaseAndKeepsItsData)
{
    StandinProcess standin;
    {
        SqliteFile old(fileIn(standin, QStringLiteral("old.sqlite")));
        ASSERT_EQ(old.runScript(QStringLiteral(VL_STANDIN_TEST_DATA "/schema_v1.sql")), QString());
    }
    standin.setDbPath(fileIn(standin, QStringLiteral("old.sqlite")));
    ASSERT_TRUE(standin.start()) << standin.stderrLog().toStdString();

    // The old user is still there and can hold a token, which needs the newer token table.
    const QString token = standin.mintToken(QStringLiteral("old@velmora.test"));
    ASSERT_FALSE(token.isEmpty()) << standin.stderrLog().toStdString();
    const auto echo = standin.request("GET", QStringLiteral("/api/v1/orgs/legacy/__echo"), {}, token.toUtf8());
    EXPECT_EQ(echo.status, 200);
    EXPECT_EQ(echo.body[QStringLiteral("user")].toString(), QStringLiteral("old@velmora.test"));
    // The demo seed joined the old data instead of replacing it.
    EXPECT_FALSE(standin.mintToken().isEmpty());
    standin.stop();

    SqliteFile db(standin.dbPath());
    // After migration the schema version is 5, the legacy organisation keeps its name, and the
    // users are the one old user plus the demo seed, 1 + 5 = 6.
    EXPECT_EQ(db.scalar(QStringLiteral("PRAGMA user_version")).toInt(), 5);
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT name FROM orgs WHERE slug = 'legacy'")).toString(),
              QStringLiteral("Legacy Ltd"));
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM users")).toInt(), 1 + kDemoUsers);
}

// Each unusable file must make start fail with its own exit code and message, print nothing on
// stdout, and leave the file byte for byte as it was, which the SHA-256 comparison checks.
TEST(StandinProcessTest, RefusesDatabasesItCannotUseAndLeavesThemUntouched)
{
    struct Case
    {
        const char *name;
        // Exactly one of these two is set in each case: setupSql when it is non-empty, otherwise
        // fileContent.
        QByteArray setupSql;    // run on a fresh SQLite file, or
        QByteArray fileContent; // written as the file
        int exitCode;
        const char *message;
    };
    const Case cases[] = {
        {"newer schema", "CREATE TABLE future(x); PRAGMA user_version = 999", {}, 4, "newer"},
        {"someone else's SQLite file",
         "CREATE TABLE users(x); INSERT INTO users VALUES(1)",
         {},
         3,
         "not made by velmora-standin"},
        {"not a database",
         {},
         QByteArray("this is not SQLite, just text that must survive\n").repeated(200),
         3,
         "not a usable SQLite database"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StandinProcess standin;
        const QString path = fileIn(standin, QStringLiteral("given.sqlite"));
        if (!c.setupSql.isEmpty()) {
            SqliteFile db(path);
            // Split on ';' and run one statement at a time.
            for (const QByteArray &sql : c.setupSql.split(';'))
                ASSERT_EQ(db.exec(QString::fromUtf8(sql)), QString());
        } else {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.fileContent);
        }
        QFile before(path);
        ASSERT_TRUE(before.open(QIODevice::ReadOnly));
        const QByteArray hashBefore = QCryptographicHash::hash(before.readAll(), QCryptographicHash::Sha256);
        before.close();

        standin.setDbPath(path);
        EXPECT_FALSE(standin.start());
        // start() has already failed; this waits until the exit code is known before checking it.
        EXPECT_TRUE(vl::test::waitFor([&] { return standin.exitCode() != -1; }));
        EXPECT_EQ(standin.exitCode(), c.exitCode);
        EXPECT_TRUE(standin.stderrLog().contains(QLatin1String(c.message))) << standin.stderrLog().toStdString();
        EXPECT_TRUE(standin.stdoutLog().isEmpty());

        QFile after(path);
        ASSERT_TRUE(after.open(QIODevice::ReadOnly));
        EXPECT_EQ(QCryptographicHash::hash(after.readAll(), QCryptographicHash::Sha256), hashBefore);
    }
}

// Starting twice on the same database must not seed a second copy of the demo data, and the
// database may hold only hashes of passwords and tokens.
TEST(StandinProcessTest, SeedingTwiceKeepsOneDemoOrganisationAndStoresNoSecretInTheClear)
{
    StandinProcess standin;
    ASSERT_TRUE(standin.start());
    const QString token = standin.mintToken();
    ASSERT_FALSE(token.isEmpty());
    standin.stop();
    // The second start reuses the database path from the first, so the seed runs again on existing
    // data.
    ASSERT_TRUE(standin.start()) << standin.stderrLog().toStdString();
    standin.stop();

    SqliteFile db(standin.dbPath());
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM orgs WHERE slug = 'demo'")).toInt(), 1);
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM users")).toInt(), kDemoUsers);
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM extensions e JOIN users u ON u.id = e.user_id "
                                       "WHERE u.email = 'demo@velmora.test'"))
                  .toInt(),
              1);
    const QString hash =
        db.scalar(QStringLiteral("SELECT password_hash FROM users WHERE email = 'demo@velmora.test'")).toString();
    // The password is stored as an argon2id hash, and the checked plain string must not appear
    // inside it.
    EXPECT_TRUE(hash.startsWith(QLatin1String("$argon2id$"))) << hash.toStdString();
    EXPECT_FALSE(hash.contains(QLatin1String("velmora-demo")));
    // The token is found only as the hex SHA-256 of its text, exactly once.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM access_tokens WHERE token_hash = '%1'")
                            .arg(QString::fromLatin1(
                                QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex())))
                  .toInt(),
              1);
    // QString::arg turns '%%1%' into a LIKE pattern with '%' on both sides of the token's first 20
    // characters, so no stored hash may contain that prefix.
    EXPECT_EQ(
        db.scalar(QStringLiteral("SELECT count(*) FROM access_tokens WHERE token_hash LIKE '%%1%'").arg(token.left(20)))
            .toInt(),
        0);
}

// Every bad command line must exit with code 2 and the usage text on stderr, before any database
// file is made.
TEST(StandinProcessTest, RejectsABadCommandLine)
{
    struct Case
    {
        const char *name;
        QStringList args;
    };
    const Case cases[] = {
        {"no --db", {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")}},
        {"no --listen", {QStringLiteral("--db"), QStringLiteral("x.sqlite")}},
        {"not loopback",
         {QStringLiteral("--listen"), QStringLiteral("0.0.0.0:0"), QStringLiteral("--db"), QStringLiteral("x.sqlite")}},
        {"no port",
         {QStringLiteral("--listen"), QStringLiteral("127.0.0.1"), QStringLiteral("--db"), QStringLiteral("x.sqlite")}},
        {"unknown seed",
         {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--db"), QStringLiteral("x.sqlite"),
          QStringLiteral("--seed"), QStringLiteral("big")}},
        {"unknown switch",
         {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--db"), QStringLiteral("x.sqlite"),
          QStringLiteral("--verbose")}},
    };
    QTemporaryDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QProcess process;
        // x.sqlite is a relative path, so it would appear in this temporary directory if the
        // process created it.
        process.setWorkingDirectory(dir.path());
        process.start(StandinProcess::binaryPath(), c.args);
        ASSERT_TRUE(process.waitForFinished(20000));
        EXPECT_EQ(process.exitCode(), 2);
        EXPECT_TRUE(process.readAllStandardError().contains("usage: velmora-standin"));
        EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
        EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("x.sqlite"))));
    }
}
