#pragma once

#include "banner_stack.h"
#include "route.h"

#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QUrlQuery>

#include <optional>

namespace vl::core {
struct QueryError;
}

namespace vl::shell {

// The suspended-organisation banner ("account"). Its actions: "contact-support", "pay-now",
// "see-invoice".
std::optional<Banner> accountBanner(bool suspended, const QString &reason, const QSet<QString> &permissions);

// The shared load-error panel. Nothing shows (visible false) when the module is disabled.
struct LoadErrorTexts
{
    bool visible = true;
    QString title;
    QString message;
};
struct LoadErrorInput
{
    int status = 0;         // 0: no answer (network failure)
    QString code;           // the service's machine code
    QString message;        // the error's own message
    bool forbidden = false; // the error says so beyond its status
    bool offline = false;   // the window is offline
    QString screenTitle;    // what the screen supplies, if anything
    QString screenMessage;
};
LoadErrorTexts loadErrorTexts(const LoadErrorInput &in);

// The text request the window was started with: "peer" (or "sms") and optionally "phoneId".
struct TextRequest
{
    QString peer;
    QString phoneId;
};
// Nothing when there is no usable peer. A peer is a phone number or short code (digits with an
// optional leading "+", 3 to 20 digits; spaces, dashes, dots and brackets are dropped) and a
// phone id is at most 64 letters, digits, "_" or "-"; anything else is ignored.
std::optional<TextRequest> readTextRequest(const QUrlQuery &query);
// In the CRM shell: conv "sms:{phoneId lower case}:{peer}" for "messages.view" with a phone id,
// compose sms to the peer for "messages.view" and "messages.send" without one, else nothing.
std::optional<Route> crmTextRoute(const TextRequest &request, const QSet<QString> &permissions);

} // namespace vl::shell
