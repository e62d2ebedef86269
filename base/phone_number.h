#pragma once

#include <QtCore/QString>
#include <QtCore/QStringView>

#include <optional>

namespace vl::base::phone {

// The ASCII digits of a text, in order. Digits of other scripts ("٣", "３") are not dialable here
// and are left out, as are separators and letters.
QString asciiDigits(QStringView text);

// The last ten ASCII digits (all of them when fewer): two numbers that share them reach the same
// person, with or without a country code or trunk prefix.
QString lastTenDigits(QStringView text);
// Both have digits and their last ten digits agree.
bool sameNumber(QStringView a, QStringView b);

// Whether a typed text asks for a number rather than a name: at least two ASCII digits, and
// nothing but digits, blanks, "+", parentheses, dashes, points, "*" and "#".
bool isNumberQuery(QStringView text);

// A typed number in E.164 the way the keypad reads it: "+" with 8 to 15 digits stays itself,
// 10 digits become "+1…", 11 digits starting with 1 become "+…"; anything else is no number.
// Blanks, parentheses, dashes and points between the digits do not count.
std::optional<QString> typedE164(QStringView text);

// How a phone number is shown: a text that looks like one (an optional leading "+", then ASCII
// digits with blanks, parentheses, dashes and points) has its digits grouped "(555) 010-2000" when
// they are 11 starting with 1 (the 1 dropped) or 10 without "+", "555-0100" when 7 without "+";
// anything else is shown as it was given, trimmed.
QString displayForm(QStringView text);

} // namespace vl::base::phone
