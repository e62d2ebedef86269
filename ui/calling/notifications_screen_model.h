#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace vl::calling {

class SoftphonePrefsStore;

// The "Notifications" screen: what happens on this computer when a call rings (three switches kept
// with the extension's softphone preferences and stored at once), and the way to the service's
// per-event settings in the web console.
//
// The switches are stored and shown; the incoming-call alert does not follow "Notifications", so
// that a switch that is off by default never silences a new user's rings.
class NotificationsScreenModel final : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made for the notifications screen")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(bool notificationsEnabled READ notificationsEnabled WRITE setNotificationsEnabled NOTIFY changed)
    Q_PROPERTY(bool focusOnRing READ focusOnRing WRITE setFocusOnRing NOTIFY changed)
    Q_PROPERTY(bool screenPopAutoOpen READ screenPopAutoOpen WRITE setScreenPopAutoOpen NOTIFY changed)
    Q_PROPERTY(QString byEventSubtitle READ byEventSubtitle CONSTANT)

public:
    // crm: the organisation has the records module (the console's events include work then).
    // openByEvent opens the console's notification settings in the system browser.
    NotificationsScreenModel(SoftphonePrefsStore &prefs, bool crm, std::function<void()> openByEvent,
                             QObject *parent = nullptr);

    QString title() const { return QStringLiteral("Notifications"); }
    bool notificationsEnabled() const;
    void setNotificationsEnabled(bool on);
    bool focusOnRing() const;
    void setFocusOnRing(bool on);
    bool screenPopAutoOpen() const;
    void setScreenPopAutoOpen(bool on);
    QString byEventSubtitle() const;

public Q_SLOTS:
    void openByEvent();

Q_SIGNALS:
    void changed();

private:
    template<typename Field>
    void store(Field field, bool on);

    QPointer<SoftphonePrefsStore> m_prefs;
    bool m_crm;
    std::function<void()> m_openByEvent;
};

} // namespace vl::calling
