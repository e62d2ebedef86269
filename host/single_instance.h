#pragma once

#include <QtCore/QLockFile>
#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtNetwork/QLocalServer>

#include <memory>
#include <optional>

namespace vl::host {

// One running instance per user and data folder. The first process holds a lock file for its
// lifetime and listens on a local socket; a later process finds the lock held, hands its command
// line to the first over the socket and exits before it creates a window or a tray icon.
//
// What a later launch hands over can carry a sign-in code, so only this user may reach the
// socket: on Unix it lives in a folder that is this user's alone (the per-user runtime folder),
// and a folder, socket or lock that belongs to someone else is refused and reported. On Windows
// the pipe's access list admits this user only.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    // socketFolder: where the socket goes on Unix; the per-user runtime folder when empty.
    explicit SingleInstance(const QString &dataFolder, const QString &socketFolder = {}, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Takes the instance lock without waiting. True: this process is the primary instance, or no
    // instance can be trusted to run (a lock of someone else's is reported and passed over).
    bool tryLock();
    // Primary: starts accepting later launches (needs the application object). False, with the
    // reason logged, when the socket cannot be made private to this user.
    bool listen();

    enum class HandOver { Delivered, LockTaken, Failed };
    // Not primary: hands the arguments to the running instance and waits for its acknowledgement.
    // LockTaken: the running instance exited meanwhile and this process now holds the lock.
    // Blocking, done before any window exists; needs a QCoreApplication but no event loop.
    HandOver handOver(const QStringList &arguments);

    // The socket's name: a full path on Unix, a pipe name on Windows.
    QString serverName() const { return m_serverName; }

    // The message a later launch sends: a tag, the length of what follows, and the arguments as
    // a JSON array of strings.
    static QByteArray encode(const QStringList &arguments);
    // Reads one message from the front of buffer. Nothing yet: std::nullopt with *complete false.
    // A message that is not ours, too long or malformed: std::nullopt with *complete true.
    static std::optional<QStringList> decode(const QByteArray &buffer, bool *complete);
    static constexpr qint64 kMaxMessageBytes = 64 * 1024;

Q_SIGNALS:
    // A later launch handed over its command line (program name first, as it was started).
    void secondLaunch(const QStringList &arguments);

private:
    bool socketPlaceIsOurs() const;

    QString m_socketFolder;
    QString m_serverName;
    std::unique_ptr<QLockFile> m_lock;
    bool m_foreignLock = false;
    QLocalServer m_server;
};

} // namespace vl::host
