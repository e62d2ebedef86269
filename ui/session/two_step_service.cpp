/*
 * Queues the two-step prompts the session can demand and shows them one sheet at a time. prompt()
 * either joins the open or waiting Pending of the same kind or appends a new one. showNext() moves
 * the head of m_waiting into m_current, and runSheet() creates the sheet, awaits its outcome,
 * settles the Pending and shows the next one. followSession() runs on the session's statusChanged:
 * it reads the two-step status on sign-in, and on sign-out it closes every prompt and resets the
 * banner. m_alive and m_sessionEpoch let coroutines that resume late return without touching a
 * destroyed service or a newer session.
 */
#include "two_step_service.h"

#include "logging.h"
#include "session_service.h"
#include "two_step_set_up_sheet_model.h"
#include "two_step_verify_sheet_model.h"

namespace vl::core {

namespace {
const QLatin1StringView kEnrollmentRequired("mfa_enrollment_required");
const QLatin1StringView kAuthenticated("authenticated");

// Every kind other than the enrollment one, including any kind not recognised here, gets the
// verify sheet.
bool isVerifyKind(const QString &kind)
{
    return kind != kEnrollmentRequired;
}
} // namespace

TwoStepService::TwoStepService(Deps deps, QObject *parent)
    : QObject(parent)
    , m_deps(deps)
    , m_banner(std::make_unique<GraceBannerModel>(deps.clock))
{
    connect(&m_deps.session, &SessionService::statusChanged, this, &TwoStepService::followSession);
    connect(m_banner.get(), &GraceBannerModel::setUpRequested, this, &TwoStepService::openSetUp);
    // Run once here so that a session already authenticated when the service is built is picked up
    // without waiting for a status change.
    followSession();
}

TwoStepService::~TwoStepService()
{
    *m_alive = false;
    // Whoever waits on a prompt hears "not completed"; the sheets go with their parent.
    if (m_current)
        m_current->outcome.settle(false);
    for (const auto &pending : std::as_const(m_waiting))
        pending->outcome.settle(false);
}

bool TwoStepService::authenticated() const
{
    return m_deps.session.status() == kAuthenticated;
}

QString TwoStepService::sheetKind() const
{
    if (!m_current || !m_current->sheet)
        return {};
    return isVerifyKind(m_current->kind) ? kVerifySheet : kSetUpSheet;
}

void TwoStepService::followSession()
{
    if (authenticated()) {
        // Only the transition counts; without this, every repeated statusChanged while signed in
        // would read the status again.
        if (m_wasAuthenticated)
            return;
        m_wasAuthenticated = true;
        ++m_sessionEpoch;
        [[maybe_unused]] auto reading = readStatus();
        return;
    }
    if (!m_wasAuthenticated)
        return;
    // The session ended: its prompts and its banner go with it.
    m_wasAuthenticated = false;
    // Bumping the epoch makes a readStatus still in flight for the ended session drop its answer.
    ++m_sessionEpoch;
    closeAll();
    m_banner->reset();
}

QCoro::Task<> TwoStepService::readStatus()
{
    const quint64 epoch = m_sessionEpoch;
    const std::shared_ptr<bool> alive = m_alive;
    const AuthApi::Result status =
        co_await m_deps.session.api().mfaStatus(m_deps.session.token(), m_deps.session.trustToken());
    // Example: a sign-out during the request moves m_sessionEpoch from 1 to 2, so the answer read
    // under epoch 1 never reaches the banner.
    if (!*alive || epoch != m_sessionEpoch)
        co_return;
    if (status.ok())
        m_banner->applyStatus(status.body);
    else
        qCInfo(lcCore) << "two-step status not read:" << status.error->status;
}

QCoro::Task<bool> TwoStepService::prompt(PlatformServices::StepUpChallenge challenge)
{
    if (!authenticated())
        co_return false;
    // A demand of a kind that is open or waiting joins it.
    base::SharedOutcome<bool> outcome;
    bool joined = false;
    // Only the first match is joined; the joining caller's own challenge is dropped and it awaits
    // the existing outcome.
    if (m_current && m_current->kind == challenge.kind) {
        outcome = m_current->outcome;
        joined = true;
    }
    for (const auto &pending : std::as_const(m_waiting)) {
        if (!joined && pending->kind == challenge.kind) {
            outcome = pending->outcome;
            joined = true;
        }
    }
    if (!joined) {
        auto pending = std::make_shared<Pending>();
        pending->kind = challenge.kind;
        pending->challenge = std::move(challenge);
        // The Pending holds the outcome this call awaits below, so settling it in runSheet,
        // closeAll or the destructor answers this caller.
        pending->outcome = outcome;
        m_waiting.append(std::move(pending));
        showNext();
    }
    co_return co_await outcome;
}

void TwoStepService::openSetUp()
{
    PlatformServices::StepUpChallenge challenge{QString(kEnrollmentRequired), {}, std::nullopt, {}};
    [[maybe_unused]] auto running = prompt(challenge);
}

void TwoStepService::showNext()
{
    // Waiting prompts stay queued while another sheet is open; runSheet calls this again once that
    // sheet ends.
    if (m_current || m_waiting.isEmpty() || !authenticated())
        return;
    m_current = m_waiting.takeFirst();
    [[maybe_unused]] auto running = runSheet(m_current);
}

QCoro::Task<> TwoStepService::runSheet(std::shared_ptr<Pending> pending)
{
    const std::shared_ptr<bool> alive = m_alive;
    const bool verify = isVerifyKind(pending->kind);
    base::SharedOutcome<bool> answered;
    // The status load is started without being awaited, so the sheet appears before GET answers.
    if (verify) {
        auto *sheet = new TwoStepVerifySheetModel(m_deps.session, pending->kind, this);
        pending->sheet = sheet;
        answered = sheet->outcome();
        [[maybe_unused]] auto loading = sheet->load();
    } else {
        // The service demands it, or the banner of an organisation that requires it offers it.
        auto *sheet = new TwoStepSetUpSheetModel(m_deps.session, m_deps.platform, true, this);
        pending->sheet = sheet;
        answered = sheet->outcome();
    }
    Q_EMIT sheetChanged();
    Q_EMIT sheetOpened(verify ? kVerifySheet : kSetUpSheet);

    const bool completed = co_await answered;
    if (!*alive) {
        pending->outcome.settle(false);
        co_return;
    }
    if (pending->sheet)
        pending->sheet->deleteLater();
    if (m_current == pending) {
        m_current.reset();
        Q_EMIT sheetChanged();
    }
    QList<std::shared_ptr<Pending>> alsoDone;
    // A completed set-up is reported to the banner; a declined sheet of either kind answers only
    // its own waiters, with false.
    if (completed && !verify) {
        m_banner->setUpDone();
    } else if (completed) {
        // The session is verified now: other verify demands waiting behind this one are met too.
        for (auto it = m_waiting.begin(); it != m_waiting.end();) {
            if (isVerifyKind((*it)->kind)) {
                alsoDone.append(*it);
                it = m_waiting.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Outcomes are settled only after m_current and m_waiting are updated, so a waiter that
    // prompts again when it resumes sees the new queue.
    pending->outcome.settle(completed);
    for (const auto &done : std::as_const(alsoDone))
        done->outcome.settle(true);
    // Read again after the settles above, which can resume other code, before showNext touches
    // members.
    if (*alive)
        showNext();
}

void TwoStepService::closeAll()
{
    // m_waiting is emptied before the settles run, so no Pending settled here is left in the
    // queue.
    const auto waiting = std::exchange(m_waiting, {});
    for (const auto &pending : waiting)
        pending->outcome.settle(false);
    if (!m_current || !m_current->sheet)
        return;
    // The open sheet is closed through its own dismiss so that its outcome settles and runSheet
    // does the cleanup; a set-up sheet already on its last step counts as completed.
    if (auto *verify = qobject_cast<TwoStepVerifySheetModel *>(m_current->sheet.data()))
        verify->dismiss();
    else if (auto *setUp = qobject_cast<TwoStepSetUpSheetModel *>(m_current->sheet.data()))
        setUp->dismiss();
}

} // namespace vl::core
