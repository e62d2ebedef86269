/*
 * Backs the notifications screen with three boolean switches read from and written to a
 * SoftphonePrefsStore, a subtitle fixed by the crm flag, and a callback that opens the per-event
 * settings. Every setter goes through store, which saves the whole preferences record. Changes
 * announced by the store are forwarded as changed, so bound properties refresh.
 */
#include "notifications_screen_model.h"

#include "softphone_prefs.h"

namespace vl::calling {

NotificationsScreenModel::NotificationsScreenModel(SoftphonePrefsStore &prefs, bool crm,
                                                   std::function<void()> openByEvent, QObject *parent)
    : QObject(parent)
    , m_prefs(&prefs)
    , m_crm(crm)
    , m_openByEvent(std::move(openByEvent))
{
    // Forwarding the store's signal refreshes the screen when the preferences change from
    // elsewhere.
    connect(&prefs, &SoftphonePrefsStore::changed, this, &NotificationsScreenModel::changed);
}

template<typename Field>
void NotificationsScreenModel::store(Field field, bool on)
{
    // m_prefs is a QPointer, so once the store is gone, setters do nothing and getters fall back
    // to a default SoftphonePrefs. Setting the current value saves nothing and emits nothing.
    if (!m_prefs || m_prefs->prefs().*field == on)
        return;
    // The whole record is copied, one field is changed through the member pointer, and the record
    // is saved back.
    SoftphonePrefs p = m_prefs->prefs();
    p.*field = on;
    m_prefs->save(p);
    Q_EMIT changed();
}

bool NotificationsScreenModel::notificationsEnabled() const
{
    return m_prefs ? m_prefs->prefs().notificationsEnabled : SoftphonePrefs().notificationsEnabled;
}

void NotificationsScreenModel::setNotificationsEnabled(bool on)
{
    store(&SoftphonePrefs::notificationsEnabled, on);
}

bool NotificationsScreenModel::focusOnRing() const
{
    return m_prefs ? m_prefs->prefs().focusOnRing : SoftphonePrefs().focusOnRing;
}

void NotificationsScreenModel::setFocusOnRing(bool on)
{
    store(&SoftphonePrefs::focusOnRing, on);
}

bool NotificationsScreenModel::screenPopAutoOpen() const
{
    return m_prefs ? m_prefs->prefs().screenPopAutoOpen : SoftphonePrefs().screenPopAutoOpen;
}

void NotificationsScreenModel::setScreenPopAutoOpen(bool on)
{
    store(&SoftphonePrefs::screenPopAutoOpen, on);
}

QString NotificationsScreenModel::byEventSubtitle() const
{
    // The subtitle depends only on the crm flag given at construction, which is why the property
    // is CONSTANT.
    return m_crm ? QStringLiteral("Calls, messages, receptionist, leads and tickets, calendar, tasks, billing")
                 : QStringLiteral("Calls, messages, receptionist, billing");
}

void NotificationsScreenModel::openByEvent()
{
    if (m_openByEvent)
        m_openByEvent();
}

} // namespace vl::calling
