#pragma once

#include <QtCore/QObject>
#include <QtCore/QStringList>

namespace vl::host {

// Links from outside: browser sign-in hand-offs ("velmora://auth/handoff?…") and phone links
// ("tel:…", "velmora://tel/…", "velmora:tel:…"). Start-up links are kept for the UI to ask for;
// links from later launches are delivered as they arrive.
class DeepLinks : public QObject
{
    Q_OBJECT

public:
    // The desktop URL schemes this program handles.
    static const QStringList &schemes();

    struct Link
    {
        enum class Kind { Handoff, Phone, Unrecognised };
        Kind kind;
        QString number; // the phone number, for Phone
    };
    // The exact grammar: hand-off prefixes and phone forms, compared case-sensitively on the
    // trimmed text; "%2B"/"%2b" in a number become "+", nothing else is decoded.
    static Link classify(const QString &text);

    // The arguments that are URLs of a configured scheme, in order (the program name skipped).
    static QStringList linksIn(const QStringList &arguments);

    // What a link handler puts before the link on the command line it registers ("velmora
    // --link %u"): everything after it came from outside.
    static constexpr char kLinkMarker[] = "--link";
    // A process's command line, split: how many of argv Qt may parse (its own options such as
    // -platformpluginpath included), and the arguments this program reads (the program name
    // first). When argv[1] is the link marker Qt sees the program name alone, so a link cannot
    // smuggle an option of Qt's in; the marker itself is not among the arguments.
    struct CommandLine
    {
        int qtArgc = 0;
        QStringList arguments;
    };
    static CommandLine splitCommandLine(int argc, const char *const *argv);

    explicit DeepLinks(const QStringList &startupArguments, QObject *parent = nullptr);

    // The links the process was started with ("deep-link current").
    QStringList current() const { return m_startup; }

    // A later launch's command line: delivers its links, then asks for a reopen.
    void handleSecondLaunch(const QStringList &arguments);

    // One delivery: a JSON array of URL strings, handled in order.
    void deliver(const QByteArray &payload);

Q_SIGNALS:
    void authHandoff(const QString &link);
    void telLinkClicked(const QString &number);
    void bringToFrontRequested();
    void reopenRequested();

private:
    QStringList m_startup;
};

// A link as it may appear in the log: the query (which can hold one-time codes) is cut off and
// control characters are shown escaped so a link cannot forge log lines.
QString loggableLink(const QString &link);

} // namespace vl::host
