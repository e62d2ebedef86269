#pragma once

#include <QtCore/QString>
#include <QtCore/QUrl>

#include <memory>

class QWindow;

namespace vl::host {

// The few things the host asks of the operating system's shell: where the user's Downloads folder
// is, opening a URL with its default handler, and showing a file in its folder. One file per OS
// under platform/; tests give a folder of their own.
class OsShell
{
public:
    struct Folder
    {
        QString path;  // empty when there is none
        QString error; // why, when there is none
    };

    virtual ~OsShell() = default;

    virtual Folder downloadsFolder() const = 0;
    // Both return an error text, empty on success.
    virtual QString openUrl(const QUrl &url) = 0;
    virtual QString revealItem(const QString &path) = 0;
    // Makes the native title bar and frame of window dark or light where the system lets the
    // application choose; elsewhere they follow the system.
    virtual void setDarkFrame(QWindow *window, bool dark) = 0;

    // The shell of the machine the host runs on.
    static std::unique_ptr<OsShell> system();
};

} // namespace vl::host
