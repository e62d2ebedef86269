#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtNetwork/QHostAddress>

#include <optional>

namespace vl::standin {

// velmora-standin --listen 127.0.0.1:PORT --db FILE [--seed demo] [--test-controls]
struct StandinOptions
{
    QHostAddress address;
    quint16 port = 0; // 0: any free port
    QString dbPath;
    bool seedDemo = false;
    bool testControls = false;

    static constexpr auto kUsage =
        "usage: velmora-standin --listen 127.0.0.1:PORT --db FILE [--seed demo] [--test-controls]\n";

    // The options, or the reason the command line is wrong in error.
    static std::optional<StandinOptions> parse(const QStringList &arguments, QString *error);
};

} // namespace vl::standin
