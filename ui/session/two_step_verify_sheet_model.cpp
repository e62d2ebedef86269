/*
 * Backs the verify sheet. load() reads the account's two-step status to choose between the code
 * field and a no-method message. verify() sends the entry to verifySession and finishes the sheet
 * on success. The outcome settles through finish, or with false in the destructor, and m_busy
 * keeps verify from running twice at once.
 */
#include "two_step_verify_sheet_model.h"

#include "session_service.h"

#include <QtCore/QPointer>

namespace vl::core {

namespace {
const QLatin1StringView kStepUp("mfa_step_up_required");
const QLatin1StringView kRequired("mfa_required");
} // namespace

TwoStepVerifySheetModel::TwoStepVerifySheetModel(SessionService &session, QString kind, QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_kind(std::move(kind))
{
}

TwoStepVerifySheetModel::~TwoStepVerifySheetModel()
{
    // A sheet dropped without an answer (the session ended) counts as not completed.
    m_outcome.settle(false);
}

QString TwoStepVerifySheetModel::subtitle() const
{
    // Every kind other than the step-up one, mfa_required included, gets the required text.
    return m_kind == kStepUp ? kStepUpSubtitle : kRequiredSubtitle;
}

bool TwoStepVerifySheetModel::showCode() const
{
    // Example: before load answers, m_enabled is empty, so the code field shows; an answer with
    // enabled false hides it.
    return !m_enabled.has_value() || *m_enabled;
}

QString TwoStepVerifySheetModel::noMethodText() const
{
    if (showCode())
        return {};
    // With two-step off, the passkey count decides which explanation shows.
    return m_passkeys > 0 ? kPasskeysOnly : kNoMethod;
}

bool TwoStepVerifySheetModel::showTrust() const
{
    // Trusting the computer only makes sense where the organisation asks at every sign-in.
    return m_kind == kRequired;
}

void TwoStepVerifySheetModel::setEntry(const QString &entry)
{
    // An entry longer than kEntryMax (64) characters is cut to that length.
    const QString next = entry.left(kEntryMax);
    if (m_entry == next)
        return;
    m_entry = next;
    Q_EMIT entryChanged();
}

void TwoStepVerifySheetModel::setTrustDevice(bool trust)
{
    if (m_trustDevice == trust)
        return;
    m_trustDevice = trust;
    Q_EMIT entryChanged();
}

bool TwoStepVerifySheetModel::canVerify() const
{
    // The entry is trimmed first, so an entry of only spaces cannot be sent.
    return !m_busy && showCode() && !m_entry.trimmed().isEmpty();
}

void TwoStepVerifySheetModel::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    Q_EMIT busyChanged();
    Q_EMIT entryChanged(); // canVerify
}

void TwoStepVerifySheetModel::setError(const QString &error)
{
    if (m_error == error)
        return;
    m_error = error;
    Q_EMIT errorChanged();
}

QCoro::Task<> TwoStepVerifySheetModel::load()
{
    QPointer<TwoStepVerifySheetModel> self(this);
    const AuthApi::Result status = co_await m_session.api().mfaStatus(m_session.token(), m_session.trustToken());
    if (!self || !status.ok())
        co_return;
    // A missing enabled field reads as false and hides the code field.
    m_enabled = status.body.value(QLatin1String("enabled")).toBool();
    m_passkeys = status.body.value(QLatin1String("passkeys")).toInt();
    Q_EMIT statusChanged();
    // entryChanged as well, since canVerify depends on showCode.
    Q_EMIT entryChanged();
}

void TwoStepVerifySheetModel::verify()
{
    if (!canVerify())
        return;
    [[maybe_unused]] auto running = runVerify();
}

QCoro::Task<> TwoStepVerifySheetModel::runVerify()
{
    QPointer<TwoStepVerifySheetModel> self(this);
    setBusy(true);
    setError({});
    // The trust choice is sent only where showTrust offers it.
    const bool trust = showTrust() && m_trustDevice;
    const AuthApi::Result result =
        co_await m_session.api().verifySession(m_session.token(), m_entry, trust, m_session.trustToken());
    if (!self)
        co_return;
    // A missing sessionVerified counts as verified; an explicit false is a failure and shows
    // kFailed.
    const bool verified = result.ok() && result.body.value(QLatin1String("sessionVerified")).toBool(true);
    if (!verified) {
        setBusy(false);
        setError(result.ok() || result.error->message.isEmpty() ? kFailed : result.error->message);
        co_return;
    }
    const QJsonValue trustToken = result.body.value(QLatin1String("mfaTrustToken"));
    if (trustToken.isString() && !trustToken.toString().isEmpty()) {
        // The save may outlive the session service, so both the service and the sheet are checked
        // after the await.
        QPointer<SessionService> session(&m_session);
        co_await m_session.saveTrustToken(trustToken.toString());
        if (!self || !session)
            co_return;
    }
    setBusy(false);
    finish(true);
}

void TwoStepVerifySheetModel::dismiss()
{
    finish(false);
}

void TwoStepVerifySheetModel::finish(bool completed)
{
    if (m_outcome.settled())
        return;
    Q_EMIT finished(completed);
    m_outcome.settle(completed);
}

} // namespace vl::core
