// Any file name the UI asks for: the cleaned name must stay a plain name inside the Downloads
// folder, and the tray tooltip must stay whole characters within its length.
#include "download.h"
#include "host_bridge.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QString>

#include <cstdint>
#include <cstdlib>

namespace {
qsizetype scalarCount(const QString &s)
{
    qsizetype n = 0;
    for (qsizetype i = 0; i < s.size(); ++i, ++n) {
        if (s.at(i).isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate())
            ++i;
    }
    return n;
}

void check(bool ok)
{
    if (!ok)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString input = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));

    const QString name = vl::host::cleanDownloadName(input);
    check(!name.isEmpty());
    check(scalarCount(name) <= vl::host::kMaxFileNameChars);
    check(!name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')));
    check(!name.startsWith(QLatin1Char('.')));
    check(!name.endsWith(QLatin1Char('.')) && !name.endsWith(QLatin1Char(' ')));
    for (const QChar c : name)
        check(c.unicode() > 0x1F && (c.unicode() < 0x7F || c.unicode() > 0x9F));

    // Nothing exists in this folder, so the first choice is the name itself, directly inside.
    const QString folder = QStringLiteral("/nonexistent-velmora-fuzz");
    const QString path = vl::host::chooseDownloadPath(folder, name, 1);
    check(QFileInfo(path).absolutePath() == folder);
    check(QFileInfo(path).fileName() == name);

    const QString tooltip = vl::core::HostBridge::trayTooltipFor(input);
    check(!tooltip.isEmpty() && scalarCount(tooltip) <= 120);
    check(input.trimmed().startsWith(tooltip) || tooltip == QStringLiteral("Velmora"));
    return 0;
}
