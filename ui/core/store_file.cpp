#include "store_file.h"

#include "logging.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QJsonDocument>
#include <QtCore/QSaveFile>

namespace vl::core {

namespace {
QHash<QString, std::shared_ptr<StoreFile>> &handles()
{
    static QHash<QString, std::shared_ptr<StoreFile>> h;
    return h;
}
} // namespace

StoreFile &StoreFile::open(const QString &folder, const QString &fileName)
{
    const QString path = QDir(folder).absoluteFilePath(fileName);
    auto &h = handles();
    auto it = h.find(path);
    if (it == h.end())
        it = h.insert(path, std::make_shared<StoreFile>(path));
    return **it;
}

void StoreFile::closeAll()
{
    handles().clear();
}

StoreFile::StoreFile(QString path)
    : m_path(std::move(path))
{
    reload();
}

void StoreFile::reload()
{
    m_data = {};
    m_corrupt = false;
    QFile file(m_path);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcCore) << "store file unreadable, treated as empty:" << m_path << file.errorString();
        m_corrupt = true;
        return;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        qCWarning(lcCore) << "store file is not a JSON object, treated as empty:" << m_path
                          << (error.error != QJsonParseError::NoError ? error.errorString()
                                                                      : QStringLiteral("not an object"));
        m_corrupt = true;
        return;
    }
    m_data = doc.object();
}

QJsonValue StoreFile::get(const QString &key) const
{
    return m_data.value(key);
}

bool StoreFile::set(const QString &key, const QJsonValue &value)
{
    m_data.insert(key, value);
    return save();
}

bool StoreFile::remove(const QString &key)
{
    // Removing what is not there is no write: a corrupt file stays on disk as it is.
    if (!m_data.contains(key))
        return true;
    m_data.remove(key);
    return save();
}

bool StoreFile::clear()
{
    m_data = {};
    return save();
}

bool StoreFile::save()
{
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    // QSaveFile writes a temporary file beside the target and renames it over the target on
    // commit, so readers and crashes only ever see a whole file.
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly)) {
        qCWarning(lcCore) << "store file could not be written:" << m_path << file.errorString();
        return false;
    }
    // The store holds the user's session facts and preferences: its owner alone may read it,
    // also when an older version made the file readable by others.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(m_data).toJson(QJsonDocument::Compact));
    if (!file.commit()) {
        qCWarning(lcCore) << "store file could not be saved:" << m_path << file.errorString();
        return false;
    }
    m_corrupt = false;
    return true;
}

} // namespace vl::core
