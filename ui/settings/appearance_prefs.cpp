#include "appearance_prefs.h"

#include "local_store.h"
#include "settings_logging.h"
#include "theme_controller.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

namespace vl::settings {

namespace {

// The stored record, or an empty one when it is missing or is not a JSON object.
QJsonObject readRecord(const vl::core::LocalStore &store, const QString &key)
{
    const std::optional<QString> text = store.getItem(key);
    if (!text)
        return {};
    const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8());
    return doc.isObject() ? doc.object() : QJsonObject();
}

} // namespace

AppearancePrefs::AppearancePrefs(vl::core::LocalStore &store, QString extensionId, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_extensionId(std::move(extensionId))
{
    reload();
}

QString AppearancePrefs::key() const
{
    return QString::fromLatin1(kKeyPrefix) + m_extensionId;
}

QString AppearancePrefs::appearance() const
{
    return m_appearance;
}

void AppearancePrefs::reload()
{
    const QJsonValue field = readRecord(m_store, key()).value(QLatin1String(kField));
    const QString next = field.isString() ? field.toString() : QString::fromLatin1(kDefault);
    if (next == m_appearance)
        return;
    m_appearance = next;
    Q_EMIT changed();
}

bool AppearancePrefs::setAppearance(const QString &value)
{
    if (value == m_appearance)
        return true;
    // Read the record afresh so that fields another screen wrote meanwhile are kept.
    QJsonObject record = readRecord(m_store, key());
    record.insert(QLatin1String(kField), value);
    // A write the file refuses still holds in memory for this session, as local storage does.
    const bool saved = m_store.setItem(key(), QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact)));
    if (!saved)
        qCWarning(lcSettings) << "could not save the appearance preference; it holds until the app closes";
    m_appearance = value;
    Q_EMIT changed();
    return saved;
}

void AppearancePrefs::applyTo(vl::components::ThemeController &theme)
{
    theme.setPreference(m_appearance);
    connect(this, &AppearancePrefs::changed, &theme, [this, &theme] { theme.setPreference(m_appearance); });
}

} // namespace vl::settings
