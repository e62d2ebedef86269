#pragma once

// A release signing key made for a test with the minisign tool, and signatures made with it.
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

namespace vl::test {

class ReleaseSigning
{
public:
    // Makes a key pair without a password; false (and why, in error()) when the tool fails.
    bool make()
    {
        return run({QStringLiteral("-G"), QStringLiteral("-W"), QStringLiteral("-p"), path("key.pub"),
                    QStringLiteral("-s"), path("key.sec")});
    }

    // The two-line public key file, and its base64 as the build setting carries it.
    QByteArray publicKeyFile() const { return read("key.pub"); }
    QByteArray publicKeySetting() const { return publicKeyFile().toBase64(); }

    // The detached signature file of bytes: prehashed ("ED") unless legacy ("Ed").
    QByteArray sign(const QByteArray &bytes, const QString &trustedComment = QStringLiteral("velmora test"),
                    bool legacy = false)
    {
        QFile file(path("payload"));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            return {};
        file.close();
        QStringList args{QStringLiteral("-S"),    QStringLiteral("-s"), path("key.sec"),
                         QStringLiteral("-m"),    path("payload"),      QStringLiteral("-x"),
                         path("payload.minisig"), QStringLiteral("-t"), trustedComment};
        if (legacy)
            args.prepend(QStringLiteral("-l"));
        if (!run(args))
            return {};
        return read("payload.minisig");
    }

    QString error() const { return m_error; }

private:
    QString path(const char *name) const { return m_dir.filePath(QString::fromLatin1(name)); }

    QByteArray read(const char *name) const
    {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    bool run(const QStringList &args)
    {
        QProcess tool;
        tool.start(QStringLiteral("minisign"), args);
        tool.closeWriteChannel();
        if (!tool.waitForFinished(30'000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
            m_error =
                QStringLiteral("minisign %1 failed: %2 %3")
                    .arg(args.join(u' '), tool.errorString(), QString::fromLocal8Bit(tool.readAllStandardError()));
            return false;
        }
        return true;
    }

    QTemporaryDir m_dir;
    QString m_error;
};

// A package bundle as scripts/package lays it out (bin/velmora, version) whose program is the given
// shell script, packed at path. False when it could not be made.
inline bool packBundle(const QString &path, const QByteArray &version, const QByteArray &script)
{
    QTemporaryDir stage;
    QFile program(stage.filePath(QStringLiteral("bin/velmora")));
    QFile versionFile(stage.filePath(QStringLiteral("version")));
    if (!QDir().mkpath(stage.filePath(QStringLiteral("bin"))) || !program.open(QIODevice::WriteOnly)
        || !versionFile.open(QIODevice::WriteOnly))
        return false;
    program.write("#!/bin/sh\n" + script + '\n');
    program.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    program.close();
    versionFile.write(version + '\n');
    versionFile.close();
    QProcess tar;
    tar.start(QStringLiteral("tar"), {QStringLiteral("-C"), stage.path(), QStringLiteral("-czf"), path,
                                      QStringLiteral("bin"), QStringLiteral("version")});
    return tar.waitForFinished(30'000) && tar.exitStatus() == QProcess::NormalExit && tar.exitCode() == 0;
}

} // namespace vl::test
