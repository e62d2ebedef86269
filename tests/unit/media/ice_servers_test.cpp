#include "ice_servers.h"

#include <gtest/gtest.h>

using namespace vl::media;

TEST(IceServers, CredentialsBecomeWebrtcbinUris)
{
    const WebrtcbinIceConfig c = toWebrtcbin({
        IceServer{{QStringLiteral("stun:stun.example.net:19302"), QStringLiteral("stun:second.example.net")}, {}, {}},
        IceServer{{QStringLiteral("turn:turn.example.net:3478?transport=udp"),
                   QStringLiteral("TURNS:turn.example.net:443?transport=tcp")},
                  QStringLiteral("1700000000:user"),
                  QStringLiteral("p@ss/w:rd?x")},
    });
    // One STUN server (the first); every TURN URL, credentials percent-encoded so that no
    // character of theirs can change the host or the port.
    EXPECT_EQ(c.stunServer, QStringLiteral("stun://stun.example.net:19302"));
    ASSERT_EQ(c.turnServers.size(), 2);
    EXPECT_EQ(c.turnServers[0],
              QStringLiteral("turn://1700000000%3Auser:p%40ss%2Fw%3Ard%3Fx@turn.example.net:3478?transport=udp"));
    EXPECT_EQ(c.turnServers[1],
              QStringLiteral("turns://1700000000%3Auser:p%40ss%2Fw%3Ard%3Fx@turn.example.net:443?transport=tcp"));
}

TEST(IceServers, UnusableUrlsAreLeftOut)
{
    const char *bad[] = {
        "http://example.net",
        "stun:",
        "turn:user@evil.example:3478",
        "turn:host:99999",
        "turn:host:3478?transport=sctp",
        "turn:host:3478/../x",
        "stun:host name:3478",
    };
    for (const char *url : bad) {
        SCOPED_TRACE(url);
        const WebrtcbinIceConfig c =
            toWebrtcbin({IceServer{{QString::fromLatin1(url)}, QStringLiteral("u"), QStringLiteral("p")}});
        EXPECT_TRUE(c.stunServer.isEmpty());
        EXPECT_TRUE(c.turnServers.isEmpty());
    }
    // Default ports where the URL has none.
    EXPECT_EQ(toWebrtcbin({IceServer{{QStringLiteral("stun:[::1]")}, {}, {}}}).stunServer,
              QStringLiteral("stun://[::1]:3478"));
    EXPECT_EQ(toWebrtcbin({IceServer{{QStringLiteral("turns:t.example")}, QStringLiteral("u"), QStringLiteral("p")}})
                  .turnServers.value(0),
              QStringLiteral("turns://u:p@t.example:5349"));
}
