/*
 * Backs the sign-in screen with three ways into a session: email and password through login, a
 * second step with an authenticator or recovery code through completeMfa, and a browser sign-in
 * whose result comes back as a deep link and is completed through completeHandoff. The step, code
 * mode, busy flag and error are plain members exposed through change signals. Each async run sets
 * busy, awaits the session service, rechecks a QPointer, then clears busy. The browser path writes
 * a random state and a timestamp to the local store before opening the web page, and only a link
 * carrying that same state within the allowed window is accepted.
 */
#include "sign_in_screen_model.h"

#include "clock.h"
#include "host_bridge.h"
#include "local_store.h"
#include "platform_services.h"
#include "session_service.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QRandomGenerator>
#include <QtCore/QUrlQuery>

namespace vl::core {

namespace {
// The string values m_step and m_codeMode take; codeText compares the step with kPasskeyOnly.
const QString kCredentials = QStringLiteral("credentials");
const QString kCode = QStringLiteral("code");
const QString kPasskeyOnly = QStringLiteral("passkey");
const QString kTotp = QStringLiteral("totp");
const QString kRecovery = QStringLiteral("recovery");
// Authenticator codes are exactly 6 digits; recovery codes are cut to 64 characters.
constexpr int kTotpLength = 6;
constexpr int kRecoveryMaxLength = 64;
} // namespace

SignInScreenModel::SignInScreenModel(Deps deps, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(deps))
{
    // Without a bridge no handoff link arrives by signal; shown() checks for it too.
    if (m_deps.bridge)
        connect(m_deps.bridge, &HostBridge::authHandoff, this, &SignInScreenModel::handleHandoffLink);
}

void SignInScreenModel::setEmail(const QString &email)
{
    if (m_email == email)
        return;
    m_email = email;
    Q_EMIT formChanged();
}

void SignInScreenModel::setPassword(const QString &password)
{
    if (m_password == password)
        return;
    m_password = password;
    Q_EMIT formChanged();
}

void SignInScreenModel::setPasswordVisible(bool visible)
{
    if (m_passwordVisible == visible)
        return;
    m_passwordVisible = visible;
    Q_EMIT formChanged();
}

QString SignInScreenModel::passwordToggleText() const
{
    return m_passwordVisible ? QStringLiteral("Hide password") : QStringLiteral("Show password");
}

bool SignInScreenModel::canSubmit() const
{
    // Both fields must be non-empty and no request may be running.
    return !m_busy && !m_email.isEmpty() && !m_password.isEmpty();
}

QString SignInScreenModel::submitText() const
{
    return m_busy ? QStringLiteral("Signing in…") : QStringLiteral("Sign in");
}

void SignInScreenModel::setCode(const QString &typed)
{
    QString next;
    if (m_codeMode == kTotp) {
        // Only digits, at most six; the sixth submits at once.
        for (const QChar c : typed) {
            // Example: typing "12 34-5678" keeps "123456". Non-digits are dropped, and digits past
            // the sixth are ignored.
            if (c >= QLatin1Char('0') && c <= QLatin1Char('9') && next.size() < kTotpLength)
                next += c;
        }
    } else {
        next = typed.left(kRecoveryMaxLength);
    }
    if (next != m_code) {
        m_code = next;
        Q_EMIT codeChanged();
    }
    // Runs on every call, so pasting a full code verifies without pressing Verify. The busy and
    // step checks keep it from firing during a request or outside the code step.
    if (m_codeMode == kTotp && m_code.size() == kTotpLength && !m_busy && m_step == kCode)
        verify();
}

void SignInScreenModel::setTrustDevice(bool trust)
{
    if (m_trustDevice == trust)
        return;
    m_trustDevice = trust;
    Q_EMIT codeChanged();
}

bool SignInScreenModel::canVerify() const
{
    if (m_busy)
        return false;
    if (m_codeMode == kTotp)
        return m_code.size() == kTotpLength;
    // A recovery code needs only six characters after trimming; "  abc " has 3 and cannot be
    // verified.
    return m_code.trimmed().size() >= kTotpLength;
}

QString SignInScreenModel::verifyText() const
{
    return m_busy ? QStringLiteral("Verifying…") : QStringLiteral("Verify");
}

QString SignInScreenModel::codeText() const
{
    if (m_step == kPasskeyOnly)
        return QStringLiteral(
            "Your account uses a passkey, and this phone can’t use passkeys. Sign in on the web, or ask "
            "your admin to reset your two-factor sign-in.");
    return m_codeMode == kTotp
             ? QStringLiteral("Enter the 6-digit code from your authenticator app.")
             : QStringLiteral("Enter one of the recovery codes you saved when you turned on two-step verification.");
}

QString SignInScreenModel::codeLabel() const
{
    return m_codeMode == kTotp ? QStringLiteral("Authentication code") : QStringLiteral("Recovery code");
}

QString SignInScreenModel::codePlaceholder() const
{
    return m_codeMode == kTotp ? QStringLiteral("······") : QStringLiteral("xxxx-xxxx");
}

int SignInScreenModel::codeMaxLength() const
{
    return m_codeMode == kTotp ? kTotpLength : kRecoveryMaxLength;
}

QString SignInScreenModel::codeModeToggleText() const
{
    return m_codeMode == kTotp ? QStringLiteral("Use a recovery code") : QStringLiteral("Use an authenticator code");
}

void SignInScreenModel::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    // Several signals fire because both forms' enabled states and button texts depend on busy.
    Q_EMIT busyChanged();
    Q_EMIT formChanged();
    Q_EMIT codeChanged();
}

void SignInScreenModel::setError(const QString &error)
{
    if (m_error == error)
        return;
    m_error = error;
    Q_EMIT errorChanged();
}

void SignInScreenModel::setStep(const QString &step)
{
    if (m_step == step)
        return;
    m_step = step;
    Q_EMIT stepChanged();
}

void SignInScreenModel::setHandoffPending(bool pending)
{
    if (m_handoffPending == pending)
        return;
    m_handoffPending = pending;
    Q_EMIT handoffPendingChanged();
}

void SignInScreenModel::submit()
{
    // Only from the credentials step.
    if (!canSubmit() || m_step != kCredentials)
        return;
    [[maybe_unused]] auto running = runSubmit();
}

QCoro::Task<> SignInScreenModel::runSubmit()
{
    QPointer<SignInScreenModel> self(this);
    setBusy(true);
    setError({});
    const SessionService::SignInOutcome outcome = co_await m_deps.session.login(m_email, m_password);
    if (!self)
        co_return;
    // Busy is cleared before the outcome is handled, so whatever step follows starts idle.
    setBusy(false);
    if (outcome.ok) {
        signedIn();
        co_return;
    }
    // A second step is offered only when the account allows TOTP; recovery codes are reached from
    // there through toggleCodeMode.
    if (outcome.mfaRequired && outcome.methods.contains(kTotp)) {
        // Held for completeMfa, and cleared by back and signedIn.
        m_mfaToken = outcome.mfaToken;
        m_codeMode = kTotp;
        m_code.clear();
        Q_EMIT codeChanged();
        setStep(kCode);
        Q_EMIT focusRequested(QStringLiteral("vl-signin-code"), false);
        co_return;
    }
    // A second step is required but not by TOTP, so the user stays on the credentials step with
    // the passkey message.
    if (outcome.mfaRequired) {
        setError(kSignInPasskeyOnly);
        co_return;
    }
    // A failure without a message falls back to a generic sentence.
    setError(outcome.message.isEmpty() ? QStringLiteral("Sign-in failed.") : outcome.message);
    Q_EMIT focusRequested(QStringLiteral("vl-signin-password"), true);
}

void SignInScreenModel::verify()
{
    if (!canVerify() || m_step != kCode)
        return;
    [[maybe_unused]] auto running = runVerify();
}

QCoro::Task<> SignInScreenModel::runVerify()
{
    QPointer<SignInScreenModel> self(this);
    setBusy(true);
    setError({});
    const SessionService::SignInOutcome outcome =
        co_await m_deps.session.completeMfa(m_mfaToken, m_code, m_trustDevice);
    if (!self)
        co_return;
    setBusy(false);
    if (outcome.ok) {
        signedIn();
        co_return;
    }
    // Set before back(), which leaves m_error alone, so the error stays visible on the credentials
    // step.
    setError(outcome.message);
    if (outcome.message.contains(QLatin1String("too long"), Qt::CaseInsensitive)) {
        // The second-step token has expired: start over with the password.
        back();
        co_return;
    }
    // Otherwise the typed code is cleared for another try and the step stays.
    m_code.clear();
    Q_EMIT codeChanged();
    Q_EMIT focusRequested(QStringLiteral("vl-signin-code"), false);
}

void SignInScreenModel::toggleCodeMode()
{
    // Flips between authenticator and recovery entry; the typed code is dropped because the two
    // formats differ.
    m_codeMode = m_codeMode == kTotp ? kRecovery : kTotp;
    m_code.clear();
    setError({});
    // Emitted though the step stays the same, so whatever is read on that signal refreshes for the
    // new mode.
    Q_EMIT stepChanged();
    Q_EMIT codeChanged();
    Q_EMIT focusRequested(QStringLiteral("vl-signin-code"), false);
}

void SignInScreenModel::back()
{
    m_code.clear();
    m_codeMode = kTotp;
    m_trustDevice = false;
    m_mfaToken.clear();
    setStep(kCredentials);
    // Emitted explicitly because setStep is silent when the step was already credentials.
    Q_EMIT stepChanged();
    Q_EMIT codeChanged();
    Q_EMIT focusRequested(QStringLiteral("vl-signin-password"), false);
}

void SignInScreenModel::signedIn()
{
    // The email is kept; the password and every second-step field are cleared so the form holds no
    // leftover secrets when shown again.
    setPassword({});
    setPasswordVisible(false);
    m_code.clear();
    m_codeMode = kTotp;
    m_trustDevice = false;
    m_mfaToken.clear();
    setError({});
    setStep(kCredentials);
    Q_EMIT stepChanged();
    Q_EMIT codeChanged();
}

QString SignInScreenModel::newHandoffState()
{
    // 32 random bytes, filled as 8 quint32 words from the system generator; Base64url without
    // padding turns them into 43 URL-safe characters.
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

void SignInScreenModel::startBrowserSignIn()
{
    const QString state = newHandoffState();
    // The state is saved with the time it was made, as compact JSON, so a returning link can be
    // checked for both.
    const QJsonObject pending{{QStringLiteral("state"), state}, {QStringLiteral("at"), double(m_deps.clock.now())}};
    m_deps.localStore.setItem(QString::fromLatin1(kHandoffKey),
                              QString::fromUtf8(QJsonDocument(pending).toJson(QJsonDocument::Compact)));
    setHandoffPending(true);
    // Each start overwrites any earlier state, so only the newest browser request can complete;
    // the login URL carries handoff=desktop and the state.
    QUrl login = m_deps.webBase;
    login.setPath(login.path() + QStringLiteral("/login"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("handoff"), QStringLiteral("desktop"));
    query.addQueryItem(QStringLiteral("state"), state);
    login.setQuery(query);
    m_deps.platform.openExternal(login);
}

void SignInScreenModel::cancelBrowserSignIn()
{
    // Removing the stored state makes any later link for it fail the check.
    m_deps.localStore.removeItem(QString::fromLatin1(kHandoffKey));
    setHandoffPending(false);
}

void SignInScreenModel::openForgotPassword()
{
    QUrl url = m_deps.webBase;
    url.setPath(url.path() + QStringLiteral("/forgot-password"));
    m_deps.platform.openExternal(url);
}

bool SignInScreenModel::storedHandoffValid(QString *state) const
{
    const auto stored = m_deps.localStore.getItem(QString::fromLatin1(kHandoffKey));
    if (!stored)
        return false;
    // Stored text that is not a JSON object gives an empty object, hence an empty state and a
    // false result.
    const QJsonObject pending = QJsonDocument::fromJson(stored->toUtf8()).object();
    const QString s = pending.value(QLatin1String("state")).toString();
    const QJsonValue at = pending.value(QLatin1String("at"));
    if (s.isEmpty() || !at.isDouble())
        return false;
    // A negative age, as when the clock moved back, is rejected like an expired one.
    const qint64 age = m_deps.clock.now() - static_cast<qint64>(at.toDouble());
    if (age < 0 || age > kHandoffWindowMs)
        return false;
    // state may be null when only validity is wanted, as in shown().
    if (state)
        *state = s;
    return true;
}

void SignInScreenModel::shown()
{
    // Recomputed each time the screen shows, so an expired request stops showing as pending.
    setHandoffPending(storedHandoffValid());
    // Why the stored session was not used, when the session dropped it at start.
    if (m_error.isEmpty() && m_deps.session.error() == kStoredSessionDropped)
        setError(kStoredSessionDropped);
    if (!m_deps.bridge)
        return;
    // Links delivered before this screen was shown; only the first handoff link is handled.
    for (const QString &link : m_deps.bridge->deepLinkCurrent()) {
        if (link.contains(QLatin1String("auth/handoff"))) {
            handleHandoffLink(link);
            break;
        }
    }
}

void SignInScreenModel::handleHandoffLink(const QString &link)
{
    // Whitespace is trimmed before parsing, and an invalid URL is ignored.
    const QUrl url(link.trimmed());
    if (!url.isValid())
        return;
    const QUrlQuery query(url);
    // Both values are read fully decoded so the state can equal the stored one.
    const QString code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    const QString state = query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    if (code.isEmpty() || state.isEmpty())
        return;
    QString expected;
    // Only a link that answers this computer's own pending request, within 15 minutes, is used.
    if (!storedHandoffValid(&expected) || expected != state)
        return;
    // The stored state is removed before the exchange, so the same link cannot be used twice.
    m_deps.localStore.removeItem(QString::fromLatin1(kHandoffKey));
    setHandoffPending(false);
    setError({});
    [[maybe_unused]] auto running = runHandoff(code, state);
}

// Sends the link's code and state with the same "desktop" marker the login URL carried.
QCoro::Task<> SignInScreenModel::runHandoff(QString code, QString state)
{
    QPointer<SignInScreenModel> self(this);
    setBusy(true);
    const SessionService::SignInOutcome outcome =
        co_await m_deps.session.completeHandoff(code, state, QStringLiteral("desktop"));
    if (!self)
        co_return;
    setBusy(false);
    // On failure the session's message shows as the screen's error.
    if (outcome.ok)
        signedIn();
    else
        setError(outcome.message);
}

} // namespace vl::core
