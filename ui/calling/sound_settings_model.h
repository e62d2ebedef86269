#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtQml/qqmlregistration.h>

namespace vl::calling {

class SoftphonePrefsStore;

// The "Sound" section of the appearance, sound and audio screen: "Ringtone & tones" (the tone
// player's switch; the ringtone follows presence and volume only) and "Ring volume" from 0 to 100
// in steps of 5. A change is stored in the extension's preferences, which the players follow at once.
class SoundSettingsModel final : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made for the appearance screen")
    Q_PROPERTY(bool tonesEnabled READ tonesEnabled WRITE setTonesEnabled NOTIFY changed)
    Q_PROPERTY(QString tonesSubtitle READ tonesSubtitle NOTIFY changed)
    Q_PROPERTY(int ringVolume READ ringVolume WRITE setRingVolume NOTIFY changed)
    Q_PROPERTY(QString ringVolumeText READ ringVolumeText NOTIFY changed)

public:
    static constexpr int kVolumeStep = 5;

    explicit SoundSettingsModel(SoftphonePrefsStore &prefs, QObject *parent = nullptr);

    bool tonesEnabled() const;
    void setTonesEnabled(bool enabled);
    QString tonesSubtitle() const { return tonesEnabled() ? QStringLiteral("On") : QStringLiteral("Muted"); }
    // The stored volume as the slider shows it: 0 to 100 in steps of 5.
    int ringVolume() const;
    // Rounded to the step and kept within 0..100; stored as value / 100.
    void setRingVolume(int value);
    QString ringVolumeText() const { return QStringLiteral("%1%").arg(ringVolume()); }

Q_SIGNALS:
    void changed();

private:
    QPointer<SoftphonePrefsStore> m_prefs;
};

} // namespace vl::calling
