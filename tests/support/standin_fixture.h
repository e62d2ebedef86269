#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QProcess>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUrl>

#include <memory>

class QNetworkAccessManager;

namespace vl::test {

// Runs the real velmora-standin ($VL_BIN_DIR/standin/velmora-standin) on a free loopback port with
// a fresh SQLite file in a temporary folder. Tests that use it depend on the velmora-standin target.
//
//   vl::test::StandinProcess standin;
//   ASSERT_TRUE(standin.start()) << standin.stderrLog();
//   const QString token = standin.mintToken();
//   auto reply = standin.request("GET", "/api/v1/orgs/demo/__echo", {}, token.toUtf8());
class StandinProcess
{
public:
    explicit StandinProcess(QStringList extraArgs = {QStringLiteral("--test-controls")}, bool seedDemo = true);
    ~StandinProcess(); // stops it (SIGTERM, then kill), removes the temp db folder
    StandinProcess(const StandinProcess &) = delete;
    StandinProcess &operator=(const StandinProcess &) = delete;

    bool start();         // fresh temp SQLite file, PORT 0, waits for "listening on …"
    QUrl baseUrl() const; // http://127.0.0.1:PORT
    QString dbPath() const;
    qint64 pid() const;
    QString stderrLog() const; // what it logged so far

    // A test control (or any request): sends, spins the event loop until the answer, returns
    // {status, json body}. A body other than null goes out as JSON with Content-Type
    // "application/json". status is 0 when no answer came (connection refused, cut, timeout);
    // body is undefined when the answer is not JSON, raw holds the bytes either way.
    struct Reply
    {
        int status = 0;
        QJsonValue body;
        QByteArray raw;
        QHash<QByteArray, QByteArray> headers; // names in lower case
    };
    Reply request(const QByteArray &method, const QString &pathAndQuery, const QJsonValue &body = {},
                  const QByteArray &bearer = {});
    // The same with a raw body and any headers (a form post, "X-VL-MFA-Trust", …).
    Reply send(const QByteArray &method, const QString &pathAndQuery, const QByteArray &payload,
               const QList<QPair<QByteArray, QByteArray>> &headers);
    QString mintToken(const QString &email = QStringLiteral("demo@velmora.test"));
    int requestCount(const QByteArray &method, const QString &path);
    void stop();

    // Beyond the shared API: for tests of the stand-in itself.
    // Uses this database file instead of a fresh one (kept when the fixture goes).
    void setDbPath(const QString &path) { m_dbPath = path; }
    // After start() failed or stop(): the exit code and what it printed.
    int exitCode() const;
    QString stdoutLog() const;
    // The folder that holds the database; lives as long as the fixture.
    QString folder() const;
    // Sends SIGTERM and waits up to timeoutMs for the process to end; true when it exited by itself.
    bool terminate(int timeoutMs = 5000);

    static QString binaryPath();

private:
    void readOutput();

    QStringList m_extraArgs;
    bool m_seedDemo;
    QTemporaryDir m_dir;
    QString m_dbPath;
    std::unique_ptr<QProcess> m_process;
    std::unique_ptr<QNetworkAccessManager> m_network;
    QByteArray m_stdout;
    QByteArray m_stderr;
    quint16 m_port = 0;
};

} // namespace vl::test
