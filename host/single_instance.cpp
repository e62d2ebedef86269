#include "single_instance.h"

#include "host_logging.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDataStream>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QThread>
#include <QtNetwork/QLocalSocket>

namespace vl::host {

namespace {
constexpr int kHandOverTimeoutMs = 5000;
constexpr qint64 kMaxMessageBytes = 64 * 1024;
} // namespace

SingleInstance::SingleInstance(const QString &dataFolder, QObject *parent)
    : QObject(parent)
{
    QDir().mkpath(dataFolder);
    const QByteArray folderHash =
        QCryptographicHash::hash(QDir(dataFolder).absolutePath().toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    m_serverName = QStringLiteral("velmora-") + QString::fromLatin1(folderHash);
    m_lock = std::make_unique<QLockFile>(QDir(dataFolder).absoluteFilePath(QStringLiteral("velmora.instance.lock")));
    // The lock is held for the process lifetime; a crashed owner's lock is taken over because
    // QLockFile checks whether the recorded process still lives.
    m_lock->setStaleLockTime(0);
}

SingleInstance::~SingleInstance()
{
    m_server.close();
}

bool SingleInstance::tryLock()
{
    return m_lock->tryLock(0);
}

bool SingleInstance::listen()
{
    // A socket left by a crashed primary would make listen() fail on Unix.
    QLocalServer::removeServer(m_serverName);
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server.listen(m_serverName)) {
        qCWarning(lcHost) << "single instance: cannot listen:" << m_server.errorString();
        return false;
    }
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (socket->bytesAvailable() > kMaxMessageBytes) {
                    socket->abort();
                    return;
                }
                QDataStream in(socket);
                in.startTransaction();
                QStringList args;
                in >> args;
                if (!in.commitTransaction())
                    return; // wait for the rest
                socket->write("ok");
                socket->flush();
                socket->disconnectFromServer();
                Q_EMIT secondLaunch(args);
            });
        }
    });
    return true;
}

SingleInstance::HandOver SingleInstance::handOver(const QStringList &arguments)
{
    // The primary may still be starting (lock held, socket not yet listening): retry until the
    // deadline.
    QDeadlineTimer deadline(kHandOverTimeoutMs);
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(m_serverName);
        if (socket.waitForConnected(500)) {
            QByteArray message;
            QDataStream out(&message, QIODevice::WriteOnly);
            out << arguments;
            socket.write(message);
            if (!socket.waitForBytesWritten(2000))
                return HandOver::Failed;
            // Wait for the acknowledgement so the arguments are known to have arrived.
            while (socket.bytesAvailable() < 2 && socket.waitForReadyRead(2000)) {}
            return socket.readAll().startsWith("ok") ? HandOver::Delivered : HandOver::Failed;
        }
        if (m_lock->tryLock(0)) {
            // The previous holder exited meanwhile: this process becomes the primary after all.
            return HandOver::LockTaken;
        }
        QThread::msleep(50);
    }
    qCWarning(lcHost) << "single instance: the running instance did not answer";
    return HandOver::Failed;
}

} // namespace vl::host
