#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtQml/qqmlregistration.h>

namespace vl::components {
class ThemeController;
}

namespace vl::core {
class LocalStore;
}

namespace vl::settings {

// The appearance field of the softphone preferences of one extension: the JSON record in local
// storage under "vl.softphone.prefs.{extensionId}". Only that field is read and written; every other
// field of the record is kept as it is. A missing or unreadable record, or a field that is not a
// text, reads as "system".
class AppearancePrefs : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made for the signed-in extension")
    Q_PROPERTY(QString appearance READ appearance NOTIFY changed)

public:
    static constexpr auto kKeyPrefix = "vl.softphone.prefs.";
    static constexpr auto kField = "appearance";
    static constexpr auto kDefault = "system";

    AppearancePrefs(vl::core::LocalStore &store, QString extensionId, QObject *parent = nullptr);

    QString key() const;
    QString appearance() const;
    // Writes the field; false when the file did not take it (the value then holds in memory only).
    bool setAppearance(const QString &value);
    // Another writer changed the record (the "vl-softphone-prefs" event): read it again.
    void reload();
    // Once the extension is known the stored preference decides the theme: applies it now and on
    // every later change, for as long as both live.
    void applyTo(vl::components::ThemeController &theme);

Q_SIGNALS:
    void changed();

private:
    vl::core::LocalStore &m_store;
    QString m_extensionId;
    QString m_appearance;
};

} // namespace vl::settings
