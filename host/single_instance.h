#pragma once

#include <QtCore/QLockFile>
#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtNetwork/QLocalServer>

#include <memory>

namespace vl::host {

// One running instance per user and data folder. The first process holds a lock file for its
// lifetime and listens on a local socket; a later process finds the lock held, hands its command
// line to the first over the socket and exits before it creates a window or a tray icon.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    explicit SingleInstance(const QString &dataFolder, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Takes the instance lock without waiting. True: this process is the primary instance.
    bool tryLock();
    // Primary: starts accepting later launches (needs the application object).
    bool listen();

    enum class HandOver { Delivered, LockTaken, Failed };
    // Not primary: hands the arguments to the running instance and waits for its acknowledgement.
    // LockTaken: the running instance exited meanwhile and this process now holds the lock.
    // Blocking, done before any window exists; needs a QCoreApplication but no event loop.
    HandOver handOver(const QStringList &arguments);

    // The socket name derived from the data folder (unique per user and folder).
    QString serverName() const { return m_serverName; }

Q_SIGNALS:
    // A later launch handed over its command line (program name first, as it was started).
    void secondLaunch(const QStringList &arguments);

private:
    QString m_serverName;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer m_server;
};

} // namespace vl::host
