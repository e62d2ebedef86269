/*
 * Walks the set-up sheet through three steps held in m_step. The password goes to enroll, and the
 * secret it returns moves the sheet to step 2; six digits go to confirmEnrollment, and the
 * recovery codes it returns move it to step 3. m_busy gates canEnroll and canTurnOn while a
 * request runs. Both coroutines hold a QPointer so they can return quietly if the sheet is deleted
 * during an await. The outcome settles through finish, called from done or dismiss, or in the
 * destructor.
 */
#include "two_step_set_up_sheet_model.h"

#include "platform_services.h"
#include "session_service.h"

#include <QtCore/QJsonArray>
#include <QtCore/QPointer>

namespace vl::core {

TwoStepSetUpSheetModel::TwoStepSetUpSheetModel(SessionService &session, PlatformServices &platform, bool required,
                                               QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_platform(platform)
    , m_required(required)
{
}

TwoStepSetUpSheetModel::~TwoStepSetUpSheetModel()
{
    // Dropped without an answer (the session ended): completed only when two-step is already on.
    m_outcome.settle(m_step == 3);
}

QString TwoStepSetUpSheetModel::title() const
{
    return m_step == 3 ? kCodesTitle : kTitle;
}

QString TwoStepSetUpSheetModel::subtitle() const
{
    switch (m_step) {
    // The step 1 text depends on m_required; step 2 shows the key text; step 3, or any other
    // value, gets the codes text.
    case 1: return m_required ? kRequiredSubtitle : kOptionalSubtitle;
    case 2: return kKeySubtitle;
    default: return kCodesSubtitle;
    }
}

QString TwoStepSetUpSheetModel::groupKey(const QString &secret)
{
    QString grouped;
    // Example: ABCDEFGHIJ becomes ABCD EFGH IJ; an empty secret gives an empty string.
    for (qsizetype i = 0; i < secret.size(); i += 4) {
        if (i)
            grouped += QLatin1Char(' ');
        grouped += secret.mid(i, 4);
    }
    return grouped;
}

void TwoStepSetUpSheetModel::setPassword(const QString &password)
{
    if (m_password == password)
        return;
    m_password = password;
    Q_EMIT formChanged();
}

void TwoStepSetUpSheetModel::setCode(const QString &code)
{
    QString digits;
    for (const QChar c : code) {
        // Example: 12 34-5678 keeps 123456; anything but the ASCII digits is dropped, and any
        // digit after the sixth is ignored.
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9') && digits.size() < 6)
            digits += c;
    }
    if (m_code == digits)
        return;
    m_code = digits;
    Q_EMIT formChanged();
}

void TwoStepSetUpSheetModel::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    // busy shares formChanged with canEnroll and canTurnOn, which both read m_busy.
    Q_EMIT formChanged();
}

void TwoStepSetUpSheetModel::setError(const QString &error)
{
    if (m_error == error)
        return;
    m_error = error;
    Q_EMIT errorChanged();
}

void TwoStepSetUpSheetModel::setStep(int step)
{
    if (m_step == step)
        return;
    m_step = step;
    Q_EMIT stepChanged();
    // formChanged as well, since canEnroll and canTurnOn check the step.
    Q_EMIT formChanged();
}

void TwoStepSetUpSheetModel::enroll()
{
    if (canEnroll()) [[maybe_unused]]
        auto running = runEnroll();
}

QCoro::Task<> TwoStepSetUpSheetModel::runEnroll()
{
    // The sheet can be deleted while the request runs, through runSheet's deleteLater or the
    // service going away; self turns null then.
    QPointer<TwoStepSetUpSheetModel> self(this);
    setBusy(true);
    setError({});
    const AuthApi::Result result =
        co_await m_session.api().enroll(m_session.token(), m_password, m_session.trustToken());
    if (!self)
        co_return;
    setBusy(false);
    const QString secret = result.ok() ? result.body.value(QLatin1String("secret")).toString() : QString();
    // An ok answer without a secret is treated as a failure too; the server's message is shown
    // only when the call failed and sent one.
    if (secret.isEmpty()) {
        setError(result.ok() || result.error->message.isEmpty() ? kFailed : result.error->message);
        co_return;
    }
    // The password has done its job; it does not stay in memory for the rest of the sheet.
    m_password.clear();
    m_secret = secret;
    setStep(2);
}

void TwoStepSetUpSheetModel::copyKey()
{
    if (!m_secret.isEmpty())
        m_platform.copy(m_secret);
}

void TwoStepSetUpSheetModel::turnOn()
{
    if (canTurnOn()) [[maybe_unused]]
        auto running = runTurnOn();
}

QCoro::Task<> TwoStepSetUpSheetModel::runTurnOn()
{
    QPointer<TwoStepSetUpSheetModel> self(this);
    setBusy(true);
    setError({});
    const AuthApi::Result result =
        co_await m_session.api().confirmEnrollment(m_session.token(), m_code, false, m_session.trustToken());
    if (!self)
        co_return;
    if (!result.ok()) {
        setBusy(false);
        setError(result.error->message.isEmpty() ? kFailed : result.error->message);
        // The code is cleared for a fresh attempt; m_code is written directly here, so formChanged
        // has to be raised by hand.
        m_code.clear();
        Q_EMIT formChanged();
        co_return;
    }
    QStringList codes;
    for (const QJsonValue &code : result.body.value(QLatin1String("recoveryCodes")).toArray()) {
        if (code.isString())
            codes.append(code.toString());
    }
    const QJsonValue trust = result.body.value(QLatin1String("mfaTrustToken"));
    if (trust.isString() && !trust.toString().isEmpty()) {
        // busy stays true while the trust token is saved, so neither action can start again in the
        // meantime.
        co_await m_session.saveTrustToken(trust.toString());
        if (!self)
            co_return;
    }
    // The key and the code are no longer needed once two-step is on.
    m_secret.clear();
    m_code.clear();
    m_recoveryCodes = codes;
    setBusy(false);
    setStep(3);
}

void TwoStepSetUpSheetModel::copyCodes()
{
    if (!m_recoveryCodes.isEmpty())
        m_platform.copy(m_recoveryCodes.join(QLatin1Char('\n')));
}

void TwoStepSetUpSheetModel::done()
{
    if (m_step == 3)
        finish(true);
}

void TwoStepSetUpSheetModel::dismiss()
{
    finish(m_step == 3);
}

void TwoStepSetUpSheetModel::finish(bool completed)
{
    // Only the first finish counts: a later done or dismiss neither emits finished again nor
    // settles the outcome again.
    if (m_outcome.settled())
        return;
    Q_EMIT finished(completed);
    m_outcome.settle(completed);
}

} // namespace vl::core
