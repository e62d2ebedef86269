// Linux: a desktop entry in the user's applications folder declaring the x-scheme-handler MIME
// type, and the user's default for that type in mimeapps.list.
#include "platform/url_scheme.h"

#include "deep_links.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QSaveFile>
#include <QtCore/QStandardPaths>

namespace vl::host::platform {

namespace {
// Quoting of an Exec argument in a desktop entry: inside double quotes, backslash-escape
// '"', '`', '$' and '\'.
QString quoteExecArgument(const QString &arg)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : arg) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        out += c;
    }
    out += QLatin1Char('"');
    // '%' starts a field code in Exec.
    out.replace(QLatin1String("%"), QLatin1String("%%"));
    // The desktop entry's own string escaping doubles every backslash once more.
    return out.replace(QLatin1String("\\"), QLatin1String("\\\\"));
}

QString writeAtomically(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    file.write(content);
    if (!file.commit())
        return file.errorString();
    return {};
}

// Sets key=value in the [Default Applications] group of a mimeapps.list, keeping every other line.
QByteArray withDefault(const QByteArray &existing, const QByteArray &key, const QByteArray &value)
{
    QList<QByteArray> lines = existing.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    const QByteArray group = "[Default Applications]";
    qsizetype groupAt = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].trimmed() == group) {
            groupAt = i;
            break;
        }
    }
    const QByteArray entry = key + '=' + value;
    if (groupAt < 0) {
        if (!lines.isEmpty())
            lines.append(QByteArray());
        lines.append(group);
        lines.append(entry);
    } else {
        qsizetype i = groupAt + 1;
        for (; i < lines.size() && !lines[i].trimmed().startsWith('['); ++i) {
            if (lines[i].trimmed().startsWith(QByteArray(key + '='))) {
                lines[i] = entry;
                return lines.join('\n') + '\n';
            }
        }
        lines.insert(i, entry);
    }
    return lines.join('\n') + '\n';
}
} // namespace

QString registerUrlScheme(const QString &scheme, const QString &executablePath)
{
    const QString apps = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
    if (apps.isEmpty())
        return QStringLiteral("no applications folder");
    const QString entryName = QStringLiteral("velmora-%1-handler.desktop").arg(scheme);
    const QByteArray entry = "[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name=Velmora\n"
                             "NoDisplay=true\n"
                             "Exec="
                           + quoteExecArgument(executablePath).toUtf8() + " " + DeepLinks::kLinkMarker + " %u\n"
                           + "MimeType=x-scheme-handler/" + scheme.toUtf8() + ";\n";
    if (QString error = writeAtomically(QDir(apps).absoluteFilePath(entryName), entry); !error.isEmpty())
        return error;

    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString mimeapps = QDir(config).absoluteFilePath(QStringLiteral("mimeapps.list"));
    QFile existing(mimeapps);
    QByteArray current;
    if (existing.exists()) {
        if (!existing.open(QIODevice::ReadOnly))
            return existing.errorString();
        current = existing.readAll();
    }
    return writeAtomically(mimeapps, withDefault(current, "x-scheme-handler/" + scheme.toUtf8(), entryName.toUtf8()));
}

} // namespace vl::host::platform
