/*
 * Converts one extension's softphone preferences between JSON and the struct, and keeps a store's
 * copy in step with local storage. fromJson starts from the defaults, and each reader helper
 * overwrites a field only when the stored value has the right JSON kind and passes its set or
 * range check. The store loads once in its constructor, then reloads whenever the shared event bus
 * reports a change for its extension. save() updates memory, writes storage, emits changed() and
 * raises the window event so the other stores of that extension reload.
 */
#include "softphone_prefs.h"

#include "local_store.h"

#include <QtCore/QJsonDocument>

#include <cmath>

namespace vl::calling {

namespace {

// With an empty allowed list any string is taken; with a list, a value outside it leaves the field
// as it was, so "screenPopMode": "popup" keeps the default "auto".
void readString(const QJsonObject &o, const char *name, QString &field,
                std::initializer_list<const char *> allowed = {})
{
    const QJsonValue v = o.value(QLatin1String(name));
    if (!v.isString())
        return;
    if (allowed.size() > 0 && std::none_of(allowed.begin(), allowed.end(), [&](const char *a) {
            return v.toString() == QLatin1String(a);
        }))
        return;
    field = v.toString();
}

// Only a real JSON boolean counts: the string "true" or the number 1 leaves the field unchanged.
void readBool(const QJsonObject &o, const char *name, bool &field)
{
    const QJsonValue v = o.value(QLatin1String(name));
    if (v.isBool())
        field = v.toBool();
}

// Bounds are inclusive, and a rejected value keeps the default: ringtoneVolume 1.2 stays 0.8. For
// int fields the cast truncates, so a stored width of 380.9 reads as 380.
template<typename T>
void readNumber(const QJsonObject &o, const char *name, T &field, double low, double high)
{
    const QJsonValue v = o.value(QLatin1String(name));
    if (v.isDouble() && std::isfinite(v.toDouble()) && v.toDouble() >= low && v.toDouble() <= high)
        field = static_cast<T>(v.toDouble());
}

} // namespace

SoftphonePrefs SoftphonePrefs::fromJson(const QJsonObject &o)
{
    SoftphonePrefs p;
    readString(o, "ringtoneId", p.ringtoneId);
    readNumber(o, "ringtoneVolume", p.ringtoneVolume, 0.0, 1.0);
    readBool(o, "tonesEnabled", p.tonesEnabled);
    readString(o, "screenPopMode", p.screenPopMode, {"auto", "new_tab", "drawer"});
    readBool(o, "screenPopAutoOpen", p.screenPopAutoOpen);
    readString(o, "presenceMode", p.presenceMode, {"available", "away", "dnd"});
    readBool(o, "notificationsEnabled", p.notificationsEnabled);
    readBool(o, "focusOnRing", p.focusOnRing);
    readString(o, "appearance", p.appearance);
    readString(o, "dockMode", p.dockMode);
    readNumber(o, "flyoutWidth", p.flyoutWidth, 1, 100'000);
    readNumber(o, "flyoutHeight", p.flyoutHeight, 1, 100'000);
    readBool(o, "wantsOnline", p.wantsOnline);
    return p;
}

QJsonObject SoftphonePrefs::toJson() const
{
    return QJsonObject{
        {QStringLiteral("ringtoneId"), ringtoneId},
        {QStringLiteral("ringtoneVolume"), ringtoneVolume},
        {QStringLiteral("tonesEnabled"), tonesEnabled},
        {QStringLiteral("screenPopMode"), screenPopMode},
        {QStringLiteral("screenPopAutoOpen"), screenPopAutoOpen},
        {QStringLiteral("presenceMode"), presenceMode},
        {QStringLiteral("notificationsEnabled"), notificationsEnabled},
        {QStringLiteral("focusOnRing"), focusOnRing},
        {QStringLiteral("appearance"), appearance},
        {QStringLiteral("dockMode"), dockMode},
        {QStringLiteral("flyoutWidth"), flyoutWidth},
        {QStringLiteral("flyoutHeight"), flyoutHeight},
        {QStringLiteral("wantsOnline"), wantsOnline},
    };
}

SoftphonePrefsEvents &SoftphonePrefsEvents::instance()
{
    static SoftphonePrefsEvents events;
    return events;
}

SoftphonePrefsStore::SoftphonePrefsStore(core::LocalStore *store, QString extensionId, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_extensionId(std::move(extensionId))
{
    reload();
    connect(&SoftphonePrefsEvents::instance(), &SoftphonePrefsEvents::changed, this,
            [this](const QString &kind, const QString &subject) {
                // The window event carries the extension id itself. A storage change carries a
                // whole key, matched by its suffix: "vl.softphone.prefs.42" concerns extension
                // "42".
                const bool ours = kind == SoftphonePrefs::kChangedEvent
                                    ? subject == m_extensionId
                                    : subject.endsWith(QLatin1Char('.') + m_extensionId);
                if (ours)
                    reload();
            });
}

void SoftphonePrefsStore::reload()
{
    SoftphonePrefs fresh;
    if (m_store) {
        // A missing key, text that does not parse, or JSON that is not an object all leave the
        // defaults in fresh.
        if (const auto stored = m_store->getItem(key())) {
            const QJsonDocument doc = QJsonDocument::fromJson(stored->toUtf8());
            if (doc.isObject())
                fresh = SoftphonePrefs::fromJson(doc.object());
        }
    }
    // Skipping an equal record keeps changed() from firing on every bus notice.
    if (fresh == m_prefs)
        return;
    m_prefs = fresh;
    Q_EMIT changed();
}

bool SoftphonePrefsStore::save(const SoftphonePrefs &prefs)
{
    m_prefs = prefs;
    // Without a store, nothing is written and false is returned, yet the in-memory prefs and
    // changed() still take effect.
    const bool stored =
        m_store
        && m_store->setItem(key(), QString::fromUtf8(QJsonDocument(prefs.toJson()).toJson(QJsonDocument::Compact)));
    Q_EMIT changed();
    // This store's own handler hears the event too and reloads from storage at once. After a good
    // write that reads back equal, the comparison in reload() prevents a second changed().
    SoftphonePrefsEvents::instance().raise(m_extensionId);
    return stored;
}

} // namespace vl::calling
