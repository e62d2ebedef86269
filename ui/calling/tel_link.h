#pragma once

#include <QtCore/QString>

namespace vl::calling {

// The number a "tel:" link asks for, exactly as it will be dialled: the scheme and
// percent-encoding are removed, parameters after the number (";phone-context=…") dropped, and the
// visual separators (blanks, parentheses, dashes and points) taken out. What is left must be ASCII
// digits with an optional leading "+"; anything else (letters, other scripts' digits, "*", "#")
// is an error ("Invalid SIP URI: " + what was left) and nothing is dialled. An empty number means
// nothing is to be dialled.
//
// The emergency check reads this number, so "tel:9.1.1", "tel:9-1-1" and "tel:%39%31%31" are all
// "911" and ask for confirmation before anything goes out.
struct TelLinkNumber
{
    QString number;
    QString error;
};
TelLinkNumber parseTelLink(const QString &payload);

} // namespace vl::calling
