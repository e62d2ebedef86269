/*
 * Implements OsShell with Win32 shell calls: the known Downloads folder, ShellExecute for links,
 * Explorer's folder-and-select for revealing a file, and a DWM attribute for the frame colour.
 * Each method returns an empty string on success, or the system's message text built by lastError.
 * WindowsShell holds no state.
 */
#include "os_shell.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtGui/QWindow>

#include <windows.h>
#include <dwmapi.h>
#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>

namespace vl::host {

namespace {
// Because FormatMessage allocates the buffer itself, the text must be freed with LocalFree.
// trimmed drops the trailing line break. When the system has no message for the code, n is 0 and
// the text falls back to "error N".
QString lastError(DWORD code)
{
    wchar_t *text = nullptr;
    const DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    QString message = n ? QString::fromWCharArray(text, int(n)).trimmed() : QStringLiteral("error %1").arg(code);
    if (text)
        LocalFree(text);
    return message;
}

class WindowsShell final : public OsShell
{
public:
    Folder downloadsFolder() const override
    {
        PWSTR path = nullptr;
        const HRESULT hr = SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_DEFAULT, nullptr, &path);
        if (FAILED(hr)) {
            if (path)
                CoTaskMemFree(path);
            return {{}, lastError(static_cast<DWORD>(hr))};
        }
        const QString folder = QDir::fromNativeSeparators(QString::fromWCharArray(path));
        CoTaskMemFree(path);
        return {folder, {}};
    }

    QString openUrl(const QUrl &url) override
    {
        const std::wstring target = url.toString(QUrl::FullyEncoded).toStdWString();
        const auto result =
            reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
        // ShellExecuteW returns a value above 32 on success and 32 or less on failure.
        return result > 32 ? QString() : lastError(GetLastError());
    }

    QString revealItem(const QString &path) override
    {
        const std::wstring native = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()).toStdWString();
        // ILCreateFromPathW returns null for a path that does not resolve, so a missing file is
        // reported before Explorer is asked.
        PIDLIST_ABSOLUTE item = ILCreateFromPathW(native.c_str());
        if (!item)
            return QStringLiteral("the file is no longer there");
        // With zero children, the item itself is selected in a window on its parent folder.
        const HRESULT hr = SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
        ILFree(item);
        return SUCCEEDED(hr) ? QString() : lastError(static_cast<DWORD>(hr));
    }

    void setDarkFrame(QWindow *window, bool dark) override
    {
        if (!window)
            return;
        // DWMWA_USE_IMMERSIVE_DARK_MODE (20) on Windows 10 20H1 and later; older systems ignore it.
        constexpr DWORD kImmersiveDarkMode = 20;
        const BOOL value = dark ? TRUE : FALSE;
        // The result is ignored, so a system without the attribute keeps its frame. winId creates
        // the native window if it has none yet.
        DwmSetWindowAttribute(reinterpret_cast<HWND>(window->winId()), kImmersiveDarkMode, &value, sizeof(value));
    }
};
} // namespace

std::unique_ptr<OsShell> OsShell::system()
{
    return std::make_unique<WindowsShell>();
}

} // namespace vl::host
