/*
 * Holds the signed-in session: it restores it at start, signs in by password, second step or
 * browser hand-off, renews the token and signs out. m_record in memory is what every call uses.
 * store() puts the token in the keychain and the rest in the session file; removeStored() clears
 * memory, file and keychain. Status moves among "unauthenticated", "authenticating",
 * "authenticated" and "error"; entering "authenticated" starts a periodic freshness check that
 * refreshes a refreshable token. After each await a QPointer stops the coroutine if the service is
 * gone, and the token sent is compared with the current one so late answers are dropped.
 */
#include "session_service.h"

#include "clock.h"
#include "detach.h"
#include "keychain.h"
#include "logging.h"
#include "service_answers.h"
#include "service_errors.h"
#include "store_file.h"

#include <QCoro/QCoroSignal>

namespace vl::core {

namespace {
// The file keeps a pointer to the secret, never the secret.
QJsonObject secretRef(const char *key)
{
    return QJsonObject{{QStringLiteral("keychain"), QString::fromLatin1(key)}};
}

// A successful answer read by reader; a failed call reads as refused without a reason (its error
// was logged where it arrived), a refused answer is logged with the path and the reason.
template<typename Reader>
auto readAnswer(const AuthApi::Result &result, Reader reader, const char *path)
{
    using Read = decltype(reader(QJsonValue()));
    // A failed call gives an empty problem; only a refused success is logged here.
    if (!result.ok())
        return Read::refused({});
    Read read = reader(result.body);
    if (!read.ok())
        logServiceFailure(QString::fromLatin1(path), 200, {}, read.problem);
    return read;
}

// The device-trust token of a sign-in answer, when the whole answer is usable.
std::optional<QString> trustTokenOf(const AuthApi::Result &result)
{
    // The answer is read whole again, so a trust token is taken only from an answer that is usable
    // as a session.
    if (!result.ok())
        return std::nullopt;
    const Checked<SessionAnswer> read = readSessionAnswer(result.body);
    return read.ok() ? read.value->mfaTrustToken : std::nullopt;
}
} // namespace

SessionService::SessionService(Deps deps, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(deps))
    , m_api(m_deps.transport, m_deps.apiBase)
{
}

SessionService::~SessionService()
{
    // The timer's callback captures this, so it must not outlive the service.
    if (m_freshnessTimer)
        m_deps.clock.cancel(m_freshnessTimer);
}

void SessionService::setStatus(const QString &status)
{
    // An unchanged status emits nothing and does not restart the freshness check.
    if (m_status == status)
        return;
    m_status = status;
    Q_EMIT statusChanged();
    if (status == QLatin1String("authenticated"))
        scheduleFreshnessCheck();
}

void SessionService::setError(const QString &error)
{
    if (m_error == error)
        return;
    m_error = error;
    Q_EMIT errorChanged();
}

QCoro::Task<std::optional<SessionRecord>> SessionService::loadStored()
{
    const QJsonValue stored = m_deps.sessionFile.get(QString::fromLatin1(kSessionKey));
    if (!stored.isObject())
        co_return std::nullopt;
    const QString secretKey =
        stored.toObject().value(QLatin1String("token")).toObject().value(QLatin1String("keychain")).toString();
    // A record with no keychain pointer is ignored without being marked dropped, so restore leaves
    // the file alone.
    if (secretKey.isEmpty())
        co_return std::nullopt;
    QPointer<SessionService> self(this);
    const std::optional<QString> token = co_await m_deps.keychain.read(secretKey);
    if (!self || !token)
        co_return std::nullopt;
    QString problem;
    std::optional<SessionRecord> record = SessionRecord::fromStored(stored, *token, &problem);
    if (!record) {
        // A record this version cannot use would fail every request until sign-out: drop it.
        qCWarning(lcCore).noquote() << "stored session dropped:" << problem;
        // restore() reads and clears this flag to wipe the record and show kStoredSessionDropped.
        m_storedSessionDropped = true;
    }
    co_return record;
}

QCoro::Task<bool> SessionService::store(SessionRecord record)
{
    QPointer<SessionService> self(this);
    const Keychain::Result written = co_await m_deps.keychain.write(QString::fromLatin1(kTokenSecret), record.token);
    if (!self)
        co_return false;
    // The session still holds in memory when the keychain refuses; it just won't survive a restart.
    if (!written.ok)
        qCWarning(lcCore) << "session token not kept in the keychain:" << written.error;
    QJsonObject stored = record.toStored();
    stored.insert(QStringLiteral("token"), secretRef(kTokenSecret));
    // The file is written only when the keychain took the token, so it never points to a secret
    // that is missing.
    if (written.ok)
        m_deps.sessionFile.set(QString::fromLatin1(kSessionKey), stored);
    m_record = std::move(record);
    Q_EMIT sessionChanged();
    co_return written.ok;
}

QCoro::Task<> SessionService::removeStored()
{
    // Memory and file are cleared before the keychain await, so callers see the session gone at
    // once.
    m_record.reset();
    m_deps.sessionFile.remove(QString::fromLatin1(kSessionKey));
    QPointer<SessionService> self(this);
    co_await m_deps.keychain.remove(QString::fromLatin1(kTokenSecret));
    if (self)
        Q_EMIT sessionChanged();
}

QCoro::Task<> SessionService::loadTrustToken()
{
    if (m_trustLoaded)
        co_return;
    const QString key =
        m_deps.trustFile.get(QString::fromLatin1(kTrustKey)).toObject().value(QLatin1String("keychain")).toString();
    if (key.isEmpty()) {
        m_trustLoaded = true;
        co_return;
    }
    QPointer<SessionService> self(this);
    const std::optional<QString> token = co_await m_deps.keychain.read(key);
    if (!self)
        co_return;
    m_trustLoaded = true;
    // A token saved while this read was pending wins over the stored one.
    if (token && m_trustToken.isEmpty())
        m_trustToken = *token;
}

QCoro::Task<> SessionService::saveTrustToken(QString token)
{
    if (token.isEmpty())
        co_return;
    m_trustToken = token;
    m_trustLoaded = true;
    QPointer<SessionService> self(this);
    const Keychain::Result written = co_await m_deps.keychain.write(QString::fromLatin1(kTrustSecret), token);
    if (!self)
        co_return;
    // The file's pointer is written only after the keychain accepted the secret.
    if (written.ok)
        m_deps.trustFile.set(QString::fromLatin1(kTrustKey), secretRef(kTrustSecret));
}

QCoro::Task<> SessionService::restore()
{
    QPointer<SessionService> self(this);
    // The trust token is loaded before the session so later sign-ins can send it.
    co_await loadTrustToken();
    if (!self)
        co_return;
    std::optional<SessionRecord> record = co_await loadStored();
    if (!self)
        co_return;
    if (!record) {
        if (std::exchange(m_storedSessionDropped, false)) {
            co_await removeStored();
            if (!self)
                co_return;
            setError(kStoredSessionDropped);
        }
        setStatus(QStringLiteral("unauthenticated"));
        co_return;
    }
    m_record = record;
    const qint64 now = m_deps.clock.now();
    if (record->expired(now)) {
        // Outside the refresh window an expired token cannot be renewed: the stored session is
        // wiped.
        if (!tokenRefreshable(record->token, record->expiresAt, now)) {
            co_await removeStored();
            if (self)
                setStatus(QStringLiteral("unauthenticated"));
            co_return;
        }
        const AuthApi::Result refreshed = co_await m_api.refresh(record->token);
        if (!self)
            co_return;
        const Checked<RefreshAnswer> renewed = readAnswer(refreshed, readRefreshAnswer, "/auth/refresh");
        if (renewed.ok()) {
            SessionRecord next = *record;
            next.token = renewed.value->token;
            next.expiresAt = SessionRecord::expiryFrom(renewed.value->expiresIn.value_or(0), m_deps.clock.now());
            co_await store(next);
            if (!self)
                co_return;
        } else if (!refreshed.ok() && refreshed.error->unauthorized()) {
            co_await removeStored();
            if (self)
                setStatus(QStringLiteral("unauthenticated"));
            co_return;
        }
        // Any other failure keeps the old record and carries on.
    }
    // False means the session ended or changed meanwhile, and readMembers has already set the
    // status.
    const bool stillSignedIn = co_await readMembers();
    if (!self || !stillSignedIn)
        co_return;
    // Offline, a server error or an unreadable answer: the user lands in the application with the
    // stored record.
    setStatus(QStringLiteral("authenticated"));
}

QCoro::Task<bool> SessionService::readMembers()
{
    if (!m_record)
        co_return false;
    QPointer<SessionService> self(this);
    const QString sent = m_record->token;
    const AuthApi::Result me = co_await m_api.me(sent);
    // The answer is dropped when a sign-out or new sign-in replaced the token that was sent.
    if (!self || !m_record || m_record->token != sent)
        co_return false;
    const Checked<SessionMembers> members = readAnswer(me, readSessionMembers, "/auth/me");
    if (members.ok()) {
        SessionRecord next = *m_record;
        next.user = members.value->user.json;
        next.orgs = members.value->orgsJson;
        co_await store(next);
        co_return bool(self);
    }
    if (!me.ok() && me.error->unauthorized()) {
        co_await removeStored();
        if (self)
            setStatus(QStringLiteral("unauthenticated"));
        co_return false;
    }
    // Example: offline, me fails without unauthorized → true, and restore lands in "authenticated"
    // with the stored data.
    co_return true;
}

bool SessionService::reloadMembers()
{
    // Only one reload runs at a time. The return tells the caller whether one was started.
    if (m_status != QLatin1String("authenticated") || m_reloading)
        return false;
    m_reloading = true;
    base::detach([](QPointer<SessionService> self) -> QCoro::Task<> {
        co_await self->readMembers();
        if (!self)
            co_return;
        self->m_reloading = false;
        // Listeners of the session look again even when the answer changed nothing.
        Q_EMIT self->sessionChanged();
    }(QPointer<SessionService>(this)));
    return true;
}

QCoro::Task<SessionService::SignInOutcome> SessionService::finishSignIn(AuthApi::Result result)
{
    QPointer<SessionService> self(this);
    if (result.ok()) {
        QString problem;
        auto record = SessionRecord::fromAnswer(result.body, m_deps.clock.now(), &problem);
        if (!record) {
            // Nothing of a refused answer is kept: not its token, not its trust token.
            qCWarning(lcCore).noquote() << "sign-in answer refused:" << problem;
            const QString message = failureSentence(ServiceFailure::Unreadable);
            setError(message);
            setStatus(QStringLiteral("error"));
            // The status becomes "error", with the Unreadable sentence as both the error and the
            // message.
            co_return SignInOutcome{false, false, {}, {}, message};
        }
        co_await store(*record);
        if (!self)
            co_return SignInOutcome{};
        setError({});
        setStatus(QStringLiteral("authenticated"));
        co_return SignInOutcome{true, false, {}, {}, {}};
    }
    const AuthHttpError &e = *result.error;
    // A failed answer may still ask for the second step: its token and methods go back to the
    // caller.
    SignInOutcome outcome{false, e.mfaRequired, e.mfaToken, e.methods, e.message};
    if (outcome.message.isEmpty())
        outcome.message = QStringLiteral("Sign-in failed.");
    setError(outcome.message);
    setStatus(QStringLiteral("error"));
    co_return outcome;
}

QCoro::Task<SessionService::SignInOutcome> SessionService::login(QString email, QString password)
{
    QPointer<SessionService> self(this);
    setStatus(QStringLiteral("authenticating"));
    co_await loadTrustToken();
    if (!self)
        co_return SignInOutcome{};
    // Only the email is trimmed; the password is sent as typed.
    AuthApi::Result result = co_await m_api.login(email.trimmed(), password, m_trustToken, m_deps.deviceLabel);
    if (!self)
        co_return SignInOutcome{};
    if (const std::optional<QString> trust = trustTokenOf(result))
        co_await saveTrustToken(*trust);
    if (!self)
        co_return SignInOutcome{};
    co_return co_await finishSignIn(std::move(result));
}

QCoro::Task<SessionService::SignInOutcome> SessionService::completeMfa(QString mfaToken, QString entry,
                                                                       bool trustDevice)
{
    QPointer<SessionService> self(this);
    setStatus(QStringLiteral("authenticating"));
    AuthApi::Result result = co_await m_api.verifyMfa(mfaToken, entry, trustDevice, m_trustToken);
    if (!self)
        co_return SignInOutcome{};
    // The device is remembered only when the person asked for it.
    if (const std::optional<QString> trust = trustTokenOf(result); trust && trustDevice)
        co_await saveTrustToken(*trust);
    if (!self)
        co_return SignInOutcome{};
    co_return co_await finishSignIn(std::move(result));
}

QCoro::Task<SessionService::SignInOutcome> SessionService::completeHandoff(QString code, QString state, QString client)
{
    QPointer<SessionService> self(this);
    setStatus(QStringLiteral("authenticating"));
    AuthApi::Result result = co_await m_api.exchangeHandoff(code, state, client, m_deps.deviceLabel);
    if (!self)
        co_return SignInOutcome{};
    co_return co_await finishSignIn(std::move(result));
}

QCoro::Task<bool> SessionService::refresh()
{
    // A second caller does not send its own request; it waits for the running one's
    // refreshFinished.
    if (m_refreshing) {
        // Join the running refresh.
        const bool renewed = co_await qCoro(this, &SessionService::refreshFinished);
        co_return renewed;
    }
    m_refreshing = true;
    QPointer<SessionService> self(this);
    const bool renewed = co_await runRefresh();
    if (!self)
        co_return false;
    m_refreshing = false;
    Q_EMIT refreshFinished(renewed);
    co_return renewed;
}

QCoro::Task<bool> SessionService::runRefresh()
{
    if (!m_record)
        co_return false;
    const QString sent = m_record->token;
    QPointer<SessionService> self(this);
    const AuthApi::Result result = co_await m_api.refresh(sent);
    if (!self)
        co_return false;
    // The session moved on meanwhile (sign-out, another sign-in): this answer is stale.
    if (!m_record || m_record->token != sent)
        co_return false;
    const Checked<RefreshAnswer> renewed = readAnswer(result, readRefreshAnswer, "/auth/refresh");
    if (renewed.ok()) {
        SessionRecord next = *m_record;
        next.token = renewed.value->token;
        next.expiresAt = SessionRecord::expiryFrom(renewed.value->expiresIn.value_or(0), m_deps.clock.now());
        co_await store(next);
        co_return bool(self);
    }
    // Any other failure leaves the current record in place and reports false.
    if (!result.ok() && result.error->unauthorized()) {
        co_await removeStored();
        if (self)
            setStatus(QStringLiteral("unauthenticated"));
    }
    co_return false;
}

void SessionService::invalidate(const QString &token)
{
    // A rejection for an older token must not end a newer session.
    if (!m_record || m_record->token != token)
        return;
    QPointer<SessionService> self(this);
    [](QPointer<SessionService> self) -> QCoro::Task<> {
        co_await self->removeStored();
        if (self)
            self->setStatus(QStringLiteral("unauthenticated"));
    }(self);
}

QCoro::Task<> SessionService::logout()
{
    QPointer<SessionService> self(this);
    if (m_record) {
        const QString token = m_record->token;
        // The session is removed locally whatever the service answers.
        co_await m_api.logout(token); // the answer does not matter
        if (!self)
            co_return;
        co_await removeStored();
        if (!self)
            co_return;
    }
    // Also reached with no record, so sign-out always ends in "unauthenticated".
    setStatus(QStringLiteral("unauthenticated"));
}

void SessionService::windowBecameVisible()
{
    if (m_status == QLatin1String("authenticated"))
        checkFreshness();
}

void SessionService::scheduleFreshnessCheck()
{
    if (m_freshnessTimer)
        m_deps.clock.cancel(m_freshnessTimer);
    checkFreshness();
    // The id is cleared before rescheduling so a fired timer is not cancelled. Checks stop once
    // the status leaves "authenticated".
    m_freshnessTimer = m_deps.clock.after(kFreshnessCheckMs, this, [this] {
        m_freshnessTimer = 0;
        if (m_status == QLatin1String("authenticated"))
            scheduleFreshnessCheck();
    });
}

void SessionService::checkFreshness()
{
    // Refreshes only within the refresh window. A running refresh is joined rather than repeated.
    if (!m_record || !tokenRefreshable(m_record->token, m_record->expiresAt, m_deps.clock.now()))
        return;
    [[maybe_unused]] auto running = refresh(); // runs on; the result lands in the record
}

} // namespace vl::core
