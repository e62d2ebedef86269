/*
 * Runs the service's SIP-over-WebSocket edge: a registrar that calls back into this object for
 * digest passwords and bearer tokens, with a WebSocket edge in front whose received requests are
 * counted and logged in a bounded list. Two phone routes hand out registration credentials and
 * record presence for a webrtc extension the caller may use. Credentials are one of three kinds:
 * an HMAC-derived password, a random bearer token kept only as its SHA-256 digest with an expiry,
 * or a configured third-party edge's fixed details. Test-control routes under /__standin/sip/
 * change how REGISTERs and credential requests are answered and read back the state, and
 * controlReset restores the defaults. The HMAC secret lives in the settings table and is created
 * on the first construction.
 */
#include "sip_edge.h"

#include "database.h"
#include "demo_seed.h"
#include "service_time.h"
#include "standin_logging.h"

#include "clock.h"
#include "registrar.h"
#include "ws_edge.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDateTime>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QMessageAuthenticationCode>
#include <QtCore/QRandomGenerator>

namespace vl::standin {

namespace {

// The secret is kept in the database, so derived passwords stay the same for as long as the stored
// value does. The ICE setting overrides the default loopback STUN entry.
const QString kSecretSetting = QStringLiteral("sip_digest_secret");
const QString kIceSetting = QStringLiteral("sip_ice_servers");
// Upper bound for lifetimeSeconds in controlCredentials: 24 * 3600 = 86400 seconds, one day.
constexpr qint64 kMaxTokenLifetimeSeconds = 24 * 3600;

QByteArray randomBytes(int n)
{
    QByteArray raw(n, Qt::Uninitialized);
    // generate fills whole 32-bit words between the two pointers; both callers pass 32 bytes,
    // which is eight words.
    QRandomGenerator::system()->generate(reinterpret_cast<quint32 *>(raw.data()),
                                         reinterpret_cast<quint32 *>(raw.data() + raw.size()));
    return raw;
}

QByteArray tokenKey(const QByteArray &token)
{
    // Tokens are stored under this digest, so the map never holds token text; checkBearer hashes
    // the presented token the same way to find it.
    return QCryptographicHash::hash(token, QCryptographicHash::Sha256);
}

// Returns either the parsed object or the error response to send. With emptyIsObject set, a blank
// or whitespace-only body counts as {}, but every caller here passes false, so a blank body is
// invalid JSON.
std::variant<QJsonObject, Response> objectBody(const RouteContext &ctx, bool emptyIsObject)
{
    const auto json = ctx.request.json();
    if (!json && emptyIsObject && ctx.request.body.trimmed().isEmpty())
        return QJsonObject();
    if (!json || !json->isObject())
        return errors::invalidJson();
    return json->toObject();
}

} // namespace

SipEdge::SipEdge(Services &services, SipEdgeOptions options, QObject *parent)
    : QObject(parent)
    , m_services(services)
    , m_options(std::move(options))
{
    // The secret is made only when the setting is absent: 32 random bytes as 64 hex characters.
    // Later constructions reuse it.
    if (!m_services.db.setting(kSecretSetting))
        m_services.db.setSetting(kSecretSetting, QString::fromLatin1(randomBytes(32).toHex()));

    sip::RegistrarOptions registrar;
    registrar.realm = QByteArray(kRealm.data(), kRealm.size());
    registrar.passwordFor = [this](const QByteArray &user) { return passwordFor(user); };
    registrar.checkBearer = [this](const QByteArray &user, const QByteArray &token) {
        return checkBearer(user, token);
    };
    m_registrar = std::make_unique<sip::Registrar>(registrar, serviceClock());
    m_edge = std::make_unique<sip::WsEdge>(m_registrar.get());
    // REGISTER and OPTIONS are counted separately. OPTIONS are not logged, so the received list
    // holds every other method.
    connect(m_edge.get(), &sip::WsEdge::requestReceived, this,
            [this](sip::WsEdge::ConnectionId, const sip::Message &m) {
                if (m.method() == "REGISTER")
                    ++m_stats.registersReceived;
                else if (m.method() == "OPTIONS")
                    ++m_stats.optionsReceived;
                if (m.method() != "OPTIONS")
                    noteReceived(m);
            });
}

void SipEdge::noteReceived(const sip::Message &request)
{
    // The Call-ID is cut to 200 bytes. expires stays -1 when neither source gives a number.
    Received r{request.method(), request.callId().left(200), -1};
    if (request.method() == "REGISTER") {
        bool ok = false;
        // An Expires header wins over the first Contact's expires parameter. For example,
        // "Expires: 0" records 0 even if the Contact carries expires=600.
        const int header = request.header("Expires").trimmed().toInt(&ok);
        if (ok) {
            r.expires = header;
        } else if (const QList<QByteArray> contacts = request.headerValues("Contact"); !contacts.isEmpty()) {
            if (const auto contact = sip::NameAddr::parse(contacts.first())) {
                const int param = contact->params.value("expires").toInt(&ok);
                if (ok)
                    r.expires = param;
            }
        }
    }
    m_received.append(std::move(r));
    // Once the log exceeds kReceivedKept entries, the oldest entry is dropped, so the newest ones
    // remain.
    if (m_received.size() > kReceivedKept)
        m_received.removeFirst();
}

SipEdge::~SipEdge()
{
    m_edge.reset(); // its sockets go before the registrar they report to
}

bool SipEdge::listen(const QHostAddress &address, quint16 port)
{
    return m_edge->listen(address, port);
}

QUrl SipEdge::url() const
{
    return m_edge->url();
}

QString SipEdge::sipUsername(const QString &orgSlug, const QString &extensionNumber)
{
    // Joins slug and number with a hyphen, e.g. "acme" and "101" give "acme-101". passwordFor
    // matches this same concatenation in SQL.
    return orgSlug + QLatin1Char('-') + extensionNumber;
}

QByteArray SipEdge::secret() const
{
    // Empty when the setting is missing; passwordFor then refuses every user.
    return m_services.db.setting(kSecretSetting).value_or(QString()).toLatin1();
}

std::optional<QString> SipEdge::passwordFor(const QByteArray &user) const
{
    const QByteArray key = secret();
    if (key.isEmpty())
        return std::nullopt;
    // Only a username that resolves to an existing webrtc extension gets a password; any other
    // name is refused.
    const auto known =
        m_services.db.scalar(QStringLiteral("SELECT e.id FROM extensions e JOIN orgs o ON o.id = e.org_id "
                                            "WHERE o.slug || '-' || e.number = ? AND e.kind = 'webrtc'"),
                             {QString::fromUtf8(user)});
    if (!known)
        return std::nullopt;
    // The password is HMAC-SHA256 of "sip-password:" plus the username under the stored secret, in
    // unpadded base64url, cut to 24 characters (18 bytes' worth). It stays stable for as long as
    // the secret and username do.
    const QByteArray mac = QMessageAuthenticationCode::hash("sip-password:" + user, key, QCryptographicHash::Sha256);
    return QString::fromLatin1(mac.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals).left(24));
}

bool SipEdge::checkBearer(const QByteArray &user, const QByteArray &token)
{
    const qint64 now = nowMs();
    // Expired tokens are pruned on each check by the service clock, so a clock shift can expire
    // them. A token counts as expired exactly at its expiry time.
    m_tokens.removeIf([now](const auto &it) { return it.value().expiresAtMs <= now; });
    const auto it = m_tokens.constFind(tokenKey(token));
    // A token is accepted only for the username it was issued to; a valid token presented for
    // another user is refused.
    const bool ok = it != m_tokens.cend() && it->user == user;
    // Every check counts as accepted or refused, and controlState reports both counts.
    ++(ok ? m_stats.tokensAccepted : m_stats.tokensRefused);
    return ok;
}

QJsonValue SipEdge::iceServers() const
{
    // A stored setting that does not parse as a JSON array is ignored, and the default below is
    // used instead.
    if (const auto stored = m_services.db.setting(kIceSetting)) {
        const QJsonDocument doc = QJsonDocument::fromJson(stored->toUtf8());
        if (doc.isArray())
            return doc.array();
    }
    // A STUN server on loopback where nothing listens for UDP: gathering fails fast and no
    // test traffic leaves the machine (an empty list would send the client to a public server).
    return QJsonArray{
        QJsonObject{{QStringLiteral("urls"), QJsonArray{QStringLiteral("stun:127.0.0.1:%1").arg(m_edge->port())}}}};
}

// ---- routes ----

void SipEdge::addRoutes(RouteRegistry &routes)
{
    // Both routes require org membership and the phone module.
    routes.add({"POST", QStringLiteral("/api/v1/orgs/{slug}/extensions/{id}/webrtc-token"), Access::OrgMember,
                modules::kPhone, [this](RouteContext &ctx) { return issueCredentials(ctx); }});
    routes.add({"POST", QStringLiteral("/api/v1/orgs/{slug}/extensions/{id}/presence"), Access::OrgMember,
                modules::kPhone, [this](RouteContext &ctx) { return reportPresence(ctx); }});
}

std::variant<SipEdge::Extension, Response> SipEdge::usableExtension(const RouteContext &ctx) const
{
    bool ok = false;
    const qint64 id = ctx.param(QStringLiteral("id")).toLongLong(&ok);
    // A non-numeric id skips the query, so it gets the same 404 as an unknown id, an extension of
    // another org, or one that is not webrtc.
    QSqlQuery q = ok ? m_services.db.exec(QStringLiteral("SELECT id, number, user_id FROM extensions "
                                                         "WHERE id = ? AND org_id = ? AND kind = 'webrtc'"),
                                          {id, ctx.org->id})
                     : QSqlQuery();
    if (!ok || !q.next())
        return Response::error(404, QStringLiteral("extension_not_found"),
                               QStringLiteral("There is no such extension."));
    // An extension assigned to someone else is theirs: only its owner registers as it.
    if (!q.value(2).isNull() && q.value(2).toLongLong() != ctx.user->id)
        return errors::forbidden(QStringLiteral("This extension belongs to someone else."));
    return Extension{q.value(0).toLongLong(), q.value(1).toString()};
}

Response SipEdge::issueCredentials(RouteContext &ctx)
{
    auto found = usableExtension(ctx);
    if (auto *refused = std::get_if<Response>(&found))
        return *refused;
    const Extension ext = std::get<Extension>(found);

    // An injected refusal applies before any credential is made. times counts down to 0 and then
    // stops refusing, while -1 never decrements and so refuses every request.
    if (m_refuseStatus && m_refuseTimes != 0) {
        if (m_refuseTimes > 0)
            --m_refuseTimes;
        // Any stored status other than 401 gives the 403 response. controlCredentials only stores
        // 0, 401 or 403.
        return m_refuseStatus == 401
                 ? errors::unauthorized(QStringLiteral("The access token is not valid or has expired."))
                 : errors::forbidden(QStringLiteral("Calling is not allowed for this extension."));
    }

    const QString user = sipUsername(ctx.org->slug, ext.number);
    QJsonObject out{{QStringLiteral("sipUsername"), user}, {QStringLiteral("iceServers"), iceServers()}};
    // A configured third-party edge takes precedence over mode: its URL, host and fixed password
    // are returned, and no token is stored.
    if (!m_options.thirdPartyEdge.isEmpty()) {
        out.insert(QStringLiteral("server"), m_options.thirdPartyEdge.toString());
        out.insert(QStringLiteral("sipDomain"), m_options.thirdPartyEdge.host());
        out.insert(QStringLiteral("sipPassword"), m_options.thirdPartyPassword);
    } else if (m_mode == Mode::Token) {
        // The token is the prefix plus 32 random bytes in unpadded base64url. Only its digest is
        // kept, together with the issuing username and the expiry.
        const QByteArray token =
            QByteArray(kTokenPrefix.data(), kTokenPrefix.size())
            + randomBytes(32).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        // Expiry is in service time. For example, a 300-second lifetime issued at 1,000,000 ms
        // expires at 1,300,000 ms.
        const qint64 expiresAt = nowMs() + m_tokenLifetimeSeconds * 1000;
        m_tokens.insert(tokenKey(token), TokenInfo{user.toUtf8(), expiresAt});
        out.insert(QStringLiteral("server"), url().toString());
        out.insert(QStringLiteral("sipDomain"), QString(kRealm));
        out.insert(QStringLiteral("sipPassword"), QString::fromLatin1(token));
        // Which of expiresIn and expiresAt appear follows the configured ExpiryFields; None leaves
        // both out.
        if (m_expiryFields == ExpiryFields::ExpiresIn || m_expiryFields == ExpiryFields::Both)
            out.insert(QStringLiteral("expiresIn"), double(m_tokenLifetimeSeconds));
        if (m_expiryFields == ExpiryFields::ExpiresAt || m_expiryFields == ExpiryFields::Both)
            out.insert(QStringLiteral("expiresAt"),
                       QDateTime::fromMSecsSinceEpoch(expiresAt, Qt::UTC).toString(Qt::ISODateWithMs));
    } else {
        // Password mode returns the same value the registrar will get from passwordFor. It fails
        // only if the secret is empty or the extension no longer resolves.
        const auto password = passwordFor(user.toUtf8());
        if (!password)
            return errors::internal(QStringLiteral("The extension has no SIP account."));
        out.insert(QStringLiteral("server"), url().toString());
        out.insert(QStringLiteral("sipDomain"), QString(kRealm));
        out.insert(QStringLiteral("sipPassword"), *password);
    }
    // Counted only on success; refusals and failures return earlier.
    ++m_stats.credentialsIssued;
    return Response::json(out);
}

Response SipEdge::reportPresence(RouteContext &ctx)
{
    // The body is checked before the extension lookup, so a malformed body gives 400 even for an
    // unknown extension.
    auto parsed = objectBody(ctx, false);
    if (auto *refused = std::get_if<Response>(&parsed))
        return *refused;
    const QJsonValue connected = std::get<QJsonObject>(parsed).value(QStringLiteral("connected"));
    if (!connected.isBool())
        return errors::badRequest(QStringLiteral("\"connected\" must be true or false."));
    auto found = usableExtension(ctx);
    if (auto *refused = std::get_if<Response>(&found))
        return *refused;
    // operator[] creates the entry on the first report. reports counts every report, whether
    // connected is true or false.
    Presence &p = m_presence[std::get<Extension>(found).id];
    p.connected = connected.toBool();
    ++p.reports;
    p.lastAtMs = nowMs();
    return Response::noContent();
}

// ---- test controls ----

void SipEdge::addControlRoutes(RouteRegistry &routes)
{
    // Control routes are public and need no module; each one binds a member function to this
    // instance.
    const auto add = [&](const QByteArray &method, const char *path, Response (SipEdge::*fn)(RouteContext &)) {
        routes.add({method,
                    QStringLiteral("/__standin/sip/") + QLatin1String(path),
                    Access::Public,
                    {},
                    [this, fn](RouteContext &ctx) { return (this->*fn)(ctx); }});
    };
    add("POST", "registers", &SipEdge::controlRegisters);
    add("POST", "drop", &SipEdge::controlDrop);
    add("POST", "silence", &SipEdge::controlSilence);
    add("POST", "register-rejection", &SipEdge::controlRegisterRejection);
    add("POST", "credentials", &SipEdge::controlCredentials);
    add("GET", "state", &SipEdge::controlState);
    add("POST", "reset", &SipEdge::controlReset);
}

// {"answer": false}: REGISTERs are read and never answered; true answers them again.
Response SipEdge::controlRegisters(RouteContext &ctx)
{
    auto parsed = objectBody(ctx, false);
    if (auto *refused = std::get_if<Response>(&parsed))
        return *refused;
    const QJsonValue answer = std::get<QJsonObject>(parsed).value(QStringLiteral("answer"));
    if (!answer.isBool())
        return errors::badRequest(QStringLiteral("\"answer\" must be true or false."));
    m_answerRegisters = answer.toBool();
    m_edge->setAnswerRegisters(m_answerRegisters);
    return Response::noContent();
}

Response SipEdge::controlDrop(RouteContext &)
{
    const int n = m_edge->connectionCount();
    m_edge->dropConnections();
    return Response::json(QJsonObject{{QStringLiteral("dropped"), n}});
}

// The sockets open now stop carrying anything, without a close: a link gone half-open.
Response SipEdge::controlSilence(RouteContext &)
{
    return Response::json(QJsonObject{{QStringLiteral("silenced"), m_edge->silenceConnections()}});
}

// {"status": 401 | 403 | 0}: every REGISTER is refused with it; 0 accepts them again.
Response SipEdge::controlRegisterRejection(RouteContext &ctx)
{
    auto parsed = objectBody(ctx, false);
    if (auto *refused = std::get_if<Response>(&parsed))
        return *refused;
    // toInt(-1) turns a missing or non-integral status into -1, which is then rejected.
    const int status = std::get<QJsonObject>(parsed).value(QStringLiteral("status")).toInt(-1);
    if (status != 0 && status != 401 && status != 403)
        return errors::badRequest(QStringLiteral("\"status\" must be 401, 403 or 0."));
    m_registerRejection = status;
    m_edge->setRegisterRejection(status);
    return Response::noContent();
}

// {"mode": "password" | "token", "lifetimeSeconds": n, "expiry": "expiresIn" | "expiresAt" | "both" |
//  "none", "refuse": 401 | 403 | 0, "times": n | -1, "iceServers": [...]}; every field optional.
Response SipEdge::controlCredentials(RouteContext &ctx)
{
    auto parsed = objectBody(ctx, false);
    if (auto *refused = std::get_if<Response>(&parsed))
        return *refused;
    // Every field is checked before anything is stored, so a request with one bad field changes
    // nothing, not even the ICE setting.
    const QJsonObject body = std::get<QJsonObject>(parsed);

    Mode mode = m_mode;
    if (const QJsonValue v = body.value(QStringLiteral("mode")); !v.isUndefined()) {
        if (v == QJsonValue(QStringLiteral("password")))
            mode = Mode::Password;
        else if (v == QJsonValue(QStringLiteral("token")))
            mode = Mode::Token;
        else
            return errors::badRequest(QStringLiteral("\"mode\" must be \"password\" or \"token\"."));
    }
    qint64 lifetime = m_tokenLifetimeSeconds;
    if (const QJsonValue v = body.value(QStringLiteral("lifetimeSeconds")); !v.isUndefined()) {
        // lifetimeSeconds must be a number from 1 to 86400. Fractions are truncated, so 2.9
        // becomes 2.
        if (!v.isDouble() || v.toDouble() < 1 || v.toDouble() > kMaxTokenLifetimeSeconds)
            return errors::badRequest(
                QStringLiteral("\"lifetimeSeconds\" must be between 1 and %1.").arg(kMaxTokenLifetimeSeconds));
        lifetime = static_cast<qint64>(v.toDouble());
    }
    ExpiryFields fields = m_expiryFields;
    if (const QJsonValue v = body.value(QStringLiteral("expiry")); !v.isUndefined()) {
        // A non-string expiry becomes an empty string and is rejected.
        const QString s = v.toString();
        if (s == QLatin1String("expiresIn"))
            fields = ExpiryFields::ExpiresIn;
        else if (s == QLatin1String("expiresAt"))
            fields = ExpiryFields::ExpiresAt;
        else if (s == QLatin1String("both"))
            fields = ExpiryFields::Both;
        else if (s == QLatin1String("none"))
            fields = ExpiryFields::None;
        else
            return errors::badRequest(
                QStringLiteral("\"expiry\" must be \"expiresIn\", \"expiresAt\", \"both\" or \"none\"."));
    }
    int refuse = m_refuseStatus;
    int times = m_refuseTimes;
    if (const QJsonValue v = body.value(QStringLiteral("refuse")); !v.isUndefined()) {
        refuse = v.toInt(-1);
        if (refuse != 0 && refuse != 401 && refuse != 403)
            return errors::badRequest(QStringLiteral("\"refuse\" must be 401, 403 or 0."));
        // Giving refuse resets times to -1 (every request) unless times is given too. times
        // without refuse is ignored.
        times = -1;
        if (const QJsonValue t = body.value(QStringLiteral("times")); !t.isUndefined()) {
            times = t.toInt(0);
            // toInt(0) turns non-integral numbers into 0, which fails the check, so only -1 or a
            // count from 1 upward passes.
            if (!t.isDouble() || (times < 1 && times != -1))
                return errors::badRequest(
                    QStringLiteral("\"times\" must be a positive count, or -1 for every request."));
        }
    }
    if (const QJsonValue v = body.value(QStringLiteral("iceServers")); !v.isUndefined()) {
        if (!v.isArray())
            return errors::badRequest(QStringLiteral("\"iceServers\" must be a list."));
        m_services.db.setSetting(kIceSetting,
                                 QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact)));
    }
    m_mode = mode;
    m_tokenLifetimeSeconds = lifetime;
    m_expiryFields = fields;
    m_refuseStatus = refuse;
    // Refusing with 0 also clears the count, so the check in issueCredentials stays off.
    m_refuseTimes = refuse ? times : 0;
    return Response::noContent();
}

Response SipEdge::controlState(RouteContext &)
{
    // expiresInMs is measured against the service clock the registrar was given, so it shrinks
    // after a clock shift.
    const qint64 now = serviceClock().now();
    QJsonArray bindings;
    // Bindings are looked up per known webrtc extension, by username@realm, in slug then number
    // order. Bindings for any other address of record are not listed.
    QSqlQuery q =
        m_services.db.exec(QStringLiteral("SELECT o.slug, e.number FROM extensions e JOIN orgs o ON o.id = e.org_id "
                                          "WHERE e.kind = 'webrtc' ORDER BY o.slug, e.number"));
    while (q.next()) {
        const QByteArray aor = sipUsername(q.value(0).toString(), q.value(1).toString()).toUtf8() + '@'
                             + QByteArray(kRealm.data(), kRealm.size());
        for (const auto &b : m_registrar->bindings(aor)) {
            bindings.append(QJsonObject{{QStringLiteral("aor"), QString::fromUtf8(b.aor)},
                                        {QStringLiteral("contact"), QString::fromUtf8(b.contact)},
                                        {QStringLiteral("instanceId"), QString::fromUtf8(b.instanceId)},
                                        {QStringLiteral("regId"), QString::fromUtf8(b.regId)},
                                        {QStringLiteral("expiresInMs"), double(b.expiresAt - now)},
                                        {QStringLiteral("connection"), double(b.connectionId)}});
        }
    }
    QJsonArray received;
    for (const Received &r : m_received) {
        received.append(QJsonObject{{QStringLiteral("method"), QString::fromLatin1(r.method)},
                                    {QStringLiteral("callId"), QString::fromLatin1(r.callId)},
                                    {QStringLiteral("expires"), r.expires}});
    }
    QJsonObject presence;
    for (auto it = m_presence.cbegin(); it != m_presence.cend(); ++it) {
        // Presence is keyed by extension id as a string, because JSON object keys are strings.
        presence.insert(QString::number(it.key()), QJsonObject{{QStringLiteral("connected"), it->connected},
                                                               {QStringLiteral("reports"), it->reports}});
    }
    return Response::json(QJsonObject{
        {QStringLiteral("server"), url().toString()},
        {QStringLiteral("connections"), m_edge->connectionCount()},
        {QStringLiteral("bindings"), bindings},
        {QStringLiteral("registersReceived"), m_stats.registersReceived},
        {QStringLiteral("optionsReceived"), m_stats.optionsReceived},
        {QStringLiteral("credentialsIssued"), m_stats.credentialsIssued},
        {QStringLiteral("tokensAccepted"), m_stats.tokensAccepted},
        {QStringLiteral("tokensRefused"), m_stats.tokensRefused},
        {QStringLiteral("presence"), presence},
        {QStringLiteral("received"), received},
    });
}

Response SipEdge::controlReset(RouteContext &)
{
    // Restores the default answers and clears counters, presence and the received log. Issued
    // tokens, registrar bindings, the secret and open connections are kept, and only the stored
    // ICE override is deleted.
    m_mode = Mode::Password;
    m_expiryFields = ExpiryFields::ExpiresIn;
    m_tokenLifetimeSeconds = kDefaultTokenLifetimeSeconds;
    m_refuseStatus = 0;
    m_refuseTimes = 0;
    m_answerRegisters = true;
    m_registerRejection = 0;
    m_edge->setAnswerRegisters(true);
    m_edge->setRegisterRejection(0);
    m_presence.clear();
    m_stats = {};
    m_received.clear();
    m_services.db.exec(QStringLiteral("DELETE FROM settings WHERE key = ?"), {kIceSetting});
    return Response::noContent();
}

} // namespace vl::standin
