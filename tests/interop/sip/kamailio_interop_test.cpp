// Our user agent against Kamailio's WebSocket registrar on loopback: a SIP server we did not write
// accepts our REGISTER with digest, our un-REGISTER, and refuses a handshake without "sip"; as a
// record-routing proxy between two of our user agents it relays the ACK and BYE of their calls
// only because both ends route them through it. Skipped when kamailio is not installed.
#include "registerer.h"
#include "session_manager.h"
#include "user_agent.h"
#include "ws_transport.h"

#include "clock.h"
#include "test_support.h"

#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <QtTest/QSignalSpy>
#include <QtWebSockets/QWebSocket>

#include <gtest/gtest.h>

using namespace vl::sip;
using vl::test::waitFor;

namespace {

// Both users register with the same password; the plain registrar config accepts only kUser, while
// the proxy config accepts both.
constexpr const char *kUser = "1001";
constexpr const char *kOtherUser = "1002";
constexpr const char *kPassword = "interop-secret";
constexpr const char *kDomain = "velmora.test";

// When directories are given, QStandardPaths::findExecutable searches only those, not PATH; an
// empty result makes SetUp skip the test.
QString findKamailio()
{
    return QStandardPaths::findExecutable(QStringLiteral("kamailio"),
                                          {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin"),
                                           QStringLiteral("/usr/bin")});
}

// Returns the first directory that holds websocket.so. The config loads every module from this one
// directory, so all modules must be there; an empty result skips the test.
QString moduleFolder()
{
    for (const char *dir : {"/usr/lib/x86_64-linux-gnu/kamailio/modules", "/usr/lib/aarch64-linux-gnu/kamailio/modules",
                            "/usr/lib/kamailio/modules", "/usr/local/lib64/kamailio/modules"})
        if (QFile::exists(QString::fromLatin1(dir) + QStringLiteral("/websocket.so")))
            return QString::fromLatin1(dir);
    return {};
}

// Listens on port 0 so the OS picks a free loopback port, then reads it back. The probe closes
// when the function returns, so Kamailio can bind the port.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

// A registrar for one user with a plain password, over WebSocket only.
QByteArray config(quint16 port, const QString &modules)
{
    // Only HTTP GETs that ask to upgrade to WebSocket reach ws_handle_handshake; any other HTTP
    // request gets 404. The handshake test relies on that call refusing a request that does not
    // offer the "sip" subprotocol. A REGISTER is challenged again whenever the username differs or
    // the digest fails, so a wrong password always meets another 401. OPTIONS is answered 200, and
    // every other method 405.
    QByteArray cfg = R"(#!KAMAILIO
debug=2
log_stderror=yes
children=1
tcp_children=2
auto_aliases=no
listen=tcp:127.0.0.1:@PORT@
tcp_accept_no_cl=yes
mpath="@MODULES@/"
loadmodule "sl.so"
loadmodule "tm.so"
loadmodule "pv.so"
loadmodule "maxfwd.so"
loadmodule "textops.so"
loadmodule "siputils.so"
loadmodule "sanity.so"
loadmodule "xlog.so"
loadmodule "xhttp.so"
loadmodule "websocket.so"
loadmodule "nathelper.so"
loadmodule "usrloc.so"
loadmodule "registrar.so"
loadmodule "auth.so"
modparam("usrloc", "db_mode", 0)
modparam("auth", "nonce_count", 1)
modparam("auth", "qop", "auth")

event_route[xhttp:request] {
    if ($hdr(Upgrade) =~ "websocket" && $hdr(Connection) =~ "Upgrade" && $rm =~ "GET") {
        if (ws_handle_handshake()) {
            exit;
        }
    }
    xhttp_reply("404", "Not Found", "", "");
}

request_route {
    if (!mf_process_maxfwd_header("10")) {
        sl_send_reply("483", "Too Many Hops");
        exit;
    }
    if (!sanity_check("17895", "7")) {
        xlog("L_WARN", "sanity check failed for $rm\n");
        exit;
    }
    if (is_method("REGISTER")) {
        if ($au != "@USER@" || !pv_www_authenticate("$td", "@PASSWORD@", "0")) {
            www_challenge("$td", "1");
            exit;
        }
        consume_credentials();
        if (!save("location")) {
            sl_reply_error();
        }
        exit;
    }
    if (is_method("OPTIONS")) {
        sl_send_reply("200", "OK");
        exit;
    }
    sl_send_reply("405", "Method Not Allowed");
}
)";
    // QByteArray::replace swaps every occurrence, so a placeholder may appear more than once in
    // the script.
    cfg.replace("@PORT@", QByteArray::number(port));
    cfg.replace("@MODULES@", modules.toUtf8());
    cfg.replace("@USER@", kUser);
    cfg.replace("@PASSWORD@", kPassword);
    return cfg;
}

// The registrar as a record-routing proxy in front of WebSocket clients, as a provider's edge is
// deployed: dialog-forming INVITEs are record-routed, and a request inside a dialog is relayed
// only when loose_route() finds the proxy in its Route; anything else in a dialog gets 404.
QByteArray proxyConfig(quint16 port, const QString &modules)
{
    // An INVITE is record-routed before the location lookup, and an unregistered target gets 404.
    // In a dialog, loose_route relays the request, and handle_ruri_alias resolves the contact
    // alias when no destination is set yet. An ACK is also relayed if it matches a transaction.
    // Anything else in a dialog is dropped, with 404 for all but ACK, which never gets a reply.
    // When nat_uac_test matches, REGISTERs are fixed for NAT and other requests get a contact
    // alias, as do replies in WS_REPLY, so later requests can find the client's connection again.
    QByteArray cfg = R"cfg(#!KAMAILIO
debug=2
log_stderror=yes
children=1
tcp_children=2
auto_aliases=no
listen=tcp:127.0.0.1:@PORT@
alias="@DOMAIN@"
tcp_accept_no_cl=yes
mpath="@MODULES@/"
loadmodule "sl.so"
loadmodule "tm.so"
loadmodule "rr.so"
loadmodule "pv.so"
loadmodule "maxfwd.so"
loadmodule "textops.so"
loadmodule "siputils.so"
loadmodule "sanity.so"
loadmodule "xlog.so"
loadmodule "xhttp.so"
loadmodule "websocket.so"
loadmodule "nathelper.so"
loadmodule "usrloc.so"
loadmodule "registrar.so"
loadmodule "auth.so"
modparam("usrloc", "db_mode", 0)
modparam("auth", "nonce_count", 1)
modparam("auth", "qop", "auth")
modparam("nathelper|registrar", "received_avp", "$avp(RECEIVED)")

event_route[xhttp:request] {
    if ($hdr(Upgrade) =~ "websocket" && $hdr(Connection) =~ "Upgrade" && $rm =~ "GET") {
        if (ws_handle_handshake()) {
            exit;
        }
    }
    xhttp_reply("404", "Not Found", "", "");
}

request_route {
    if (!mf_process_maxfwd_header("10")) {
        sl_send_reply("483", "Too Many Hops");
        exit;
    }
    if (!sanity_check("17895", "7")) {
        xlog("L_WARN", "sanity check failed for $rm\n");
        exit;
    }
    xlog("L_INFO", "in: $rm $ru\n");
    if (nat_uac_test("64")) {
        force_rport();
        if (is_method("REGISTER")) {
            fix_nated_register();
        } else if (!is_method("ACK|CANCEL") || !has_totag()) {
            add_contact_alias();
        }
    }
    if (has_totag()) {
        if (loose_route()) {
            if ($du == "") {
                handle_ruri_alias();
            }
            t_on_reply("WS_REPLY");
            t_relay();
            exit;
        }
        if (is_method("ACK") && t_check_trans()) {
            t_relay();
            exit;
        }
        xlog("L_WARN", "not routed in a dialog: $rm $ru\n");
        if (!is_method("ACK")) {
            sl_send_reply("404", "Not here");
        }
        exit;
    }
    if (is_method("CANCEL")) {
        if (t_check_trans()) {
            t_relay();
        }
        exit;
    }
    if (is_method("REGISTER")) {
        if (($au != "@USER@" && $au != "@OTHER@") || !pv_www_authenticate("$td", "@PASSWORD@", "0")) {
            www_challenge("$td", "1");
            exit;
        }
        consume_credentials();
        if (!save("location")) {
            sl_reply_error();
        }
        exit;
    }
    if (is_method("INVITE")) {
        record_route();
        if (!lookup("location")) {
            sl_send_reply("404", "Not Found");
            exit;
        }
        t_on_reply("WS_REPLY");
        t_relay();
        exit;
    }
    sl_send_reply("405", "Method Not Allowed");
}

onreply_route[WS_REPLY] {
    if (nat_uac_test("64")) {
        add_contact_alias();
    }
}
)cfg";
    // @DOMAIN@ fills the alias line, so requests addressed to the test domain count as local to
    // this proxy.
    cfg.replace("@PORT@", QByteArray::number(port));
    cfg.replace("@MODULES@", modules.toUtf8());
    cfg.replace("@DOMAIN@", kDomain);
    cfg.replace("@USER@", kUser);
    cfg.replace("@OTHER@", kOtherUser);
    cfg.replace("@PASSWORD@", kPassword);
    return cfg;
}

// Fixed SDP bodies for the call test; offer and answer differ only in the session id on the o=
// line.
const QByteArray kOffer = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
                          "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 127.0.0.1\r\na=sendrecv\r\n";
const QByteArray kAnswer = "v=0\r\no=- 2 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
                           "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 127.0.0.1\r\na=sendrecv\r\n";

// Each test launches its own Kamailio in a fresh temporary directory on a new port, and stops it
// in TearDown.
class KamailioInteropTest : public ::testing::Test
{
protected:
    // SetUp runs on a fully built object, so the virtual recordRouting() call already reaches the
    // subclass's override and picks the proxy script for it.
    void SetUp() override
    {
        const QString binary = findKamailio();
        if (binary.isEmpty())
            GTEST_SKIP() << "kamailio is not installed (scripts/install-deps installs it); interop not checked";
        const QString modules = moduleFolder();
        if (modules.isEmpty())
            GTEST_SKIP() << "kamailio's websocket module is not installed (kamailio-websocket-modules)";
        ASSERT_TRUE(dir.isValid());
        port = freePort();
        QFile cfg(dir.filePath(QStringLiteral("kamailio.cfg")));
        ASSERT_TRUE(cfg.open(QIODevice::WriteOnly));
        cfg.write(recordRouting() ? proxyConfig(port, modules) : config(port, modules));
        cfg.close();
        // Merged channels make Kamailio's stderr log (log_stderror=yes, -E) readable through
        // readAll in TearDown; -Y keeps its runtime files in the temporary directory.
        kamailio.setProcessChannelMode(QProcess::MergedChannels);
        kamailio.setWorkingDirectory(dir.path());
        kamailio.start(binary, {QStringLiteral("-f"), cfg.fileName(), QStringLiteral("-DD"), QStringLiteral("-E"),
                                QStringLiteral("-m"), QStringLiteral("32"), QStringLiteral("-M"), QStringLiteral("4"),
                                QStringLiteral("-Y"), dir.path()});
        // waitForStarted only confirms the process was launched; whether it is listening is
        // checked later by kamailioListening.
        ASSERT_TRUE(kamailio.waitForStarted(5000)) << kamailio.errorString().toStdString();
        server.setScheme(QStringLiteral("ws"));
        server.setHost(QStringLiteral("127.0.0.1"));
        server.setPort(port);
    }

    virtual bool recordRouting() const { return false; }

    // The registerer holds a raw pointer to the user agent, so it is destroyed first. The agents
    // are cleared before Kamailio is stopped, and Kamailio gets five seconds to exit before it is
    // killed; its log is printed only when the test failed.
    void TearDown() override
    {
        registerer.reset();
        ua.reset();
        agents.clear();
        if (kamailio.state() != QProcess::NotRunning) {
            kamailio.terminate();
            if (!kamailio.waitForFinished(5000))
                kamailio.kill();
        }
        if (HasFailure())
            std::fprintf(stderr, "kamailio output:\n%s\n", kamailio.readAll().constData());
    }

    // Kamailio takes about half a second to listen: wait until its port takes a connection.
    bool kamailioListening()
    {
        // The predicate also ends the wait when Kamailio is no longer running, e.g. after exiting
        // on a bad config. The state check on return then turns that case into false instead of
        // waiting the full ten seconds.
        const bool listening = waitFor(
            [&] {
                QTcpSocket probe;
                probe.connectToHost(QHostAddress::LocalHost, port);
                return probe.waitForConnected(200) || kamailio.state() != QProcess::Running;
            },
            10'000);
        return listening && kamailio.state() == QProcess::Running;
    }

    // timers: the agent's clock (its keep-alives among them), the real one when null.
    bool startAgent(const QString &password, vl::base::Clock *timers = nullptr)
    {
        // Builds a user agent for kUser at kDomain, plus a registerer with a fixed instance id. It
        // returns true only once start has reported success within ten seconds; registering is
        // left to send().
        if (!kamailioListening())
            return false;
        UserAgentOptions u;
        u.clock = timers;
        u.server = server;
        u.aor = *Uri::parse(QByteArray(QByteArray("sip:") + kUser + '@' + kDomain));
        u.authorizationUser = kUser;
        u.password = password;
        ua = std::make_unique<UserAgent>(u);
        RegistererOptions r;
        r.instanceId = "7d4c3b2a-1f0e-4d9c-8b7a-6f5e4d3c2b1a";
        registerer = std::make_unique<Registerer>(ua.get(), r);
        std::optional<bool> started;
        ua->start([&](bool ok, const QString &) { started = ok; });
        return waitFor([&] { return started.has_value(); }, 10'000) && *started;
    }

    // Registers or unregisters and returns the final answer, whether it was accepted or rejected.
    // It returns nullopt when nothing was sent, or when no answer came within ten seconds.
    std::optional<Message> send(bool unregister)
    {
        std::optional<Message> answer;
        Registerer::RequestOptions o;
        o.onAccept = [&](const Message &m) { answer = m; };
        o.onReject = [&](const Message &m) { answer = m; };
        const auto sent = unregister ? registerer->unregister(o) : registerer->registerNow(o);
        if (sent != Registerer::SendResult::Sent)
            return std::nullopt;
        waitFor([&] { return answer.has_value(); }, 10'000);
        return answer;
    }

    // One of our user agents with its INVITE side, registered through Kamailio.
    struct Agent
    {
        std::unique_ptr<UserAgent> ua;
        std::unique_ptr<Registerer> registerer;
        std::unique_ptr<SessionManager> sessions;
        // QPointer entries become null if a session is deleted elsewhere, which the ASSERT on the
        // taken session would catch.
        QList<QPointer<Session>> incoming;
    };

    // Starts an agent and registers it, requiring a 200. On any failure it returns nullptr and the
    // half-built agent is destroyed. On success the agent is owned by agents, and the raw pointer
    // stays valid until TearDown.
    Agent *registeredAgent(const char *user)
    {
        auto agent = std::make_unique<Agent>();
        UserAgentOptions u;
        u.server = server;
        u.aor = *Uri::parse(QByteArray(QByteArray("sip:") + user + '@' + kDomain));
        u.authorizationUser = user;
        u.password = QString::fromLatin1(kPassword);
        agent->ua = std::make_unique<UserAgent>(u);
        agent->registerer = std::make_unique<Registerer>(agent->ua.get(), RegistererOptions{});
        agent->sessions = std::make_unique<SessionManager>(agent->ua.get());
        Agent *a = agent.get();
        // Routes every request the user agent receives (INVITE, ACK, BYE) into the session
        // manager, which decides the answer; the lambdas capture the raw Agent pointer, so they
        // rely on agents keeping it alive.
        agent->ua->setRequestHandler([a](const Message &m) { return a->sessions->handleRequest(m); });
        QObject::connect(a->sessions.get(), &SessionManager::incomingSession, a->sessions.get(),
                         [a](Session *s) { a->incoming << s; });
        std::optional<bool> started;
        a->ua->start([&](bool ok, const QString &) { started = ok; });
        if (!waitFor([&] { return started.has_value(); }, 10'000) || !*started)
            return nullptr;
        std::optional<int> code;
        Registerer::RequestOptions o;
        o.onAccept = [&](const Message &m) { code = m.statusCode(); };
        o.onReject = [&](const Message &m) { code = m.statusCode(); };
        if (a->registerer->registerNow(o) != Registerer::SendResult::Sent)
            return nullptr;
        if (!waitFor([&] { return code.has_value(); }, 10'000) || *code != 200)
            return nullptr;
        agents.push_back(std::move(agent));
        return a;
    }

    // Only the keep-alive test passes this clock to startAgent; time moves on it only when the
    // test advances it.
    vl::base::ManualClock clock; // outlives the agents that run on it
    std::vector<std::unique_ptr<Agent>> agents;
    QTemporaryDir dir;
    quint16 port = 0;
    QProcess kamailio;
    QUrl server;
    std::unique_ptr<UserAgent> ua;
    std::unique_ptr<Registerer> registerer;
};

} // namespace

// Requires a 200, the Registered state, and a granted expiry above 0 and at most 300. The single
// bound Contact must carry the user part of our own contact.
TEST_F(KamailioInteropTest, RegistersWithDigestAndUnregistersCleanly)
{
    ASSERT_TRUE(startAgent(QString::fromLatin1(kPassword))) << "could not reach kamailio's WebSocket listener";

    const auto registered = send(false);
    ASSERT_TRUE(registered);
    ASSERT_EQ(registered->statusCode(), 200) << registered->toLogString().constData();
    EXPECT_EQ(registerer->state(), Registerer::State::Registered);
    EXPECT_GT(registerer->grantedExpires(), 0);
    EXPECT_LE(registerer->grantedExpires(), 300);
    const auto bound = registered->headerValues("Contact");
    ASSERT_EQ(bound.size(), 1);
    EXPECT_EQ(NameAddr::parse(bound.front())->uri.user, ua->contact().uri.user);

    // A refresh in the same registration is accepted as well (CSeq continues after the digest retry).
    const auto refreshed = send(false);
    ASSERT_TRUE(refreshed);
    EXPECT_EQ(refreshed->statusCode(), 200);

    // After unregistering, no binding is left, so the reply lists no Contact and the registerer is
    // back to Unregistered.
    const auto removed = send(true);
    ASSERT_TRUE(removed);
    ASSERT_EQ(removed->statusCode(), 200) << removed->toLogString().constData();
    EXPECT_EQ(registerer->state(), Registerer::State::Unregistered);
    EXPECT_TRUE(removed->headerValues("Contact").isEmpty());
}

// Kamailio answers our CRLF keep-alives on the WebSocket, so a quiet registration is kept alive
// and never taken for a dead connection.
TEST_F(KamailioInteropTest, KeepAlivesAreAnsweredAndTheConnectionIsKept)
{
    // On the manual clock the keep-alive timer fires only when the test advances it by the default
    // interval. Each round therefore waits for exactly one more answer: after the second advance,
    // answered must reach 2. A disconnect ends the wait early and fails the round.
    ASSERT_TRUE(startAgent(QString::fromLatin1(kPassword), &clock)) << "could not reach kamailio's WebSocket listener";
    const auto registered = send(false);
    ASSERT_TRUE(registered);
    ASSERT_EQ(registered->statusCode(), 200);
    int answered = 0;
    bool lost = false;
    // The listeners are connected after registering, so the count starts at zero for the first
    // advance.
    QObject::connect(ua.get(), &UserAgent::keepAliveAnswered, ua.get(), [&] { ++answered; });
    QObject::connect(ua.get(), &UserAgent::transportDisconnected, ua.get(), [&] { lost = true; });
    for (int i = 1; i <= 3; ++i) {
        clock.advance(WsTransport::kDefaultKeepAliveMs);
        ASSERT_TRUE(waitFor([&] { return answered == i || lost; }, 10'000)) << "keep-alive " << i;
        ASSERT_FALSE(lost);
    }
    EXPECT_TRUE(ua->isConnected());
    // A refresh after the keep-alives still gets 200 on the same connection.
    const auto refreshed = send(false);
    ASSERT_TRUE(refreshed);
    EXPECT_EQ(refreshed->statusCode(), 200);
}

// The config challenges every failed digest again, so the registerer must give the second 401 to
// onReject and stay Unregistered, not keep retrying.
TEST_F(KamailioInteropTest, AWrongPasswordIsRefusedAfterOneAnswer)
{
    ASSERT_TRUE(startAgent(QStringLiteral("not-the-password")));
    const auto answer = send(false);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->statusCode(), 401);
    EXPECT_EQ(registerer->state(), Registerer::State::Unregistered);
}

TEST_F(KamailioInteropTest, HandshakeWithoutTheSipSubprotocolIsRefused)
{
    // startAgent is only used here to make sure Kamailio listens; the agent's own connection plays
    // no part in the check.
    ASSERT_TRUE(startAgent(QString::fromLatin1(kPassword))); // Kamailio is up
    QWebSocket plain;
    bool connected = false;
    bool ended = false;
    QObject::connect(&plain, &QWebSocket::connected, &plain, [&] { connected = true; });
    QObject::connect(&plain, &QWebSocket::disconnected, &plain, [&] { ended = true; });
    // A plain QWebSocket opens the same URL without offering the "sip" subprotocol; the test waits
    // for either outcome and requires that it never connected.
    plain.open(server);
    ASSERT_TRUE(waitFor([&] { return ended || connected; }, 10'000));
    EXPECT_FALSE(connected);
}

namespace {

// Switches SetUp to the record-routing proxy script; everything else is inherited.
class KamailioRecordRouteTest : public KamailioInteropTest
{
protected:
    bool recordRouting() const override { return true; }
};

} // namespace

// Behind a record-routing proxy the caller's ACK and either side's BYE reach the other end only
// through the route set: the callee's 200 must carry the INVITE's Record-Route and both ends must
// send their in-dialog requests with Route. Without that the 200 goes unacknowledged and a
// hang-up never arrives.
TEST_F(KamailioRecordRouteTest, AckAndByeOfACallReachTheOtherEndThroughTheProxy)
{
    // Waits for the listener directly instead of calling startAgent, then registers both agents
    // through the proxy.
    ASSERT_TRUE(kamailioListening()) << "could not reach kamailio's WebSocket listener";
    Agent *caller = registeredAgent(kUser);
    ASSERT_TRUE(caller) << "1001 could not register";
    Agent *callee = registeredAgent(kOtherUser);
    ASSERT_TRUE(callee) << "1002 could not register";

    // Two calls on the same registrations, one for each side hanging up. incoming.takeFirst below
    // empties the list, so the second call waits for a new session.
    for (const bool callerHangsUp : {true, false}) {
        SCOPED_TRACE(callerHangsUp ? "the caller hangs up" : "the callee hangs up");
        OutgoingInvite o;
        o.target = *Uri::parse(QByteArray(QByteArray("sip:") + kOtherUser + '@' + kDomain));
        o.offerSdp = kOffer;
        QPointer<Session> outgoing = caller->sessions->invite(o);
        // The spies are attached right after invite returns, before the callee can answer, so no
        // emission is missed.
        QSignalSpy answered(outgoing.data(), &Session::answered);
        QSignalSpy callerEnd(outgoing.data(), &Session::terminated);
        ASSERT_TRUE(waitFor([&] { return !callee->incoming.isEmpty(); }, 10'000));
        QPointer<Session> ringing = callee->incoming.takeFirst();
        ASSERT_TRUE(ringing);
        // The INVITE reaches the callee with Record-Route because the proxy script calls
        // record_route() for every INVITE.
        EXPECT_FALSE(ringing->inviteRequest().headerValues("Record-Route").isEmpty())
            << "kamailio record-routes the INVITE";
        QSignalSpy confirmed(ringing.data(), &Session::confirmed);
        QSignalSpy calleeEnd(ringing.data(), &Session::terminated);
        ASSERT_TRUE(ringing->accept(kAnswer));
        // The callee's confirmed signal fires only when the caller's ACK arrives. The proxy relays
        // that ACK only when it carries a Route matching loose_route, and an ACK it cannot route
        // is dropped without any reply.
        ASSERT_TRUE(waitFor([&] { return answered.count() == 1; }, 10'000));
        ASSERT_TRUE(waitFor([&] { return confirmed.count() == 1; }, 10'000)) << "the caller's ACK arrived";
        // Both ends must have learned the proxy's route entries; equal sizes show that caller and
        // callee agree on the route set.
        EXPECT_FALSE(outgoing->dialog()->routeSet.isEmpty());
        EXPECT_EQ(outgoing->dialog()->routeSet.size(), ringing->dialog()->routeSet.size());

        // The hanging-up side's BYE must come through the proxy; the other side must end with
        // RemoteBye, read from the first argument of its first terminated emission.
        if (callerHangsUp) {
            ASSERT_TRUE(outgoing->bye());
            ASSERT_TRUE(waitFor([&] { return calleeEnd.count() == 1; }, 10'000)) << "the BYE arrived";
            EXPECT_EQ(calleeEnd.at(0).at(0).value<Session::EndReason>(), Session::EndReason::RemoteBye);
        } else {
            ASSERT_TRUE(ringing->bye());
            ASSERT_TRUE(waitFor([&] { return callerEnd.count() == 1; }, 10'000)) << "the BYE arrived";
            EXPECT_EQ(callerEnd.at(0).at(0).value<Session::EndReason>(), Session::EndReason::RemoteBye);
        }
    }
}
