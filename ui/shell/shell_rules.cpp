/*
 * Pure rules that turn shell state into what the user sees or where the shell goes: the suspension
 * banner, the texts of the load-error panel, and reading and routing the text request from the
 * start query. No state is shared; each result depends only on its arguments, so the functions can
 * be called in any order.
 */
#include "shell_rules.h"

#include <QtCore/QRegularExpression>

namespace vl::shell {

std::optional<Banner> accountBanner(bool suspended, const QString &reason, const QSet<QString> &permissions)
{
    // An organisation that is not suspended gets no banner, whatever the reason or permissions.
    if (!suspended)
        return std::nullopt;
    Banner b;
    b.id = QStringLiteral("account");
    b.tone = QStringLiteral("danger");
    // Any reason other than "dunning", an empty one included, gets the general suspension banner.
    if (reason != QLatin1String("dunning")) {
        b.title = QStringLiteral("This account is suspended");
        b.message = QStringLiteral("Contact support to restore service");
        b.actionText = QStringLiteral("Contact support");
        b.action = QStringLiteral("contact-support");
        return b;
    }
    b.title = QStringLiteral("Calls are paused");
    // "billing.manage" is checked first, so a user with both billing permissions gets "Pay now". A
    // user with neither gets a banner with no action.
    if (permissions.contains(QStringLiteral("billing.manage"))) {
        b.message = QStringLiteral("Unpaid invoice · incoming calls and 911 still work");
        b.actionText = QStringLiteral("Pay now");
        b.action = QStringLiteral("pay-now");
    } else if (permissions.contains(QStringLiteral("billing.view"))) {
        b.message = QStringLiteral("Unpaid invoice · incoming calls and 911 still work");
        b.actionText = QStringLiteral("See the invoice");
        b.action = QStringLiteral("see-invoice");
    } else {
        b.message = QStringLiteral("Ask an owner to update payment · 911 still works");
    }
    return b;
}

LoadErrorTexts loadErrorTexts(const LoadErrorInput &in)
{
    LoadErrorTexts out;
    // The panel is hidden only for a 404 with code "module_disabled". A 404 with any other code
    // falls through to the texts below.
    if (in.status == 404 && in.code == QLatin1String("module_disabled")) {
        out.visible = false;
        return out;
    }
    // When offline the screen's title is never used. Only whether the screen supplied any text
    // decides between the two offline titles.
    if (in.offline)
        out.title = in.screenTitle.isEmpty() && in.screenMessage.isEmpty()
                      ? QStringLiteral("Not saved on this phone yet")
                      : QStringLiteral("You're offline");
    else if (!in.screenTitle.isEmpty())
        out.title = in.screenTitle;
    else
        out.title = QStringLiteral("Couldn't load this");
    // The first match wins: the screen's message, offline, 403 or forbidden, 404, 5xx, no answer,
    // the error's own message, then a generic text. For example, a 401 whose message is "Expired"
    // shows "Expired".
    if (!in.screenMessage.isEmpty())
        out.message = in.screenMessage;
    else if (in.offline)
        out.message = QStringLiteral("You're offline. This will load when you're back online.");
    else if (in.status == 403 || in.forbidden)
        out.message = QStringLiteral("You don't have access to this.");
    else if (in.status == 404)
        out.message = QStringLiteral("This isn't here anymore.");
    else if (in.status >= 500)
        out.message = QStringLiteral("Something went wrong on our side. Try again in a moment.");
    else if (in.status == 0)
        out.message = QStringLiteral("Couldn't reach Velmora. Check your connection.");
    else if (!in.message.isEmpty())
        out.message = in.message;
    else
        out.message = QStringLiteral("Something went wrong.");
    return out;
}

std::optional<TextRequest> readTextRequest(const QUrlQuery &query)
{
    QString peer = query.queryItemValue(QStringLiteral("peer"), QUrl::FullyDecoded);
    // "sms" is read only when "peer" is missing or empty.
    if (peer.isEmpty())
        peer = query.queryItemValue(QStringLiteral("sms"), QUrl::FullyDecoded);
    static const QRegularExpression separators(QStringLiteral("[\\s().\\-]"));
    // Separators go before the check. For example, "(555) 123-4567" becomes "5551234567", ten
    // digits, which passes.
    peer.remove(separators);
    static const QRegularExpression number(QStringLiteral("^\\+?[0-9]{3,20}$"));
    if (!number.match(peer).hasMatch())
        return std::nullopt;
    QString phoneId = query.queryItemValue(QStringLiteral("phoneId"), QUrl::FullyDecoded).trimmed();
    static const QRegularExpression id(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    // A malformed phone id is dropped rather than rejecting the whole request, which then routes
    // as if no id were given.
    if (!id.match(phoneId).hasMatch())
        phoneId.clear();
    return TextRequest{peer, phoneId};
}

std::optional<Route> crmTextRoute(const TextRequest &request, const QSet<QString> &permissions)
{
    if (!permissions.contains(QStringLiteral("messages.view")))
        return std::nullopt;
    if (!request.phoneId.isEmpty())
        return Route::of(QStringLiteral("conv"),
                         {{QStringLiteral("conversationId"), QString(QStringLiteral("sms:") + request.phoneId.toLower()
                                                                     + QLatin1Char(':') + request.peer)}});
    // Without a phone id, composing also needs "messages.send"; a user with only "messages.view"
    // gets no route.
    if (permissions.contains(QStringLiteral("messages.send")))
        return Route::of(QStringLiteral("compose"),
                         {{QStringLiteral("channel"), QStringLiteral("sms")}, {QStringLiteral("to"), request.peer}});
    return std::nullopt;
}

} // namespace vl::shell
