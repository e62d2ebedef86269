/*
 * Reads and edits SDP text for the audio call path, and maps the four media directions to their
 * attribute text and to who sends and receives. Each SDP function first runs splitLines, which
 * strips CR and trailing blank lines. It then runs sections, which cuts the lines into the session
 * part plus one range per m= line. Readers look at the first audio section and fall back to the
 * session part. checkRemote bounds and shape-checks far-end text. Edits rebuild the text through
 * joinLines, so the output always ends in CRLF.
 */
#include "sdp_text.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QStringList>

#include <array>

namespace vl::media {

QString directionAttribute(Direction d)
{
    switch (d) {
    case Direction::SendRecv: return QStringLiteral("sendrecv");
    case Direction::SendOnly: return QStringLiteral("sendonly");
    case Direction::RecvOnly: return QStringLiteral("recvonly");
    case Direction::Inactive: return QStringLiteral("inactive");
    }
    // Reached only when d holds a value outside the four enumerators, for example an integer cast
    // to Direction.
    return QStringLiteral("sendrecv");
}

bool directionSends(Direction d)
{
    return d == Direction::SendRecv || d == Direction::SendOnly;
}

bool directionReceives(Direction d)
{
    return d == Direction::SendRecv || d == Direction::RecvOnly;
}

Direction answerDirection(Direction offered, bool localSend, bool localRecv)
{
    // We may send only what the offerer is willing to receive, and receive only what it sends.
    const bool send = localSend && directionReceives(offered);
    // Worked case: offered RecvOnly with localSend and localRecv both true gives send true and
    // recv false, so the answer is SendOnly.
    const bool recv = localRecv && directionSends(offered);
    if (send && recv)
        return Direction::SendRecv;
    if (send)
        return Direction::SendOnly;
    if (recv)
        return Direction::RecvOnly;
    return Direction::Inactive;
}

namespace sdp {
namespace {

QStringList splitLines(const QString &sdp)
{
    // Splitting on LF and chopping one CR accepts both CRLF and bare LF endings. Dropping trailing
    // empty lines keeps the final newline from becoming an empty line that joinLines would double.
    // Blank lines in the middle stay.
    QStringList lines = sdp.split(QLatin1Char('\n'));
    for (QString &l : lines) {
        if (l.endsWith(QLatin1Char('\r')))
            l.chop(1);
    }
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QString joinLines(const QStringList &lines)
{
    // Adds a final CRLF after the last line; an empty list yields just "\r\n".
    return lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}

// Index ranges of the sections: [0] is the session part, then one per m= line.
struct Section
{
    qsizetype begin;
    qsizetype end; // one past the last line
    bool audio;
};

QList<Section> sections(const QStringList &lines)
{
    QList<Section> out;
    Section cur{0, 0, false};
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].startsWith(QLatin1String("m="))) {
            cur.end = i;
            out.append(cur);
            // Only "m=audio " with its space marks an audio section, so a type such as "m=audiox"
            // does not count.
            cur = Section{i, 0, lines[i].startsWith(QLatin1String("m=audio "))};
        }
    }
    cur.end = lines.size();
    out.append(cur);
    return out;
}

std::optional<Direction> parseDirection(const QString &line)
{
    // Trimming lets trailing spaces or tabs still match a direction attribute.
    const QString t = line.trimmed();
    if (t == QLatin1String("a=sendrecv"))
        return Direction::SendRecv;
    if (t == QLatin1String("a=sendonly"))
        return Direction::SendOnly;
    if (t == QLatin1String("a=recvonly"))
        return Direction::RecvOnly;
    if (t == QLatin1String("a=inactive"))
        return Direction::Inactive;
    return std::nullopt;
}

std::optional<Direction> directionIn(const QStringList &lines, const Section &s)
{
    for (qsizetype i = s.begin; i < s.end; ++i) {
        // The first direction line in the range wins; later ones are ignored.
        if (auto d = parseDirection(lines[i]))
            return d;
    }
    return std::nullopt;
}

bool hasAttribute(const QStringList &lines, const Section &s, QLatin1String prefix)
{
    for (qsizetype i = s.begin; i < s.end; ++i) {
        if (lines[i].startsWith(prefix))
            return true;
    }
    return false;
}

} // namespace

QString checkRemote(const QString &sdp)
{
    // QString::size counts UTF-16 code units, so the limit is in characters rather than encoded
    // bytes.
    if (sdp.size() > kMaxRemoteBytes)
        return QStringLiteral("The session description is too large.");
    const QStringList lines = splitLines(sdp);
    if (lines.isEmpty() || lines.first() != QLatin1String("v=0"))
        return QStringLiteral("The session description is not SDP.");
    // Each line must be one lower-case letter, '=', then any text without control characters other
    // than tab. A blank line in the middle therefore fails here.
    static const QRegularExpression lineRe(QStringLiteral("^[a-z]=[^\\x00-\\x08\\x0a-\\x1f\\x7f]*$"));
    for (const QString &l : lines) {
        if (!lineRe.match(l).hasMatch())
            return QStringLiteral("The session description has a malformed line.");
    }
    const QList<Section> secs = sections(lines);
    // Only the first audio section is checked; later audio sections are not validated.
    const Section *audio = nullptr;
    for (const Section &s : secs) {
        if (s.audio) {
            audio = &s;
            break;
        }
    }
    if (!audio)
        return QStringLiteral("The session description has no audio section.");
    static const QRegularExpression mRe(
        QStringLiteral("^m=audio [1-9][0-9]{0,4}(/[0-9]+)? [A-Z/]*RTP/[A-Z/]* [0-9]+( [0-9]+)*$"));
    if (!mRe.match(lines[audio->begin]).hasMatch())
        return QStringLiteral("The audio section of the session description is not usable.");
    const Section &session = secs.first();
    // An attribute counts if it appears either in the first audio section or in the session part.
    auto has = [&](QLatin1String prefix) {
        return hasAttribute(lines, *audio, prefix) || hasAttribute(lines, session, prefix);
    };
    if (!has(QLatin1String("a=ice-ufrag:")) || !has(QLatin1String("a=ice-pwd:")))
        return QStringLiteral("The session description has no ICE credentials.");
    if (!has(QLatin1String("a=fingerprint:")))
        return QStringLiteral("The session description has no DTLS fingerprint.");
    return {};
}

Direction direction(const QString &text)
{
    const QStringList lines = splitLines(text);
    const QList<Section> secs = sections(lines);
    for (const Section &s : secs) {
        if (s.audio) {
            if (auto d = directionIn(lines, s))
                return *d;
            // Stops after the first audio section, so a direction in a later audio section is
            // never used.
            break;
        }
    }
    return directionIn(lines, secs.first()).value_or(Direction::SendRecv);
}

QString withDirection(const QString &text, Direction d)
{
    const QStringList lines = splitLines(text);
    const QList<Section> secs = sections(lines);
    const QString attr = QStringLiteral("a=") + directionAttribute(d);
    QStringList out;
    for (const Section &s : secs) {
        // Per audio section, the first direction line is replaced in place and any later ones are
        // dropped. If there is none, the attribute is appended at the section's end.
        bool written = false;
        for (qsizetype i = s.begin; i < s.end; ++i) {
            if (parseDirection(lines[i])) {
                if (s.audio && !written) {
                    out.append(attr);
                    written = true;
                } else if (!s.audio && s.begin != 0) {
                    out.append(lines[i]); // other media keep theirs
                }
                continue;
            }
            out.append(lines[i]);
        }
        if (s.audio && !written)
            out.append(attr);
    }
    return joinLines(out);
}

QString setupRole(const QString &text)
{
    const QStringList lines = splitLines(text);
    const QList<Section> secs = sections(lines);
    auto find = [&](const Section &s) -> QString {
        for (qsizetype i = s.begin; i < s.end; ++i) {
            if (lines[i].startsWith(QLatin1String("a=setup:")))
                return lines[i].mid(8).trimmed();
        }
        return {};
    };
    for (const Section &s : secs) {
        if (s.audio) {
            const QString r = find(s);
            if (!r.isEmpty())
                return r;
            break;
        }
    }
    return find(secs.first());
}

// Rewrites every a=setup line in every section, audio or not. Nothing is added where no such line
// exists, and role is written unchecked.
QString withSetupRole(const QString &text, const QString &role)
{
    QStringList lines = splitLines(text);
    for (QString &l : lines) {
        if (l.startsWith(QLatin1String("a=setup:")))
            l = QStringLiteral("a=setup:") + role;
    }
    return joinLines(lines);
}

QList<RtpFormat> audioFormats(const QString &text)
{
    const QStringList lines = splitLines(text);
    const QList<Section> secs = sections(lines);
    for (const Section &s : secs) {
        if (!s.audio)
            continue;
        // The first rtpmap line of each payload type, read once: a hostile description may list
        // thousands of formats and lines.
        std::array<QStringView, 128> rtpmaps{};
        for (qsizetype j = s.begin; j < s.end; ++j) {
            QStringView line(lines[j]);
            if (!line.startsWith(QLatin1String("a=rtpmap:")))
                continue;
            line = line.mid(9);
            const qsizetype space = line.indexOf(QLatin1Char(' '));
            bool ok = false;
            // A space at index 0, or no space at all, gives -1 and the line is skipped.
            const int pt = space > 0 ? line.left(space).toInt(&ok) : -1;
            // Only the plain number names the type ("a=rtpmap:0111" is not 111).
            if (ok && pt >= 0 && pt <= 127 && line.left(space) == QString::number(pt) && rtpmaps[size_t(pt)].isNull())
                rtpmaps[size_t(pt)] = line.mid(space + 1);
        }
        QList<RtpFormat> out;
        const QStringList m = lines[s.begin].split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // Fields 0 to 2 are "m=audio", port and protocol; the payload types start at index 3.
        // Duplicates are kept in order.
        for (qsizetype i = 3; i < m.size(); ++i) {
            bool ok = false;
            const int pt = m[i].toInt(&ok);
            if (!ok || pt < 0 || pt > 127)
                continue;
            RtpFormat f;
            f.payloadType = pt;
            // The PCMU and PCMA defaults apply only until an rtpmap line for 0 or 8 overrides them
            // below.
            if (pt == 0)
                f = RtpFormat{0, QStringLiteral("PCMU"), 8000, 1};
            else if (pt == 8)
                f = RtpFormat{8, QStringLiteral("PCMA"), 8000, 1};
            if (const QStringView map = rtpmaps[size_t(pt)]; !map.isNull()) {
                // Example: "opus/48000/2" gives OPUS, 48000 and 2, while "PCMU/8000" gives PCMU,
                // 8000 and 1. A missing or non-numeric rate becomes 0.
                const QList<QStringView> enc = map.trimmed().split(QLatin1Char('/'));
                f.encodingName = enc.value(0).toString().toUpper();
                f.clockRate = enc.value(1).toInt();
                f.channels = enc.size() > 2 ? enc.value(2).toInt() : 1;
            }
            out.append(f);
        }
        return out;
    }
    return {};
}

int candidateCount(const QString &text)
{
    int n = 0;
    // Counts candidates in every section, including the session part.
    for (const QString &l : splitLines(text)) {
        if (l.startsWith(QLatin1String("a=candidate:")))
            ++n;
    }
    return n;
}

} // namespace sdp
} // namespace vl::media
