// Linux: a per-user install without root. The user's data folder holds
//   velmora/versions/{version}/   the unpacked bundles (bin/velmora, version)
//   velmora/current, previous     links to the running and the prior version
//   velmora/velmora               the launcher the desktop entry and restarts start
//   velmora/trying, attempted     an update not yet seen to start
// An update is unpacked beside the others and made current by one rename. The launcher falls back
// to the previous version when the new one was started once and never reported that it got going.
#include "platform/installer.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QSaveFile>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>

#include <unistd.h>

namespace vl::host::platform {

namespace {

constexpr auto kLauncher = R"sh(#!/bin/sh
# Starts the current version of Velmora. When the current one is new and its first start never
# reported that it got going, goes back to the previous one first.
root=$(dirname "$(readlink -f "$0")")
if [ -f "$root/trying" ]; then
  if [ -f "$root/attempted" ] && [ -L "$root/previous" ]; then
    ln -sfn "$(readlink "$root/previous")" "$root/current.back" && mv -T "$root/current.back" "$root/current"
    rm -f "$root/trying" "$root/attempted"
  else
    : > "$root/attempted"
  fi
fi
VELMORA_LAUNCHER="$root/velmora" exec "$root/current/bin/velmora" "$@"
)sh";

QString installRoot()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/velmora");
}

// Points link at target by renaming a fresh link over it, so it is never missing.
QString relink(const QString &link, const QString &target)
{
    const QString fresh = link + QStringLiteral(".new");
    QFile::remove(fresh);
    if (::symlink(QFile::encodeName(target).constData(), QFile::encodeName(fresh).constData()) != 0)
        return QStringLiteral("couldn’t link %1").arg(QFileInfo(link).fileName());
    if (::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(link).constData()) != 0) {
        QFile::remove(fresh);
        return QStringLiteral("couldn’t switch %1").arg(QFileInfo(link).fileName());
    }
    return {};
}

QString writeFile(const QString &path, const QByteArray &content, QFileDevice::Permissions permissions)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return file.errorString();
    file.setPermissions(permissions);
    if (!file.commit())
        return file.errorString();
    return {};
}

} // namespace

InstallOutcome installUpdate(const QString &installerPath, const QString &version)
{
    // The version names a folder: three numbers and nothing else.
    static const QRegularExpression plain(QStringLiteral("^\\d{1,9}\\.\\d{1,9}\\.\\d{1,9}$"));
    const QString folderName = version.startsWith(u'v') ? version.mid(1) : version;
    if (!plain.match(folderName).hasMatch())
        return {QStringLiteral("the version %1 cannot be installed").arg(version), {}};

    const QString root = installRoot();
    const QDir versions(root + QStringLiteral("/versions"));
    if (!QDir().mkpath(versions.path()))
        return {QStringLiteral("couldn’t create %1").arg(versions.path()), {}};

    // Unpacked next to the installed versions (one file system, so the move is a rename).
    QTemporaryDir unpacked(versions.filePath(QStringLiteral(".unpack-XXXXXX")));
    if (!unpacked.isValid())
        return {QStringLiteral("couldn’t unpack the update: %1").arg(unpacked.errorString()), {}};
    QProcess tar;
    tar.start(QStringLiteral("tar"), {QStringLiteral("-xzf"), installerPath, QStringLiteral("-C"), unpacked.path(),
                                      QStringLiteral("--no-same-owner")});
    if (!tar.waitForFinished(120'000) || tar.exitStatus() != QProcess::NormalExit || tar.exitCode() != 0)
        return {QStringLiteral("couldn’t unpack the update"), {}};
    const QFileInfo program(unpacked.filePath(QStringLiteral("bin/velmora")));
    if (!program.isFile() || !program.isExecutable())
        return {QStringLiteral("the update is not a Velmora package"), {}};
    QFile versionFile(unpacked.filePath(QStringLiteral("version")));
    const QString packaged =
        versionFile.open(QIODevice::ReadOnly) ? QString::fromUtf8(versionFile.read(64)).trimmed() : QString();
    if (packaged != folderName)
        return {QStringLiteral("the package holds version %1, not %2").arg(packaged, folderName), {}};

    const QString current = root + QStringLiteral("/current");
    const QString running = QFileInfo(current).isSymLink() ? QFileInfo(current).symLinkTarget() : QString();
    const QString target = versions.filePath(folderName);
    if (QFileInfo(target).canonicalFilePath() == QFileInfo(running).canonicalFilePath() && !running.isEmpty())
        return {QStringLiteral("version %1 is already installed").arg(folderName), {}};
    QDir(target).removeRecursively();
    if (::rename(QFile::encodeName(unpacked.path()).constData(), QFile::encodeName(target).constData()) != 0)
        return {QStringLiteral("couldn’t move the update into place"), {}};
    unpacked.setAutoRemove(false);

    if (const QString error = writeFile(root + QStringLiteral("/velmora"), kLauncher,
                                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        !error.isEmpty())
        return {QStringLiteral("couldn’t write the launcher: %1").arg(error), {}};
    QFile::remove(root + QStringLiteral("/attempted"));
    if (const QString error = writeFile(root + QStringLiteral("/trying"), folderName.toUtf8(),
                                        QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        !error.isEmpty())
        return {QStringLiteral("couldn’t record the update: %1").arg(error), {}};
    if (!running.isEmpty()) {
        if (const QString error = relink(root + QStringLiteral("/previous"), running); !error.isEmpty())
            return {error, {}};
    }
    if (const QString error = relink(current, QStringLiteral("versions/") + folderName); !error.isEmpty())
        return {error, {}};

    // Only the current and the previous version stay.
    const QString keep = QFileInfo(running).fileName();
    for (const QString &name : versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (name != folderName && name != keep && !name.startsWith(u'.'))
            QDir(versions.filePath(name)).removeRecursively();
    }
    return {{}, root + QStringLiteral("/velmora")};
}

void markStarted(const QString &version)
{
    const QString root = installRoot();
    QFile trying(root + QStringLiteral("/trying"));
    if (!trying.open(QIODevice::ReadOnly) || QString::fromUtf8(trying.read(64)).trimmed() != version)
        return;
    trying.close();
    QFile::remove(root + QStringLiteral("/attempted"));
    trying.remove();
}

} // namespace vl::host::platform
