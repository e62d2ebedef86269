#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <optional>

// What the service tells about the extension's calls, read field by field: a field of the wrong
// type counts as absent, and an entry that cannot be shown (no time, an unknown direction, no way
// to tell it from the others) is left out, so that no answer can put a half-made row on screen.
namespace vl::recents {

enum class Direction { Inbound, Outbound };

// One call of the extension's recents (GET /extensions/{id}/recents).
struct RecentCall
{
    QString id;
    QString callSid;
    QString phoneNumber; // E.164, an extension number, a SIP address, or empty when withheld
    Direction direction = Direction::Inbound;
    bool answered = false;
    QDateTime startedAt; // always valid in a read call
    int durationSecs = 0;
    QString viaNumber;
    QString viaLabel;
    QString peerExtension;
    QString peerName;
    bool internal = false;
    // From the organisation's contacts, added by a number lookup.
    QString contactName;
    QString contactCompanyName;

    bool operator==(const RecentCall &) const = default;
};

// Inbound and not answered.
bool isMissed(const RecentCall &call);
// What merging the pages compares: the id, else the call SID, else "{number}@{start}".
QString identity(const RecentCall &call);

// The answer's "recents", in the service's order.
QList<RecentCall> readRecents(const QJsonValue &answer);

// A call's facts (GET /cdr/{id}).
struct CallDetail
{
    QString id;
    QString callSid;
    QString direction; // "inbound", "outbound" or "internal"
    QString fromE164;
    QString toE164;
    QDateTime startedAt;
    QDateTime answeredAt;
    QDateTime endedAt;
    std::optional<int> talkSecs;
    QString phoneLabel;
    QString phoneE164;
    QString extensionId;
    QString extensionNumber;
    QString extensionDisplayName;
    QString assignedUserId;
    QString assignedUserName;
    bool isVoicemail = false;
    int recordingCount = 0;
};

// Nothing without an object "detail" with an id.
std::optional<CallDetail> readCallDetail(const QJsonValue &answer);

struct CallRecording
{
    QString id;
    QString kind; // "voicemail", or "recording" and the like
    int durationSecs = 0;
    QString transcription;

    bool isVoicemail() const { return kind == QLatin1String("voicemail"); }
};

QList<CallRecording> readRecordings(const QJsonValue &answer);

struct CallSummary
{
    QString summary;
    QString outcome;
    QString nextStep;
};

// Nothing when the service has no summary text (yet).
std::optional<CallSummary> readSummary(const QJsonValue &answer);

struct CallerLookup
{
    bool found = false;
    QString displayName;
    QString contactId;
};

// A failed or malformed lookup is no match.
CallerLookup readCallerLookup(const QJsonValue &answer);

struct ContactMatch
{
    QString displayName;
    QString companyName;
};

// POST /contacts/lookup-numbers: the matches by the number as it was asked.
QHash<QString, ContactMatch> readNumberMatches(const QJsonValue &answer);

// A recording's address to play or download: an http(s) URL and when it stops working.
struct SignedUrl
{
    QUrl url;
    QDateTime expiresAt; // invalid when the service gave none
};

// Nothing unless "url" is an absolute http or https URL with a host.
std::optional<SignedUrl> readSignedUrl(const QJsonValue &answer);

// One entry of the organisation's extension list, as recents resolves colleagues.
struct Colleague
{
    QString extensionNumber;
    QString displayName;
    QString sipTarget; // its SIP dial target, when the service gives one
    QString presence;  // "available", "offline" …
};

QList<Colleague> readDirectory(const QJsonValue &answer);

} // namespace vl::recents
