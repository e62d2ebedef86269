/*
 * Routes Qt's messages through one process-wide Log: install sets the filter rules, creates the
 * Log and swaps in handler, keeping the previous handler for uninstall to restore. Each message
 * becomes one UTF-8 line of UTC time, level and category, written under a mutex to standard output
 * and the file, which is reopened when closed and rotated before it would pass kMaxBytes.
 */
#include "log.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QLoggingCategory>

#include <cstdio>

namespace vl::host {

namespace {
// Null outside install and uninstall, which makes a repeated install or uninstall do nothing.
Log *g_log = nullptr;
QtMessageHandler g_previous = nullptr;

const char *levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return "DEBUG";
    case QtInfoMsg: return "INFO";
    case QtWarningMsg: return "WARN";
    case QtCriticalMsg: return "ERROR";
    case QtFatalMsg: return "FATAL";
    }
    return "INFO";
}

void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // A message without a category is logged under "default".
    if (g_log)
        g_log->write(type, context.category ? context.category : "default", message);
}
} // namespace

QString Log::filterRules()
{
    // Qt's own categories and every module of ours stay at Warn; the three named targets get Info.
    return QStringLiteral("*.debug=false\n*.info=false\n"
                          "velmora_desktop_lib.info=true\n"
                          "renderer.info=true\n"
                          "velmora.updater.info=true\n");
}

void Log::install(const QString &folder, bool toStdout)
{
    if (g_log)
        return;
    QLoggingCategory::setFilterRules(filterRules());
    g_log = new Log(folder, toStdout);
    g_previous = qInstallMessageHandler(handler);
}

void Log::uninstall()
{
    if (!g_log)
        return;
    qInstallMessageHandler(g_previous);
    delete g_log;
    g_log = nullptr;
}

QString Log::filePath()
{
    return g_log ? g_log->path() : QString();
}

Log::Log(QString folder, bool toStdout)
    : m_folder(std::move(folder))
    , m_path(QDir(m_folder).absoluteFilePath(QString::fromLatin1(kBaseName) + QStringLiteral(".log")))
    , m_stdout(toStdout)
{
    // If opening fails the file stays closed, and write tries again on each line.
    QDir().mkpath(m_folder);
    openFile();
}

bool Log::openFile()
{
    m_file.setFileName(m_path);
    // The log names the user's organisations, calls and peers: its owner alone may read it.
    constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text, ownerOnly))
        return false;
    m_file.setPermissions(ownerOnly); // a file an older version made
    return true;
}

void Log::write(QtMsgType type, const char *category, const QString &message)
{
    const QByteArray line = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toUtf8() + ' ' + '['
                          + levelName(type) + "] [" + category + "] " + message.toUtf8() + '\n';
    QMutexLocker lock(&m_mutex);
    if (m_stdout) {
        std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
        std::fflush(stdout);
    }
    if (!m_file.isOpen() && !openFile())
        return;
    // An empty file is never rotated, so a single line longer than kMaxBytes is still written.
    // Example: 1,999,950 bytes plus a 60-byte line gives 2,000,010, past 2,000,000, so rotate runs
    // first.
    if (m_file.size() > 0 && m_file.size() + line.size() > kMaxBytes)
        rotate();
    m_file.write(line);
    m_file.flush();
}

void Log::rotate()
{
    m_file.close();
    const auto numbered = [this](int n) {
        return QDir(m_folder).absoluteFilePath(QStringLiteral("%1.%2.log").arg(QString::fromLatin1(kBaseName)).arg(n));
    };
    // Oldest first, then downwards so no rename lands on a file still kept: with kKeptFiles 3,
    // velmora.3.log goes, .2 becomes .3, .1 becomes .2, and the live file becomes .1.
    QFile::remove(numbered(kKeptFiles));
    for (int n = kKeptFiles - 1; n >= 1; --n)
        QFile::rename(numbered(n), numbered(n + 1));
    QFile::rename(m_path, numbered(1));
    openFile();
}

} // namespace vl::host
