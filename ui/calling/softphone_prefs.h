#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QObject>
#include <QtCore/QString>

namespace vl::core {
class LocalStore;
}

namespace vl::calling {

// The user's per-extension softphone preferences, kept as JSON in local storage under
// "vl.softphone.prefs.{extensionId}".
struct SoftphonePrefs
{
    QString ringtoneId = QStringLiteral("velmora");
    double ringtoneVolume = 0.8; // 0..1
    bool tonesEnabled = true;
    QString screenPopMode = QStringLiteral("auto"); // "auto", "new_tab", "drawer"
    bool screenPopAutoOpen = true;
    QString presenceMode = QStringLiteral("available"); // "available", "away", "dnd"
    bool notificationsEnabled = false;
    bool focusOnRing = true;
    QString appearance = QStringLiteral("system");
    QString dockMode = QStringLiteral("floating");
    int flyoutWidth = 380;
    int flyoutHeight = 640;
    bool wantsOnline = true;

    static inline const QString kKeyPrefix = QStringLiteral("vl.softphone.prefs.");
    // The window event raised after a change made by the user.
    static inline const QString kChangedEvent = QStringLiteral("vl-softphone-prefs");

    // A stored record merged over the defaults field by field: a field that is missing or of the
    // wrong kind keeps its default; a screen-pop mode or presence mode outside its set reads as
    // the default.
    static SoftphonePrefs fromJson(const QJsonObject &stored);
    QJsonObject toJson() const;
    friend bool operator==(const SoftphonePrefs &, const SoftphonePrefs &) = default;
};

// The window's event bus for "vl-softphone-prefs" (and the storage changes other windows make):
// every reader of an extension's preferences reloads when it fires.
class SoftphonePrefsEvents final : public QObject
{
    Q_OBJECT
public:
    static SoftphonePrefsEvents &instance();

    // The window event, raised after a change made here.
    void raise(const QString &extensionId) { Q_EMIT changed(SoftphonePrefs::kChangedEvent, extensionId); }
    // A storage change of a key made by another window: readers of an extension reload when the
    // key ends in "." plus its id.
    void storageChanged(const QString &key) { Q_EMIT changed(QStringLiteral("storage"), key); }

Q_SIGNALS:
    // kind: "vl-softphone-prefs" (subject is an extension id) or "storage" (subject is a key).
    void changed(const QString &kind, const QString &subject);
};

// Reads and writes one extension's preferences and keeps them current. Local storage that cannot
// be read or written gives the defaults and loses nothing else.
class SoftphonePrefsStore final : public QObject
{
    Q_OBJECT
public:
    SoftphonePrefsStore(core::LocalStore *store, QString extensionId, QObject *parent = nullptr);

    const SoftphonePrefs &prefs() const { return m_prefs; }
    QString key() const { return SoftphonePrefs::kKeyPrefix + m_extensionId; }
    // A change made by the user: stored, then announced to every reader in the window.
    bool save(const SoftphonePrefs &prefs);
    void reload();

Q_SIGNALS:
    void changed();

private:
    core::LocalStore *m_store;
    QString m_extensionId;
    SoftphonePrefs m_prefs;
};

} // namespace vl::calling
