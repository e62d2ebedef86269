#include "blob_stream.h"

#include "http_types.h"

#include <QtNetwork/QTcpSocket>

namespace vl::standin {

namespace {
constexpr qint64 kPiece = 64 * 1024;
// Keep about this much queued in the socket; more only grows memory.
constexpr qint64 kHighWater = 512 * 1024;
} // namespace

void BlobStream::start(QTcpSocket *socket, const Options &options)
{
    auto *stream = new BlobStream(socket, options);
    stream->pump();
}

BlobStream::BlobStream(QTcpSocket *socket, const Options &options)
    : QObject(socket)
    , m_socket(socket)
    , m_options(options)
    , m_limit(options.cutAfter >= 0 ? std::min(options.cutAfter, options.size) : options.size)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(options.status) + ' ' + reasonPhrase(options.status) + "\r\n"
                    + "Content-Type: " + options.contentType + "\r\n";
    if (options.announceLength)
        head += "Content-Length: " + QByteArray::number(options.size) + "\r\n";
    else
        head += "Transfer-Encoding: chunked\r\n";
    head += "\r\n";
    socket->write(head);
    connect(socket, &QTcpSocket::bytesWritten, this, &BlobStream::pump);
}

void BlobStream::pump()
{
    if (!m_socket || m_finished)
        return;
    while (m_sent < m_limit && m_socket->bytesToWrite() < kHighWater)
        writeBody(std::min(kPiece, m_limit - m_sent));
    if (m_sent < m_limit)
        return;

    m_finished = true;
    if (m_limit < m_options.size) {
        // The promised body never completes: close once what was sent has left.
        if (!m_options.announceLength && m_sent == 0)
            m_socket->write(QByteArray::number(m_options.size, 16) + "\r\n");
        m_socket->disconnectFromHost();
    } else if (!m_options.announceLength) {
        m_socket->write("0\r\n\r\n");
    }
    deleteLater();
}

void BlobStream::writeBody(qint64 bytes)
{
    // One pattern a little longer than a piece; every piece is a window into it.
    static const QByteArray pattern = [] {
        QByteArray p(kPiece + 26, Qt::Uninitialized);
        for (qint64 i = 0; i < p.size(); ++i)
            p[i] = byteAt(i);
        return p;
    }();
    const QByteArray piece = QByteArray::fromRawData(pattern.constData() + m_sent % 26, bytes);
    // When the body is cut, its last chunk announces the whole rest and breaks off inside it, so
    // the receiver cannot take the cut for the end of the message.
    const bool lastBeforeCut = m_sent + bytes == m_limit && m_limit < m_options.size;
    if (!m_options.announceLength)
        m_socket->write(QByteArray::number(lastBeforeCut ? m_options.size - m_sent : bytes, 16) + "\r\n");
    m_socket->write(piece);
    if (!m_options.announceLength && !lastBeforeCut)
        m_socket->write("\r\n");
    m_sent += bytes;
}

} // namespace vl::standin
