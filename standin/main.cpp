// velmora-standin: a stand-in for the hosted service on a loopback port. See standin_options.h for
// the command line. Exit codes: 0 stopped by SIGTERM/SIGINT, 2 bad command line, 3 the database
// cannot be opened, migrated or seeded, 4 the database is from a newer build, 5 cannot listen.
#include "accounts.h"
#include "api_server.h"
#include "call_log.h"
#include "call_simulator.h"
#include "database.h"
#include "demo_seed.h"
#include "realtime.h"
#include "schema.h"
#include "sip_edge.h"
#include "standin_options.h"
#include "test_controls.h"
#include "token_store.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QSocketNotifier>

#include <sodium.h>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

using namespace vl::standin;

namespace {

// main returns these values as the process exit status; kStopped is also the status before the
// event loop runs.
enum ExitCode { kStopped = 0, kUsage = 2, kDatabase = 3, kDatabaseTooNew = 4, kListen = 5 };

// Index 1 is written from the signal handler and index 0 is watched by the event loop; both stay
// -1 until watchStopSignals creates the pair.
int g_signalPipe[2] = {-1, -1};

// Runs in signal context, so it does nothing but one write, a call permitted there. The reader
// never inspects the byte's value.
void onSignal(int signal)
{
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const auto n = ::write(g_signalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT end the event loop; the handler only writes to a pipe.
bool watchStopSignals(QObject *context)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return false;
    // Parented to the application, so it lives as long as the event loop.
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [] {
        char byte = 0;
        // Reading the byte drains the socket, so the notifier does not fire again for the same
        // signal.
        [[maybe_unused]] const auto n = ::read(g_signalPipe[0], &byte, 1);
        QCoreApplication::quit();
    });
    // The handlers are installed only after the notifier exists, so a signal that arrives from
    // here on finds the loop ready to quit.
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes system calls the signal interrupted instead of failing them with EINTR.
    action.sa_flags = SA_RESTART;
    // Fails if either handler cannot be installed; main then exits with kListen.
    return ::sigaction(SIGTERM, &action, nullptr) == 0 && ::sigaction(SIGINT, &action, nullptr) == 0;
}

// Returns the code so that each failure path in main reads as a single return statement.
int fail(int code, const QString &text)
{
    std::fprintf(stderr, "velmora-standin: %s\n", qPrintable(text));
    return code;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velmora-standin"));

    QString error;
    const auto options = StandinOptions::parse(QCoreApplication::arguments(), &error);
    if (!options) {
        // The usage text is printed before the specific error line.
        std::fputs(StandinOptions::kUsage, stderr);
        return fail(kUsage, error);
    }
    // libsodium must start before any database or token work; a failure here shares exit code 3.
    if (sodium_init() < 0)
        return fail(kDatabase, QStringLiteral("libsodium could not start"));

    Database db;
    if (!db.open(options->dbPath))
        return fail(kDatabase, QStringLiteral("cannot open %1: %2").arg(options->dbPath, db.lastError()));
    // Migration runs before any store touches the tables. A database from a newer build gets its
    // own exit code 4, which sets it apart from other database failures.
    const Schema::Result migration = Schema::migrate(db);
    if (migration.outcome == Schema::Outcome::TooNew)
        return fail(kDatabaseTooNew, QStringLiteral("refusing %1: %2").arg(options->dbPath, migration.error));
    if (migration.outcome == Schema::Outcome::Failed)
        return fail(kDatabase, QStringLiteral("cannot migrate %1: %2").arg(options->dbPath, migration.error));

    // Token preparation follows migration, and demo seeding follows token preparation.
    TokenStore tokens(db);
    if (!tokens.prepare())
        return fail(kDatabase, QStringLiteral("cannot prepare tokens: %1").arg(db.lastError()));
    if (options->seedDemo && !seedDemo(db, &error))
        return fail(kDatabase, QStringLiteral("cannot seed the demo organisation: %1").arg(error));

    Accounts accounts(db);
    TestControls controls;
    // The realtime, SIP edge and call log pointers are filled in below, once those objects exist,
    // since each of them is built from services.
    Services services{db, accounts, tokens, controls};
    int status = kStopped;
    {
        ApiServer server(services, [](const QByteArray &line) {
            std::fprintf(stderr, "%s\n", line.constData());
            std::fflush(stderr);
        });
        Realtime realtime(server, services);
        services.realtime = &realtime;
        SipEdge sipEdge(services, SipEdgeOptions{options->sipEdge, options->sipPassword});
        services.sipEdge = &sipEdge;
        sipEdge.addRoutes(server.routes());
        // The far ends of calls on the stand-in's own edge: answers the softphone's INVITEs with a
        // tone, rings it on request and places the service's dial-outbound calls.
        CallSimulator callSimulator(sipEdge.edge(), sipEdge.registrar(), {});
        CallLog callLog(services, callSimulator);
        services.callLog = &callLog;
        callSimulator.addRoutes(server.routes(), services);
        // RouteRegistry::match returns the first route whose path and method fit, so where
        // patterns overlap the route added earlier wins.
        addCallRoutes(server.routes(), services);
        addPublicRoutes(server.routes(), services);
        addReleaseRoutes(server.routes(), services);
        addAuthRoutes(server.routes(), services);
        addOrgRoutes(server.routes(), services);
        addContactRoutes(server.routes(), services);
        addShellRoutes(server.routes(), services);
        realtime.addRoutes(server.routes());
        // The control routes are registered only with the testControls option.
        if (options->testControls) {
            addControlRoutes(server.routes(), services);
            addReleaseControlRoutes(server.routes(), services);
            addAuthControlRoutes(server.routes(), services);
            addShellControlRoutes(server.routes(), services);
            realtime.addControlRoutes(server.routes());
            sipEdge.addControlRoutes(server.routes());
            callSimulator.addControlRoutes(server.routes());
            addCallControlRoutes(server.routes(), services);
        }

        const quint16 port = server.listen(options->address, options->port);
        if (port == 0)
            return fail(kListen,
                        QStringLiteral("cannot listen on %1:%2").arg(options->address.toString()).arg(options->port));
        if (!sipEdge.listen(options->address))
            return fail(kListen, QStringLiteral("cannot open the SIP edge on %1").arg(options->address.toString()));
        // Signals are hooked only once both listeners are up; any earlier failure returns straight
        // from main.
        if (!watchStopSignals(&app))
            return fail(kListen, QStringLiteral("cannot watch for SIGTERM"));

        // IPv6 addresses are bracketed in URLs, e.g. ::1 prints as [::1].
        const QString host = options->address.protocol() == QAbstractSocket::IPv6Protocol
                               ? QLatin1Char('[') + options->address.toString() + QLatin1Char(']')
                               : options->address.toString();
        // stdout carries the one "listening on" line; the SIP edge is named in the log (and in
        // every set of SIP credentials).
        std::fprintf(stderr, "SIP edge on ws://%s:%u\n", qPrintable(host), unsigned(sipEdge.url().port()));
        // The port printed is the one listen returned. stdout is flushed at once so that a process
        // reading the pipe sees the line before the event loop starts.
        std::fprintf(stdout, "listening on http://%s:%u\n", qPrintable(host), unsigned(port));
        std::fflush(stdout);
        // Returns 0 after the quit that SIGTERM or SIGINT triggers.
        status = app.exec();
    }
    db.close();
    return status;
}
