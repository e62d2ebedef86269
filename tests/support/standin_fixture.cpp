/*
 * Runs the velmora-standin program from VL_BIN_DIR as a child process, on a loopback port the
 * system picks and with its own SQLite file in a temporary folder, and talks HTTP to it one call
 * at a time. start launches it and waits until its standard output announces the port; readOutput
 * gathers both output streams and parses that line. request turns a JSON body and a bearer token
 * into headers for send, which waits for the reply or a timeout; mintToken and requestCount are
 * calls on its /__standin routes. stop, which the destructor and start also call, drops the
 * network manager and ends the process.
 */
#include "standin_fixture.h"

#include "test_support.h"

#include <QtCore/QDir>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QUrlQuery>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

namespace vl::test {

namespace {
// Generous: the sanitizer build on a busy two-core machine starts far slower than a release one.
constexpr int kStartTimeoutMs = 20000;
// How long send waits for one reply; after that the reply is aborted and a default-built Reply is
// returned.
constexpr int kRequestTimeoutMs = 30000;

QJsonValue parseJson(const QByteArray &raw)
{
    // An empty or blank body comes back Undefined, just like one that does not parse; raw still
    // holds the bytes.
    if (raw.trimmed().isEmpty())
        return QJsonValue(QJsonValue::Undefined);
    QJsonParseError error{};
    // The brackets let a bare scalar such as 42 or "x" parse, because a JSON document must be an
    // array or object; input holding two values, like 1,2, yields an array of size 2 and is
    // rejected.
    const QJsonDocument doc = QJsonDocument::fromJson("[" + raw + "]", &error);
    if (error.error != QJsonParseError::NoError || doc.array().size() != 1)
        return QJsonValue(QJsonValue::Undefined);
    return doc.array().at(0);
}

QByteArray toJson(const QJsonValue &value)
{
    // This mirrors parseJson: the value is written inside a one-element array and the brackets are
    // cut off, so 5 becomes [5] and then 5.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}
} // namespace

StandinProcess::StandinProcess(QStringList extraArgs, bool seedDemo)
    : m_extraArgs(std::move(extraArgs))
    , m_seedDemo(seedDemo)
{
    // The database lives in the temporary folder, so it is removed together with it.
    m_dbPath = QDir(m_dir.path()).absoluteFilePath(QStringLiteral("standin.sqlite"));
}

StandinProcess::~StandinProcess()
{
    stop();
}

QString StandinProcess::binaryPath()
{
    return QDir(qEnvironmentVariable("VL_BIN_DIR")).absoluteFilePath(QStringLiteral("standin/velmora-standin"));
}

bool StandinProcess::start()
{
    // start may run more than once: the old process is stopped and the logs and port are cleared,
    // so any port found belongs to this run.
    stop();
    m_stdout.clear();
    m_stderr.clear();
    m_port = 0;
    if (!m_dir.isValid())
        return false;

    m_process = std::make_unique<QProcess>();
    // The process is the context object, so these connections end when m_process is replaced.
    QObject::connect(m_process.get(), &QProcess::readyReadStandardOutput, m_process.get(), [this] { readOutput(); });
    QObject::connect(m_process.get(), &QProcess::readyReadStandardError, m_process.get(), [this] { readOutput(); });
    // Port 0 lets the system choose a port; the chosen port is learned from the program's output.
    QStringList args{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--db"), m_dbPath};
    if (m_seedDemo)
        args << QStringLiteral("--seed") << QStringLiteral("demo");
    args << m_extraArgs;
    m_process->start(binaryPath(), args);
    if (!m_process->waitForStarted(kStartTimeoutMs))
        return false;

    // The wait also ends when the process exits early, so a crash does not use up the whole
    // timeout; m_port then stays 0 and start returns false.
    const bool ready =
        waitFor([this] { return m_port != 0 || m_process->state() == QProcess::NotRunning; }, kStartTimeoutMs);
    readOutput();
    return ready && m_port != 0;
}

void StandinProcess::readOutput()
{
    if (!m_process)
        return;
    m_stdout += m_process->readAllStandardOutput();
    m_stderr += m_process->readAllStandardError();
    if (m_port == 0) {
        constexpr QByteArrayView prefix = "listening on http://127.0.0.1:";
        for (const QByteArray &line : m_stdout.split('\n')) {
            if (line.startsWith(prefix) && line.size() > prefix.size()) {
                m_port = static_cast<quint16>(line.mid(prefix.size()).trimmed().toUInt());
                break;
            }
        }
    }
}

QUrl StandinProcess::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port));
}

QString StandinProcess::dbPath() const
{
    return m_dbPath;
}

QString StandinProcess::folder() const
{
    return m_dir.path();
}

qint64 StandinProcess::pid() const
{
    return m_process ? m_process->processId() : 0;
}

QString StandinProcess::stderrLog() const
{
    // readOutput only appends and parses, so the const_cast lets a const getter pull in pending
    // output first.
    const_cast<StandinProcess *>(this)->readOutput();
    return QString::fromUtf8(m_stderr);
}

QString StandinProcess::stdoutLog() const
{
    const_cast<StandinProcess *>(this)->readOutput();
    return QString::fromUtf8(m_stdout);
}

int StandinProcess::exitCode() const
{
    // Returns -1 while the process runs or when it never started.
    return m_process && m_process->state() == QProcess::NotRunning ? m_process->exitCode() : -1;
}

StandinProcess::Reply StandinProcess::request(const QByteArray &method, const QString &pathAndQuery,
                                              const QJsonValue &body, const QByteArray &bearer)
{
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray payload;
    // The default argument is a null value: no body. (A JSON null cannot be sent this way.)
    if (!body.isUndefined() && !body.isNull()) {
        payload = toJson(body);
        headers.append({QByteArray("Content-Type"), QByteArray("application/json")});
    }
    if (!bearer.isEmpty())
        headers.append({QByteArray("Authorization"), "Bearer " + bearer});
    return send(method, pathAndQuery, payload, headers);
}

StandinProcess::Reply StandinProcess::send(const QByteArray &method, const QString &pathAndQuery,
                                           const QByteArray &payload,
                                           const QList<QPair<QByteArray, QByteArray>> &headers)
{
    if (!m_network)
        m_network = std::make_unique<QNetworkAccessManager>();
    QNetworkRequest request(QUrl(baseUrl().toString() + pathAndQuery));
    // Redirects are not followed, so a test sees the 3xx status and the Location header itself.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);

    QNetworkReply *reply = m_network->sendCustomRequest(request, method, payload);
    const bool finished = waitFor([reply] { return reply->isFinished(); }, kRequestTimeoutMs);
    Reply result;
    if (finished) {
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.raw = reply->readAll();
        result.body = parseJson(result.raw);
        for (const auto &[name, value] : reply->rawHeaderPairs())
            result.headers.insert(name.toLower(), value);
    } else {
        reply->abort();
    }
    reply->deleteLater();
    return result;
}

QString StandinProcess::mintToken(const QString &email)
{
    const Reply reply =
        request("POST", QStringLiteral("/__standin/token"), QJsonObject{{QStringLiteral("email"), email}});
    // Returns an empty string when the call fails or the answer has no accessToken.
    return reply.body.toObject().value(QStringLiteral("accessToken")).toString();
}

int StandinProcess::requestCount(const QByteArray &method, const QString &path)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("method"), QString::fromLatin1(method));
    query.addQueryItem(QStringLiteral("path"), QString::fromUtf8(QUrl::toPercentEncoding(path, "/")));
    const Reply reply = request("GET", QStringLiteral("/__standin/requests?") + query.toString(QUrl::FullyEncoded));
    // Returns -1 when the answer carries no count, for example after a failed or timed-out
    // request.
    return reply.body.toObject().value(QStringLiteral("count")).toInt(-1);
}

bool StandinProcess::terminate(int timeoutMs)
{
    // A process that was never started or has already exited counts as a clean exit.
    if (!m_process || m_process->state() == QProcess::NotRunning)
        return true;
    m_process->terminate();
    const bool exited = m_process->waitForFinished(timeoutMs);
    readOutput();
    return exited;
}

void StandinProcess::stop()
{
    // The manager is dropped on every stop, so send builds a fresh one after a restart.
    m_network.reset();
    if (!m_process)
        return;
    // terminate is tried first with its default wait; the process is killed only when that wait
    // runs out.
    if (!terminate()) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
    readOutput();
}

} // namespace vl::test
