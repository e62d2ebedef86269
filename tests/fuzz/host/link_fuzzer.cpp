// Links from outside: the grammar, a delivery payload and the command-line filter.
#include "deep_links.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QLoggingCategory>

#include <cstdint>

// Each step's frame is used at once as a link to classify, a link to log, a launch argument, a
// delivery payload and newline-split second-launch arguments.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Static because the fuzzer calls this function many times in one process and only one
    // QCoreApplication may exist; argc must outlive it.
    static int argc = 1;
    static char name[] = "link_fuzzer";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    // Logging is switched off once for the whole run, so link handling on malformed input does not
    // flood the fuzzer's output.
    static const bool quiet = [] {
        QLoggingCategory::setFilterRules(QStringLiteral("*=false"));
        return true;
    }();
    (void)quiet;

    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const QString text = QString::fromUtf8(bytes);
    vl::host::DeepLinks::classify(text);
    vl::host::loggableLink(text);
    // The input goes in as the argument after the program name, so it reaches the command-line
    // filter.
    vl::host::DeepLinks links({QStringLiteral("velmora"), text});
    links.deliver(bytes);
    links.handleSecondLaunch(text.split(QLatin1Char('\n')));
    return 0;
}
