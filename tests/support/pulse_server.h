#pragma once

#include "test_support.h"

#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>

namespace vl::test {

// A PulseAudio daemon of the test's own, killed with this object: two null sinks are its speakers,
// "desk" ("Desk speaker", the default) and "phones" ("Headphones"); their monitors are microphones.
class PulseServer
{
public:
    static constexpr int kStartMs = 15000;

    static bool installed() { return !QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty(); }

    // Starts the daemon and points this process's sound clients (PULSE_SERVER) at it.
    bool start()
    {
        if (!m_dir.isValid())
            return false;
        const QString socket = m_dir.filePath(QStringLiteral("native"));
        m_process.setProgram(QStandardPaths::findExecutable(QStringLiteral("pulseaudio")));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_dir.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
        env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), m_dir.path());
        m_process.setProcessEnvironment(env);
        m_process.setStandardOutputFile(m_dir.filePath(QStringLiteral("pulseaudio.log")));
        m_process.setStandardErrorFile(m_dir.filePath(QStringLiteral("pulseaudio.log")), QIODevice::Append);
        m_process.setArguments(
            {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
             QStringLiteral("--use-pid-file=no"), QStringLiteral("--disable-shm=yes"), QStringLiteral("-L"),
             QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=") + socket, QStringLiteral("-L"),
             QStringLiteral("module-null-sink sink_name=desk sink_properties=\"device.description='Desk speaker'\""),
             QStringLiteral("-L"),
             QStringLiteral("module-null-sink sink_name=phones sink_properties=\"device.description='Headphones'\"")});
        m_process.start();
        if (!m_process.waitForStarted())
            return false;
        qputenv("PULSE_SERVER", ("unix:" + socket).toUtf8());
        return vl::test::waitFor([&] { return pactl({QStringLiteral("info")}); }, kStartMs)
            && pactl({QStringLiteral("set-default-sink"), QStringLiteral("desk")});
    }

    ~PulseServer()
    {
        qunsetenv("PULSE_SERVER");
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    // Runs pactl against this server; true when it succeeded. The output of the last run in out.
    bool pactl(const QStringList &args, QString *out = nullptr)
    {
        QProcess p;
        p.start(QStringLiteral("pactl"), args);
        if (!p.waitForFinished(kStartMs))
            return false;
        if (out)
            *out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
        return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
};

} // namespace vl::test
