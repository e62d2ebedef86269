// The updater's two costs on a 100 MB installer: checking its minisign signature (the median of N
// checks of the file on disk), and the memory a download of it takes above idle (the highest
// resident set seen while the stand-in streams it, less the resident set before).
//
//   build/<dir>/tests/bench/host/update_bench [checks]
#include "release_signing.h"
#include "standin_fixture.h"
#include "update_facility.h"
#include "update_signature.h"
#include "updater.h"

#include <QCoro/QCoroTask>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryFile>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr qint64 kInstallerBytes = 100LL * 1024 * 1024;

qint64 residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int checks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

    // The installer: 100 MB of varied bytes, signed by a key made for the run.
    QTemporaryFile installer;
    if (!installer.open())
        return 1;
    QByteArray block(1 << 20, '\0');
    for (qint64 written = 0; written < kInstallerBytes; written += block.size()) {
        for (int i = 0; i < block.size(); i += 4)
            block[i] = char((written + i) * 2654435761u >> 24);
        installer.write(block);
    }
    installer.flush();
    vl::test::ReleaseSigning signing;
    if (!signing.make())
        return std::fprintf(stderr, "%s\n", qPrintable(signing.error())), 1;
    installer.seek(0);
    const QByteArray signatureText = signing.sign(installer.readAll());
    namespace sig = vl::host::update_signature;
    const auto key = sig::parsePublicKey(signing.publicKeySetting());
    const auto signature = sig::parseSignature(signatureText);
    if (!key.value || !signature.value)
        return 1;

    QList<qint64> micros;
    for (int i = 0; i < checks; ++i) {
        QElapsedTimer t;
        t.start();
        const QString error = sig::verify(installer, *key.value, *signature.value);
        micros.append(t.nsecsElapsed() / 1000);
        if (!error.isEmpty())
            return std::fprintf(stderr, "verify: %s\n", qPrintable(error)), 1;
    }
    std::sort(micros.begin(), micros.end());
    std::printf("verify 100 MB: median %.1f ms, worst %.1f ms (%d checks)\n", micros.at(micros.size() / 2) / 1000.0,
                micros.last() / 1000.0, checks);

    // The download: the stand-in streams 100 MB (its blob control never holds it in memory); the
    // signature is of other bytes, so the run ends in the refusal after the whole file arrived.
    vl::test::StandinProcess standin;
    if (!standin.start())
        return std::fprintf(stderr, "stand-in: %s\n", qPrintable(standin.stderrLog())), 1;
    QJsonObject manifest;
    manifest.insert(QStringLiteral("version"), QStringLiteral("9.0.0"));
    manifest.insert(QStringLiteral("url"), QString(standin.baseUrl().toString()
                                                   + QStringLiteral("/__standin/blob?size=%1").arg(kInstallerBytes)));
    manifest.insert(QStringLiteral("signature"), QString::fromLatin1(signatureText.toBase64()));
    standin.request("PUT", QStringLiteral("/__standin/releases/manifest"),
                    QJsonObject{{"status", 200}, {"body", QString::fromUtf8(QJsonDocument(manifest).toJson())}});
    vl::host::HostUpdater updater({standin.baseUrl().toString() + QStringLiteral("/releases/manifest.json"),
                                   signing.publicKeySetting(), QStringLiteral("1.0.0"), true});
    const vl::core::UpdateCheck found = QCoro::waitFor(updater.check());
    if (!found.update)
        return std::fprintf(stderr, "check: %s\n", qPrintable(found.error)), 1;
    const qint64 before = residentKb();
    qint64 peak = before;
    qint64 received = 0;
    vl::core::UpdateFacility::DownloadEvents events;
    events.progress = [&](qint64 chunk) {
        received += chunk;
        peak = std::max(peak, residentKb());
    };
    QElapsedTimer t;
    t.start();
    const QString outcome = QCoro::waitFor(updater.download(found.update, events));
    std::printf("download 100 MB: %.1f s, %lld bytes, resident +%.1f MB at most (%s)\n", t.elapsed() / 1000.0,
                static_cast<long long>(received), (peak - before) / 1024.0,
                outcome.isEmpty() ? "verified" : qPrintable(outcome));
    return 0;
}
