#pragma once

#include <QtCore/QFile>
#include <QtCore/QMutex>
#include <QtCore/QString>

namespace vl::host {

// The host log: a file named "velmora" in the per-user log folder, and standard output.
// Warn and above for everything; Info and above for the host itself, for "renderer" (lines the UI
// relays through desktop_log) and for the updater. The file is rotated once it would pass
// kMaxBytes: velmora.log → velmora.1.log → … → velmora.{kKeptFiles}.log, the oldest dropped.
class Log
{
public:
    static constexpr qint64 kMaxBytes = 2'000'000;
    static constexpr int kKeptFiles = 3;
    static constexpr auto kBaseName = "velmora";
    static constexpr auto kRendererTarget = "renderer";
    static constexpr auto kUpdaterTarget = "velmora.updater";

    // The filter rules above, in Qt's logging-rule syntax. QT_LOGGING_RULES still overrides them
    // for developers.
    static QString filterRules();

    // Installs the message handler writing to folder/velmora.log and standard output.
    static void install(const QString &folder, bool toStdout = true);
    static void uninstall();
    static QString filePath();

    // Appends one formatted line to the file, rotating first when needed. Public for tests.
    explicit Log(QString folder, bool toStdout);
    void write(QtMsgType type, const char *category, const QString &message);
    QString path() const { return m_path; }

private:
    void rotate();
    bool openFile();

    QString m_folder;
    QString m_path;
    bool m_stdout;
    QMutex m_mutex;
    QFile m_file;
};

} // namespace vl::host
