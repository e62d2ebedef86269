#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>

class QTcpSocket;

namespace vl::standin {

// Writes a generated body of any size to a socket without holding it in memory: the next piece
// goes out only when the socket's buffer has drained, so the event loop stays free for other
// requests. Owned by the socket.
class BlobStream final : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        int status = 200;
        qint64 size = 0;
        // Content-Length when true, else chunked transfer encoding (no length announced).
        bool announceLength = true;
        // When set, the connection is closed after this many body bytes, whatever was announced.
        qint64 cutAfter = -1;
        QByteArray contentType = "application/octet-stream";
    };

    // Starts writing the answer at once.
    static void start(QTcpSocket *socket, const Options &options);

    // The byte at a given offset of every generated body.
    static char byteAt(qint64 offset) { return static_cast<char>('a' + offset % 26); }

private:
    BlobStream(QTcpSocket *socket, const Options &options);
    void pump();
    void writeBody(qint64 bytes);

    QPointer<QTcpSocket> m_socket;
    Options m_options;
    qint64 m_sent = 0;
    qint64 m_limit = 0;
    bool m_finished = false;
};

} // namespace vl::standin
