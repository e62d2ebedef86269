#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

#include <functional>

namespace vl::test {

// A loopback HTTP/1.1 server that answers each path with raw bytes written by the test, so a test
// can send exactly the answer it needs (a lying length, a body on a 204, a redirect, no answer at
// all). Paths without an answer are held open until the client gives up.
class RawHttpServer : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        QByteArray method;
        QByteArray target; // path and query as sent
        QByteArray head;   // the whole request head
        QByteArray body;
    };
    // Writes the answer to the socket; may keep writing later (the socket stays open until closed).
    using Handler = std::function<void(QTcpSocket &socket, const Request &request)>;

    RawHttpServer()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onData(socket); });
                connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                    m_buffers.remove(socket);
                    socket->deleteLater();
                });
            }
        });
        m_server.listen(QHostAddress::LocalHost, 0);
    }

    ~RawHttpServer() override
    {
        for (QTcpSocket *socket : m_server.findChildren<QTcpSocket *>())
            socket->disconnect(this);
    }

    QUrl url(const QString &pathAndQuery) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(pathAndQuery));
    }
    quint16 port() const { return m_server.serverPort(); }

    void on(const QByteArray &path, Handler handler) { m_handlers.insert(path, std::move(handler)); }
    // A complete answer with the given status line tail, headers and body (Content-Length added
    // unless a header of that name is given).
    void answer(const QByteArray &path, const QByteArray &statusLine, const QByteArray &body,
                QList<QByteArray> headers = {})
    {
        on(path, [statusLine, body, headers](QTcpSocket &socket, const Request &) {
            QByteArray out = "HTTP/1.1 " + statusLine + "\r\n";
            bool hasLength = false;
            for (const QByteArray &h : headers) {
                hasLength = hasLength || h.toLower().startsWith("content-length:");
                out += h + "\r\n";
            }
            if (!hasLength)
                out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
            out += "Connection: close\r\n\r\n" + body;
            socket.write(out);
            socket.disconnectFromHost();
        });
    }

    const QList<Request> &requests() const { return m_requests; }
    int count(const QByteArray &path) const
    {
        int n = 0;
        for (const Request &r : m_requests)
            n += r.target.split('?').first() == path ? 1 : 0;
        return n;
    }

private:
    void onData(QTcpSocket *socket)
    {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        Request request;
        request.head = buffer.left(end);
        const QList<QByteArray> first = request.head.split('\r').first().split(' ');
        request.method = first.value(0);
        request.target = first.value(1);
        qsizetype length = 0;
        for (const QByteArray &line : request.head.split('\n')) {
            if (line.trimmed().toLower().startsWith("content-length:"))
                length = line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        }
        if (buffer.size() < end + 4 + length)
            return;
        request.body = buffer.mid(end + 4, length);
        buffer.remove(0, end + 4 + length);
        m_requests.append(request);
        const auto it = m_handlers.constFind(request.target.split('?').first());
        if (it != m_handlers.cend())
            (*it)(*socket, request);
    }

    QTcpServer m_server;
    QHash<QByteArray, Handler> m_handlers;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QList<Request> m_requests;
};

} // namespace vl::test
