#pragma once

#include "os_shell.h"

#include <QtCore/QList>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

namespace vl::test {

// The OS shell with a Downloads folder chosen by the test (or none), recording what it was asked
// to open and reveal instead of starting programs.
class FolderShell final : public host::OsShell
{
public:
    explicit FolderShell(QString folder, QString error = {})
        : m_folder(std::move(folder))
        , m_error(std::move(error))
    {
    }

    Folder downloadsFolder() const override { return {m_folder, m_error}; }
    QString openUrl(const QUrl &url) override
    {
        opened.append(url);
        return {};
    }
    QString revealItem(const QString &path) override
    {
        revealed.append(path);
        return {};
    }
    void setDarkFrame(QWindow *, bool dark) override { darkFrames.append(dark); }

    QList<QUrl> opened;
    QStringList revealed;
    QList<bool> darkFrames;

private:
    QString m_folder;
    QString m_error;
};

} // namespace vl::test
