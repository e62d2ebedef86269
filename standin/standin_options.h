#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <QtNetwork/QHostAddress>

#include <optional>

namespace vl::standin {

// velmora-standin --listen 127.0.0.1:PORT --db FILE [--seed demo] [--test-controls]
//                 [--sip-edge ws://HOST:PORT --sip-password P]
// With --sip-edge the SIP credentials name that SIP-over-WebSocket server instead of the stand-in's
// own edge; the password may come from VL_STANDIN_SIP_PASSWORD instead of the command line.
struct StandinOptions
{
    QHostAddress address;
    quint16 port = 0; // 0: any free port
    QString dbPath;
    bool seedDemo = false;
    bool testControls = false;
    QUrl sipEdge;
    QString sipPassword;

    static constexpr auto kUsage =
        "usage: velmora-standin --listen 127.0.0.1:PORT --db FILE [--seed demo] [--test-controls]\n"
        "                       [--sip-edge ws://HOST:PORT --sip-password P]\n";

    // The options, or the reason the command line is wrong in error.
    static std::optional<StandinOptions> parse(const QStringList &arguments, QString *error);
};

} // namespace vl::standin
