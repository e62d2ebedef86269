#pragma once

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <memory>

namespace vl::host::platform {

// The keys that bring the window forward while another application has the keyboard:
// Ctrl+Shift+Space and Cmd+Shift+Space (Cmd being the Super or Windows key), each registered on
// its own. One file per OS under platform/.
class GlobalShortcut : public QObject
{
    Q_OBJECT

public:
    struct Combination
    {
        QString name; // "Ctrl+Shift+Space"
        bool registered = false;
        QString error; // why not, when not
    };

    using QObject::QObject;
    ~GlobalShortcut() override = default;

    virtual QList<Combination> combinations() const = 0;

Q_SIGNALS:
    // One of the combinations was pressed (not on release).
    void pressed();
};

inline const QString kCtrlShiftSpace = QStringLiteral("Ctrl+Shift+Space");
inline const QString kCmdShiftSpace = QStringLiteral("Cmd+Shift+Space");

// Registers both combinations with the desktop, each on its own. A combination that cannot be
// had (another application holds it, the desktop offers no global keys) is left out with its
// reason in combinations(); the other still works.
std::unique_ptr<GlobalShortcut> makeGlobalShortcut();

} // namespace vl::host::platform
