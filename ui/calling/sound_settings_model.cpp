/*
 * Exposes two stored preferences to QML: the tone switch, and the ring volume as a percentage
 * snapped to kVolumeStep. Each setter reads the whole preference set, changes one field, saves it
 * and emits changed; changes announced by the store are forwarded to QML as well.
 */
#include "sound_settings_model.h"

#include "softphone_prefs.h"

#include <cmath>

namespace vl::calling {

SoundSettingsModel::SoundSettingsModel(SoftphonePrefsStore &prefs, QObject *parent)
    : QObject(parent)
    , m_prefs(&prefs)
{
    connect(&prefs, &SoftphonePrefsStore::changed, this, &SoundSettingsModel::changed);
}

bool SoundSettingsModel::tonesEnabled() const
{
    return !m_prefs || m_prefs->prefs().tonesEnabled;
}

void SoundSettingsModel::setTonesEnabled(bool enabled)
{
    if (!m_prefs || enabled == tonesEnabled())
        return;
    SoftphonePrefs p = m_prefs->prefs();
    p.tonesEnabled = enabled;
    m_prefs->save(p);
    Q_EMIT changed();
}

int SoundSettingsModel::ringVolume() const
{
    const double stored = m_prefs ? m_prefs->prefs().ringtoneVolume : 0.8;
    // The stored value is a 0..1 fraction; it is clamped, scaled to percent and rounded to a step,
    // e.g. 0.83 → 16.6 → 17 × 5 = 85.
    const int percent = int(std::lround(std::clamp(stored, 0.0, 1.0) * 100 / kVolumeStep)) * kVolumeStep;
    return std::clamp(percent, 0, 100);
}

void SoundSettingsModel::setRingVolume(int value)
{
    // Snapped before the comparison, so a slider move within the same step saves nothing; e.g. 62
    // → 12.4 → 60, and 103 → 20.6 → 105 → clamped to 100.
    const int stepped = std::clamp(int(std::lround(value / double(kVolumeStep))) * kVolumeStep, 0, 100);
    if (!m_prefs || stepped == ringVolume())
        return;
    SoftphonePrefs p = m_prefs->prefs();
    p.ringtoneVolume = stepped / 100.0;
    m_prefs->save(p);
    Q_EMIT changed();
}

} // namespace vl::calling
