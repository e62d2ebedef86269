#include "deep_links.h"

#include "host_logging.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QUrl>

namespace vl::host {

namespace {
const QString kHandoffSlashes = QStringLiteral("velmora://auth/handoff?");
const QString kHandoffOpaque = QStringLiteral("velmora:auth/handoff?");
const QString kTel = QStringLiteral("tel:");
const QString kVelmoraSlashes = QStringLiteral("velmora://");
const QString kVelmoraOpaque = QStringLiteral("velmora:");
} // namespace

const QStringList &DeepLinks::schemes()
{
    static const QStringList s{QStringLiteral("velmora"), QStringLiteral("tel")};
    return s;
}

DeepLinks::Link DeepLinks::classify(const QString &text)
{
    const QString t = text.trimmed();
    // Handoff is checked first, and its query is left for the receiver of authHandoff.
    if (t.startsWith(kHandoffSlashes) || t.startsWith(kHandoffOpaque))
        return {Link::Kind::Handoff, {}};

    std::optional<QString> number;
    // The prefix match is case-sensitive: "tel:%2B15550102000" gives "+15550102000".
    if (t.startsWith(kTel)) {
        number = t.mid(kTel.size());
    } else {
        QString rest;
        if (t.startsWith(kVelmoraSlashes))
            rest = t.mid(kVelmoraSlashes.size());
        else if (t.startsWith(kVelmoraOpaque))
            rest = t.mid(kVelmoraOpaque.size());
        else
            return {Link::Kind::Unrecognised, {}};
        // "tel/" and "tel:" are both four characters, so mid(4) skips either one.
        if (rest.startsWith(QLatin1String("tel/")) || rest.startsWith(QLatin1String("tel:")))
            number = rest.mid(4);
    }
    if (!number)
        return {Link::Kind::Unrecognised, {}};
    // Only the escaped "+" is decoded; other percent escapes stay as they are.
    number->replace(QLatin1String("%2B"), QLatin1String("+"));
    number->replace(QLatin1String("%2b"), QLatin1String("+"));
    return {Link::Kind::Phone, *number};
}

DeepLinks::CommandLine DeepLinks::splitCommandLine(int argc, const char *const *argv)
{
    CommandLine line;
    // When argv[1] equals kLinkMarker, qtArgc is 1 and the marker is left out of arguments.
    // Otherwise every argument is kept and qtArgc is argc.
    const bool linkLaunch = argc > 1 && qstrcmp(argv[1], kLinkMarker) == 0;
    line.qtArgc = linkLaunch ? 1 : argc;
    for (int i = 0; i < argc; ++i) {
        if (linkLaunch && i == 1)
            continue;
        line.arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    return line;
}

QStringList DeepLinks::linksIn(const QStringList &arguments)
{
    QStringList links;
    // Index 0, the program name, is skipped.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QUrl url(arguments.at(i).trimmed());
        // The untrimmed argument is kept; only the scheme test uses the trimmed text.
        if (url.isValid() && schemes().contains(url.scheme()))
            links.append(arguments.at(i));
    }
    return links;
}

DeepLinks::DeepLinks(const QStringList &startupArguments, QObject *parent)
    : QObject(parent)
    , m_startup(linksIn(startupArguments))
{
}

void DeepLinks::handleSecondLaunch(const QStringList &arguments)
{
    const QStringList links = linksIn(arguments);
    if (!links.isEmpty())
        deliver(QJsonDocument(QJsonArray::fromStringList(links)).toJson(QJsonDocument::Compact));
    // Emitted even when no link was found.
    Q_EMIT reopenRequested();
}

void DeepLinks::deliver(const QByteArray &payload)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(payload, &error);
    QString problem;
    if (error.error != QJsonParseError::NoError)
        problem = error.errorString();
    else if (!doc.isArray())
        problem = QStringLiteral("not an array");
    else if (!std::all_of(doc.array().begin(), doc.array().end(), [](const QJsonValue &v) { return v.isString(); }))
        problem = QStringLiteral("not every entry is a string");
    if (!problem.isEmpty()) {
        qCWarning(lcHost).noquote() << "deep-link: malformed payload:" << problem;
        return;
    }

    for (const QJsonValue &value : doc.array()) {
        const QString link = value.toString();
        const Link parsed = classify(link);
        switch (parsed.kind) {
        case Link::Kind::Handoff:
            // The payload is the link exactly as received, surrounding spaces included.
            Q_EMIT authHandoff(link);
            Q_EMIT bringToFrontRequested();
            break;
        case Link::Kind::Phone:
            // Logged through loggableLink(), so any query is cut off.
            qCInfo(lcHost).noquote() << "deep-link dial:" << loggableLink(parsed.number);
            Q_EMIT telLinkClicked(parsed.number);
            Q_EMIT bringToFrontRequested();
            break;
        case Link::Kind::Unrecognised:
            qCWarning(lcHost).noquote() << "deep-link: unrecognised url:" << loggableLink(link);
            break;
        }
    }
}

QString loggableLink(const QString &link)
{
    QString out;
    const qsizetype query = link.indexOf(QLatin1Char('?'));
    const QString head = query >= 0 ? link.left(query) : link;
    out.reserve(head.size() + 8);
    for (const QChar c : head) {
        // C0 and C1 control characters are escaped, so a newline becomes "\x0a" and the log entry
        // stays on one line.
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() <= 0x9f))
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    // The query is replaced by "?…", so its parameters never reach the log.
    if (query >= 0)
        out += QStringLiteral("?…");
    return out;
}

} // namespace vl::host
