/*
 * Turns ICE server entries into webrtcbin's STUN and TURN strings. Each URL is matched against a
 * strict pattern, its port is range-checked or given a default, and then STUN URLs fill the single
 * STUN slot while TURN URLs are rebuilt with percent-encoded credentials. Rejected URLs are
 * logged, cut to 80 characters.
 */
#include "ice_servers.h"

#include "media_log.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>

namespace vl::media {
namespace {

// scheme:host[:port][?transport=udp|tcp]; host is a name, an IPv4 address or a bracketed IPv6.
const QRegularExpression &urlPattern()
{
    static const QRegularExpression re(
        QStringLiteral("^(stun|stuns|turn|turns):(\\[[0-9A-Fa-f:.]+\\]|[A-Za-z0-9.-]+)(:([0-9]{1,5}))?"
                       "(\\?transport=(udp|tcp))?$"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

QString encoded(const QString &s)
{
    // Percent-encoding keeps a ':' or '@' inside a username or credential from being read as a
    // separator in user:pass@host.
    return QString::fromLatin1(QUrl::toPercentEncoding(s));
}

} // namespace

WebrtcbinIceConfig toWebrtcbin(const QList<IceServer> &servers)
{
    WebrtcbinIceConfig out;
    for (const IceServer &server : servers) {
        for (const QString &url : server.urls) {
            const auto m = urlPattern().match(url.trimmed());
            if (!m.hasMatch()) {
                qCWarning(lcMedia) << "ICE server URL left out:" << url.left(80);
                continue;
            }
            const QString scheme = m.captured(1).toLower();
            const QString host = m.captured(2);
            const QString portText = m.captured(4);
            // The pattern allows up to five digits, so values such as 0 or 70000 are rejected
            // here.
            if (!portText.isEmpty() && (portText.toInt() < 1 || portText.toInt() > 65535)) {
                qCWarning(lcMedia) << "ICE server URL left out:" << url.left(80);
                continue;
            }
            const bool tls = scheme.endsWith(QLatin1Char('s'));
            // 3478 is the default for stun and turn, 5349 for the TLS schemes; for example,
            // "turns:relay" becomes relay:5349.
            const QString port = portText.isEmpty() ? QString::number(tls ? 5349 : 3478) : portText;
            if (scheme.startsWith(QLatin1String("stun"))) {
                // webrtcbin takes a single STUN server; the first usable one wins.
                if (out.stunServer.isEmpty())
                    out.stunServer = QStringLiteral("stun://") + host + QLatin1Char(':') + port;
                continue;
            }
            QString turn = scheme + QStringLiteral("://") + encoded(server.username) + QLatin1Char(':')
                         + encoded(server.credential) + QLatin1Char('@') + host + QLatin1Char(':') + port;
            // Group 6 is the transport value in the optional query, lowercased so that "TCP" is
            // written as "tcp".
            if (!m.captured(6).isEmpty())
                turn += QStringLiteral("?transport=") + m.captured(6).toLower();
            out.turnServers.append(turn);
        }
    }
    return out;
}

} // namespace vl::media
