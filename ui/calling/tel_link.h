#pragma once

#include <QtCore/QString>

namespace vl::calling {

// The number a "tel:" link asks for: the scheme and percent-encoding are removed, parameters
// after the number (";phone-context=…") dropped, and blanks, parentheses and dashes stripped.
// An empty number means nothing is to be dialled; a number with anything but digits, "+", "*",
// "#" and "." is an error ("Invalid SIP URI: " + the number).
struct TelLinkNumber
{
    QString number;
    QString error;
};
TelLinkNumber parseTelLink(const QString &payload);

} // namespace vl::calling
