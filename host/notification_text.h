#pragma once

#include <QtCore/QString>

namespace vl::host {

// What a desktop notification shows, made from text that came from the network (a caller's name,
// a message): on one line each, control and format characters dropped, cut to a length a
// notification can show, and with "&", "<" and ">" escaped when the notification service reads
// markup, so a name cannot format, link or hide what the notice says.
struct NotificationText
{
    QString title;
    QString body;

    static constexpr qsizetype kMaxTitle = 100;
    static constexpr qsizetype kMaxBody = 300;
    static NotificationText make(const QString &title, const QString &body, bool markup);
};

} // namespace vl::host
