/*
 * Works out two checks, microphone and notifications, into m_states and presents them, with a
 * speaker row that is always ready, as one QVariantMap per row for the screen. check runs both
 * checks at construction and each time the application becomes active. allow reruns the microphone
 * check or asks the host for notification permission without waiting for the answer. setState
 * emits changed only on a real change, and the speaker test's changes are forwarded as changed
 * too.
 */
#include "ready_check_model.h"

#include "mic_level_meter.h"

#include "detach.h"
#include "host_bridge.h"
#include "navigation.h"

#include <QtGui/QGuiApplication>

namespace vl::calling {
namespace {

const QString kMicrophone = QStringLiteral("microphone");
const QString kNotifications = QStringLiteral("notifications");
const QString kSpeaker = QStringLiteral("speaker");

// canAllow is true for any row that is not ready, except the speaker, which has nothing to allow.
QVariantMap row(const QString &key, const QString &title, const QString &detail, ReadyCheckModel::State state,
                bool required)
{
    const bool ready = state == ReadyCheckModel::State::Ready;
    return {
        {QStringLiteral("key"), key},       {QStringLiteral("title"), title},
        {QStringLiteral("detail"), detail}, {QStringLiteral("stateText"), ReadyCheckModel::stateText(state, required)},
        {QStringLiteral("ready"), ready},   {QStringLiteral("canAllow"), !ready && key != kSpeaker}};
}

} // namespace

ReadyCheckModel::ReadyCheckModel(core::HostBridge *host, shell::Navigation *navigation, QObject *parent)
    : QObject(parent)
    , m_host(host)
    , m_navigation(navigation)
{
    connect(&m_speaker, &SpeakerTest::changed, this, &ReadyCheckModel::changed);
    // The rerun on activation is connected only when the application is a QGuiApplication.
    // Otherwise the checks run only at construction and on demand.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                check();
        });
    }
    check();
}

ReadyCheckModel::~ReadyCheckModel() = default;

QString ReadyCheckModel::stateText(State state, bool required)
{
    QString text = state == State::Ready      ? QStringLiteral("Ready")
                 : state == State::NeedsSetup ? QStringLiteral("Needs setup")
                                              : QStringLiteral("Not checked");
    if (required)
        text += QStringLiteral(" · Required");
    return text;
}

QVariantList ReadyCheckModel::rows() const
{
    // m_states[0] is the microphone and m_states[1] the notifications. The speaker row is fixed at
    // Ready, so its canAllow is false.
    return {row(kMicrophone, QStringLiteral("Microphone"),
                QStringLiteral("Needed to talk on calls from this computer."), m_states[0], true),
            row(kNotifications, QStringLiteral("Notifications"),
                QStringLiteral("Shows incoming calls when Velmora is behind other windows."), m_states[1], false),
            row(kSpeaker, QStringLiteral("Speaker"),
                QStringLiteral("Play a short tone to hear where ringing and calls will sound."), State::Ready, false)};
}

void ReadyCheckModel::check()
{
    // On this platform the microphone is allowed when it can be opened.
    setState(0, media::MicLevelMeter::canOpen() ? State::Ready : State::NeedsSetup);
    // Without a host there is nothing to ask, so notifications count as Ready.
    if (!m_host) {
        setState(1, State::Ready);
        return;
    }
    // Denied and undecided both show "Needs setup".
    switch (m_host->notificationPermission()) {
    case core::HostBridge::NotificationPermission::Granted: setState(1, State::Ready); break;
    case core::HostBridge::NotificationPermission::Denied:
    case core::HostBridge::NotificationPermission::Undecided: setState(1, State::NeedsSetup); break;
    }
}

void ReadyCheckModel::allow(const QString &key)
{
    if (key == kMicrophone)
        check(); // opening the microphone once is the check itself
    else if (key == kNotifications && m_host)
        base::detach(askForNotifications());
}

QCoro::Task<> ReadyCheckModel::askForNotifications()
{
    // The model may be destroyed while the host's request is pending, so self is checked after the
    // await.
    QPointer<ReadyCheckModel> self(this);
    const core::HostBridge::PermissionAnswer answer = co_await m_host->requestNotificationPermission();
    if (!self)
        co_return;
    // A failed request marks notifications NotChecked. An answer with no error reruns all the
    // checks to read the new permission.
    if (!answer.error.isEmpty())
        setState(1, State::NotChecked);
    else
        check();
}

void ReadyCheckModel::done()
{
    if (m_navigation)
        m_navigation->pop();
}

void ReadyCheckModel::setState(int row, State state)
{
    // The row index is not range-checked: callers pass 0 or 1.
    if (m_states[size_t(row)] == state)
        return;
    m_states[size_t(row)] = state;
    Q_EMIT changed();
}

} // namespace vl::calling
