// Rewrites a store file in a loop with a large value, announcing the first save on stdout.
// The store-file test kills it mid-write.
#include "store_file.h"

#include <QtCore/QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    auto &store = vl::core::StoreFile::open(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
    const QString filler(256 * 1024, QLatin1Char('x'));
    for (int generation = 1;; ++generation) {
        store.set(QStringLiteral("filler"), filler);
        store.set(QStringLiteral("generation"), generation);
        if (generation == 1) {
            std::puts("saved");
            std::fflush(stdout);
        }
    }
}
