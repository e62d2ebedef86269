/*
 * Turns the command line into StandinOptions and stops at the first wrong argument, leaving a
 * message in error. Each flag is checked as it is read. The rules that tie flags together are
 * checked after the loop, so flag order does not matter: --listen and --db are required, and
 * --sip-edge needs its password. A repeated flag overwrites its earlier value.
 */
#include "standin_options.h"

namespace vl::standin {

std::optional<StandinOptions> StandinOptions::parse(const QStringList &arguments, QString *error)
{
    StandinOptions options;
    bool haveListen = false;
    auto fail = [error](const QString &text) -> std::optional<StandinOptions> {
        *error = text;
        return std::nullopt;
    };

    // Starts at 1 because the first entry is the program name.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &arg = arguments.at(i);
        // Takes a flag's value by moving i past it, so the loop never reads the value as a flag;
        // false when the flag is the last argument.
        auto value = [&](QString *out) {
            if (i + 1 >= arguments.size())
                return false;
            *out = arguments.at(++i);
            return true;
        };
        if (arg == QLatin1String("--listen")) {
            QString listen;
            if (!value(&listen))
                return fail(QStringLiteral("--listen needs HOST:PORT"));
            // The last colon splits host from port, so an IPv6 host keeps its own colons:
            // "[::1]:8080" gives host "::1" once the brackets go, and port 8080. A colon at index
            // 0, or no colon at all, fails below.
            const qsizetype colon = listen.lastIndexOf(QLatin1Char(':'));
            bool portOk = false;
            const uint port = colon > 0 ? listen.mid(colon + 1).toUInt(&portOk) : 0;
            QString host = listen.left(colon);
            if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
                host = host.mid(1, host.size() - 2);
            if (colon <= 0 || !portOk || port > 65535 || !options.address.setAddress(host))
                return fail(
                    QStringLiteral("--listen needs HOST:PORT, for example 127.0.0.1:0 (got \"%1\")").arg(listen));
            // Test controls mint tokens for anyone who asks: the stand-in serves this machine only.
            if (!options.address.isLoopback())
                return fail(QStringLiteral("--listen must name a loopback address (got \"%1\")").arg(host));
            options.port = static_cast<quint16>(port);
            haveListen = true;
        } else if (arg == QLatin1String("--db")) {
            if (!value(&options.dbPath) || options.dbPath.isEmpty())
                return fail(QStringLiteral("--db needs a file name"));
        } else if (arg == QLatin1String("--seed")) {
            QString seed;
            if (!value(&seed) || seed != QLatin1String("demo"))
                return fail(QStringLiteral("--seed knows only \"demo\""));
            options.seedDemo = true;
        } else if (arg == QLatin1String("--test-controls")) {
            options.testControls = true;
        } else if (arg == QLatin1String("--sip-edge")) {
            QString url;
            if (!value(&url))
                return fail(QStringLiteral("--sip-edge needs ws://HOST:PORT"));
            // StrictMode makes a malformed URL invalid instead of corrected, so the check below
            // rejects it.
            options.sipEdge = QUrl(url, QUrl::StrictMode);
            const QString scheme = options.sipEdge.scheme();
            if (!options.sipEdge.isValid() || options.sipEdge.host().isEmpty()
                || (scheme != QLatin1String("ws") && scheme != QLatin1String("wss")))
                return fail(QStringLiteral("--sip-edge needs ws://HOST:PORT or wss://HOST:PORT (got \"%1\")").arg(url));
        } else if (arg == QLatin1String("--sip-password")) {
            if (!value(&options.sipPassword) || options.sipPassword.isEmpty())
                return fail(QStringLiteral("--sip-password needs a password"));
        } else {
            return fail(QStringLiteral("unknown argument \"%1\"").arg(arg));
        }
    }
    if (!haveListen)
        return fail(QStringLiteral("--listen is required"));
    if (options.dbPath.isEmpty())
        return fail(QStringLiteral("--db is required"));
    // The environment is read only when the command line gave no password, so --sip-password wins.
    if (!options.sipEdge.isEmpty() && options.sipPassword.isEmpty())
        options.sipPassword = qEnvironmentVariable("VL_STANDIN_SIP_PASSWORD");
    if (!options.sipEdge.isEmpty() && options.sipPassword.isEmpty())
        return fail(QStringLiteral("--sip-edge needs --sip-password (or VL_STANDIN_SIP_PASSWORD)"));
    if (options.sipEdge.isEmpty() && !options.sipPassword.isEmpty())
        return fail(QStringLiteral("--sip-password goes with --sip-edge"));
    return options;
}

} // namespace vl::standin
