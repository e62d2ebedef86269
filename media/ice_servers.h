#pragma once

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace vl::media {

// One ICE server entry as the SIP credentials carry it: "stun:host:port" or
// "turn:host:port?transport=udp" URLs with optional TURN credentials.
struct IceServer
{
    QStringList urls;
    QString username;
    QString credential;
};

// The ICE servers in the form webrtcbin takes them: one STUN server and any number of TURN servers,
// as "stun://host:port" and "turn(s)://user:pass@host:port?transport=…" with the credentials
// percent-encoded. Entries with an unusable URL are left out (and logged); they never reach the
// ICE agent as text it would parse differently.
struct WebrtcbinIceConfig
{
    QString stunServer;
    QStringList turnServers;
};

WebrtcbinIceConfig toWebrtcbin(const QList<IceServer> &servers);

} // namespace vl::media
