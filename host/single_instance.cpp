#include "single_instance.h"

#include "host_logging.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QStandardPaths>
#include <QtCore/QThread>
#include <QtCore/QtEndian>
#include <QtNetwork/QLocalSocket>

#include <memory>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vl::host {

namespace {
constexpr int kHandOverTimeoutMs = 5000;
constexpr char kTag[] = "VLI1";
constexpr qsizetype kHeaderBytes = 8; // the tag and a 32-bit length

#ifdef Q_OS_UNIX
// Why path may not be used as this user's own (a folder: private to this user; anything else:
// owned by this user), or an empty string when it may. A path that does not exist is fine.
QString foreignReason(const QString &path, bool folder)
{
    struct stat st
    {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return folder ? QStringLiteral("does not exist") : QString();
    if (st.st_uid != ::geteuid())
        return QStringLiteral("belongs to another user");
    if (folder && !S_ISDIR(st.st_mode))
        return QStringLiteral("is not a folder");
    if (folder && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return QStringLiteral("can be reached by other users");
    if (!folder && !S_ISSOCK(st.st_mode) && !S_ISREG(st.st_mode))
        return QStringLiteral("is neither a socket nor a file");
    return {};
}

// Whether the process at the other end of the socket runs as this user.
bool peerIsThisUser(qintptr descriptor)
{
#ifdef SO_PEERCRED
    struct ucred cred
    {};
    socklen_t length = sizeof cred;
    if (::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0)
        return false;
    return cred.uid == ::geteuid();
#else
    uid_t uid = 0;
    gid_t gid = 0;
    return ::getpeereid(int(descriptor), &uid, &gid) == 0 && uid == ::geteuid();
#endif
}
#endif
} // namespace

SingleInstance::SingleInstance(const QString &dataFolder, const QString &socketFolder, QObject *parent)
    : QObject(parent)
{
    QDir().mkpath(dataFolder);
    const QByteArray folderHash =
        QCryptographicHash::hash(QDir(dataFolder).absolutePath().toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    const QString name = QStringLiteral("velmora-") + QString::fromLatin1(folderHash);
#ifdef Q_OS_UNIX
    m_socketFolder =
        socketFolder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) : socketFolder;
    m_serverName = QDir(m_socketFolder).absoluteFilePath(name + QStringLiteral(".sock"));
#else
    Q_UNUSED(socketFolder)
    m_serverName = name;
#endif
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
#ifdef Q_OS_UNIX
    if (const QString why = foreignReason(m_lock->fileName(), false); !why.isEmpty()) {
        // Nobody else's lock decides whether this user's app runs: start without one.
        qCWarning(lcHost).noquote() << "single instance: the lock file" << m_lock->fileName() << why
                                    << "- starting without it";
        m_foreignLock = true;
        return true;
    }
#endif
    return m_lock->tryLock(0);
}

bool SingleInstance::socketPlaceIsOurs() const
{
#ifdef Q_OS_UNIX
    if (m_socketFolder.isEmpty()) {
        qCWarning(lcHost) << "single instance: no private folder for the socket";
        return false;
    }
    if (const QString why = foreignReason(m_socketFolder, true); !why.isEmpty()) {
        qCWarning(lcHost).noquote() << "single instance: the socket folder" << m_socketFolder << why;
        return false;
    }
    if (const QString why = foreignReason(m_serverName, false); !why.isEmpty()) {
        qCWarning(lcHost).noquote() << "single instance: the socket" << m_serverName << why;
        return false;
    }
#endif
    return true;
}

bool SingleInstance::listen()
{
    if (m_foreignLock || !socketPlaceIsOurs()) {
        qCWarning(lcHost) << "single instance: later launches will not reach this instance";
        return false;
    }
    // A socket left by a crashed primary would make listen() fail on Unix; it is ours (checked).
    QLocalServer::removeServer(m_serverName);
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server.listen(m_serverName)) {
        qCWarning(lcHost) << "single instance: cannot listen:" << m_server.errorString();
        return false;
    }
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
#ifdef Q_OS_UNIX
            if (!peerIsThisUser(socket->socketDescriptor())) {
                qCWarning(lcHost) << "single instance: refused a connection from another user";
                socket->abort();
                continue;
            }
#endif
            auto buffer = std::make_shared<QByteArray>();
            connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
                buffer->append(socket->read(kHeaderBytes + kMaxMessageBytes - buffer->size()));
                bool complete = false;
                const std::optional<QStringList> args = decode(*buffer, &complete);
                if (!complete) {
                    if (buffer->size() >= kHeaderBytes + kMaxMessageBytes)
                        socket->abort();
                    return; // wait for the rest
                }
                if (!args) {
                    qCWarning(lcHost) << "single instance: dropped a message that is not a launch's";
                    socket->abort();
                    return;
                }
                socket->write("ok");
                socket->flush();
                socket->disconnectFromServer();
                Q_EMIT secondLaunch(*args);
            });
        }
    });
    return true;
}

SingleInstance::HandOver SingleInstance::handOver(const QStringList &arguments)
{
    const QByteArray message = encode(arguments);
    if (message.isEmpty()) {
        qCWarning(lcHost) << "single instance: the command line is too long to hand over";
        return HandOver::Failed;
    }
    // The primary may still be starting (lock held, socket not yet listening): retry until the
    // deadline.
    QDeadlineTimer deadline(kHandOverTimeoutMs);
    while (!deadline.hasExpired()) {
        // Checked on every try: what this process connects to must be this user's own.
        if (!socketPlaceIsOurs())
            return HandOver::Failed;
        QLocalSocket socket;
        socket.connectToServer(m_serverName);
        if (socket.waitForConnected(500)) {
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

QByteArray SingleInstance::encode(const QStringList &arguments)
{
    const QByteArray body = QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact);
    if (body.size() > kMaxMessageBytes)
        return {};
    QByteArray message(kTag, 4);
    char length[4];
    qToBigEndian(quint32(body.size()), length);
    message.append(length, 4);
    message.append(body);
    return message;
}

std::optional<QStringList> SingleInstance::decode(const QByteArray &buffer, bool *complete)
{
    *complete = false;
    const qsizetype tagged = qMin<qsizetype>(buffer.size(), 4);
    if (QByteArrayView(buffer).first(tagged) != QByteArrayView(kTag, tagged)) {
        *complete = true;
        return std::nullopt;
    }
    if (buffer.size() < kHeaderBytes)
        return std::nullopt;
    const quint32 length = qFromBigEndian<quint32>(buffer.constData() + 4);
    if (length > kMaxMessageBytes) {
        *complete = true;
        return std::nullopt;
    }
    if (buffer.size() < kHeaderBytes + qsizetype(length))
        return std::nullopt;
    *complete = true;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(buffer.mid(kHeaderBytes, length), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;
    QStringList arguments;
    for (const QJsonValue &value : doc.array()) {
        if (!value.isString())
            return std::nullopt;
        arguments.append(value.toString());
    }
    return arguments;
}

} // namespace vl::host
