#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>

namespace vl::core {

// A JSON key-value file in the per-user data folder ("vl_softphone_session.json",
// "vl_mfa_trust.json"). Every change is saved at once and atomically: a crash during a write
// leaves the old file or the new one, never a torn one. A file that cannot be read or parsed reads
// as empty, with a warning, and stays on disk untouched until the next real write replaces it.
// Secrets never go in here; they live in the Keychain under a key this file names.
class StoreFile
{
public:
    // The cached handle for a file name inside folder: the first call opens the file, later calls
    // return the same handle. Handles live for the process.
    static StoreFile &open(const QString &folder, const QString &fileName);
    // Forgets every cached handle (tests that switch data folders).
    static void closeAll();

    QString path() const { return m_path; }

    QJsonValue get(const QString &key) const;
    bool has(const QString &key) const { return m_data.contains(key); }
    QStringList keys() const { return m_data.keys(); }
    int length() const { return static_cast<int>(m_data.size()); }
    QJsonObject entries() const { return m_data; }

    // Changes are saved immediately; each returns false when the save failed (the in-memory state
    // is kept, a warning is logged).
    bool set(const QString &key, const QJsonValue &value);
    bool remove(const QString &key);
    bool clear();
    // Reads the file again, dropping unsaved state (there is none after a successful save).
    void reload();
    bool save();

    // True when the last read found a file it could not parse.
    bool wasCorrupt() const { return m_corrupt; }

    explicit StoreFile(QString path);

private:
    QString m_path;
    QJsonObject m_data;
    bool m_corrupt = false;
};

} // namespace vl::core
