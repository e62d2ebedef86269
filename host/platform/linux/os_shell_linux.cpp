#include "os_shell.h"

#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>
#include <QtGui/QDesktopServices>

namespace vl::host {

namespace {
class LinuxShell final : public OsShell
{
public:
    Folder downloadsFolder() const override
    {
        const QString path = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        if (path.isEmpty())
            return {{}, QStringLiteral("the system names no download location")};
        return {path, {}};
    }

    QString openUrl(const QUrl &url) override
    {
        return QDesktopServices::openUrl(url) ? QString() : QStringLiteral("no application opens this link");
    }

    QString revealItem(const QString &path) override
    {
        // Desktop file managers differ in how they select a file; opening its folder works in all.
        const QFileInfo info(path);
        if (!info.exists())
            return QStringLiteral("the file is no longer there");
        const bool opened = QDesktopServices::openUrl(QUrl::fromLocalFile(info.absolutePath()));
        return opened ? QString() : QStringLiteral("no file manager opened the folder");
    }

    // The window manager draws the frame in the desktop's own theme.
    void setDarkFrame(QWindow *, bool) override {}
};
} // namespace

std::unique_ptr<OsShell> OsShell::system()
{
    return std::make_unique<LinuxShell>();
}

} // namespace vl::host
