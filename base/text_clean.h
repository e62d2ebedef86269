#pragma once

#include <QtCore/QString>

namespace vl::base::text {

// Text that came from the network, made safe to show or to put in a header: control and format
// characters (line breaks, bidirectional overrides, zero-width marks) are dropped.
QString withoutControls(QString text);

// The same, trimmed: a name or label as shown on one line.
QString plainLine(QString text);

// A text from the network as a log line shows it: at most maxLength characters (then "…"), with
// control characters written as \n, \r, \t or \u{XX} so one answer stays one line.
QString forLog(const QString &text, qsizetype maxLength = 200);
QString forLog(const QByteArray &bytes, qsizetype maxLength = 200);

// A text as searches compare it: lower case, accents and other combining marks removed
// ("José Núñez" → "jose nunez").
QString searchForm(const QString &text);

} // namespace vl::base::text
