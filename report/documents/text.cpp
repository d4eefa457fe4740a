// SPDX-License-Identifier: GPL-3.0-or-later
#include "report/documents/text.h"

#include <cstdio>
#include <ctime>

#include "common/facts/questions.h"
#include "common/text/cp1252.h"

namespace companys::analysis::text {
namespace {

constexpr std::string_view kMinus = "\xE2\x88\x92";  // U+2212

// "-0.00" reads as a sign with nothing to sign.
std::string unsignedZero(std::string s) {
    // "-0.00" becomes "0.00", while "-0.05" keeps its sign because the 5 is neither zero, point
    // nor minus.
    if (s.find_first_not_of("-0.") == std::string::npos && s[0] == '-') s.erase(0, 1);
    return s;
}

// Takes digits alone: a sign would count towards the length, and "-1234" would come out as
// "-1.234".
std::string grouped(std::string digits) {
    if (digits.size() < 5) return digits;  // 1000..9999 stay whole
    // Dots go in from the right, so the positions still to come do not shift: "1234567" gets one
    // at 4, then at 1, giving "1.234.567". The index is signed so that it can fall below zero and
    // end the loop.
    for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), 1, '.');
    return digits;
}

struct LocalTime {
    std::tm tm{};
    bool ok = false;
};

LocalTime localTime(std::string_view iso) {
    LocalTime out;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    // Only "2026-12-18T17:18:00" is read; the fraction and zone mark after it are not looked at,
    // and the time is taken as UTC.
    const std::string text(iso.substr(0, 19));
    if (text.size() != 19 ||
        std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &y, &mo, &d, &h, &mi, &s) != 6)
        return out;
    std::tm utc{};
    // std::tm counts years from 1900 and months from 0.
    utc.tm_year = y - 1900;
    utc.tm_mon = mo - 1;
    utc.tm_mday = d;
    utc.tm_hour = h;
    utc.tm_min = mi;
    utc.tm_sec = s;
    // timegm reads the fields as UTC, where mktime would take them as local time; localtime_r then
    // converts to the local zone, writing into our own struct rather than a shared one.
    const std::time_t t = timegm(&utc);
    out.ok = t != static_cast<std::time_t>(-1) && localtime_r(&t, &out.tm) != nullptr;
    return out;
}

}  // namespace

std::string question(int q) {
    return companys::text::fromWindows1252(questions::questionText(q)).toStdString();
}
std::string questionTitle(int q) { return std::to_string(q) + ". " + question(q); }

std::string fixed(double value, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return unsignedZero(buf);
}

std::string score(const std::optional<double>& value, int decimals) {
    return value ? fixed(*value, decimals) : std::string(kUndefined);
}

// Rounds first, then regroups the text: -12345.678 gives "-12345.68", the sign is set aside,
// "12345" becomes "12.345" and ",68" follows, with U+2212 put back in front. With 0 decimals there
// is no point and the whole text is the integer part.
std::string decimal(double value, int decimals) {
    std::string s = fixed(value, decimals);
    const bool negative = s[0] == '-';
    if (negative) s.erase(0, 1);
    const std::size_t point = s.find('.');
    std::string whole = grouped(s.substr(0, point));
    if (point != std::string::npos) whole += ',' + s.substr(point + 1);
    return negative ? std::string(kMinus) + whole : whole;
}

std::string decimal(const std::optional<double>& value, int decimals) {
    return value ? decimal(*value, decimals) : std::string(kUndefined);
}

std::string integer(long long value) {
    const std::string digits = grouped(std::to_string(value < 0 ? -value : value));
    return value < 0 ? std::string(kMinus) + digits : digits;
}

std::string percent(const std::optional<double>& share) {
    // The share is a fraction, so 0.256 shows as 25,6 %; the no-break space keeps the sign on the
    // number's line.
    return share ? decimal(*share * 100, 1) + "\xC2\xA0%" : std::string(kUndefined);
}

bool localTime(std::string_view isoUtc, std::tm* local) {
    const LocalTime t = localTime(isoUtc);
    // On failure the caller's struct is left as it was.
    if (t.ok) *local = t.tm;
    return t.ok;
}

std::string catalanDate(std::string_view isoUtc) {
    static constexpr const char* kMonths[] = {"gener",    "febrer",  "mar\xC3\xA7", "abril",
                                              "maig",     "juny",    "juliol",      "agost",
                                              "setembre", "octubre", "novembre",    "desembre"};
    const LocalTime t = localTime(isoUtc);
    if (!t.ok) return "";
    const std::string month = kMonths[t.tm.tm_mon];
    // "d'abril", "d'agost", "d'octubre": the article before a vowel.
    const bool vowel = month[0] == 'a' || month[0] == 'o';
    return std::to_string(t.tm.tm_mday) + (vowel ? " d'" : " de ") + month + " de " +
           std::to_string(t.tm.tm_year + 1900);
}

std::string catalanTime(std::string_view isoUtc) {
    const LocalTime t = localTime(isoUtc);
    if (!t.ok) return "";
    char hm[16];
    // The hour is not padded but the minutes are: five past nine is "9.05".
    std::snprintf(hm, sizeof hm, "%d.%02d", t.tm.tm_hour, t.tm.tm_min);
    return hm;
}

std::string catalanDateTime(std::string_view isoUtc) {
    const std::string time = catalanTime(isoUtc);
    // An empty time means the input could not be read; without this test the result would be a
    // lone ", ".
    return time.empty() ? time : catalanDate(isoUtc) + ", " + time;
}

std::string scaleLower(Scale scale) {
    // The scale's value is the index, so the table must keep the order of the enumeration. The
    // name is copied, which leaves the table's own text unchanged when the first letter is
    // lowered.
    std::string name = scales()[static_cast<std::size_t>(scale)].catalan;
    name[0] = static_cast<char>(name[0] - 'A' + 'a');  // every scale's name starts in ASCII
    return name;
}

std::string reasonText(const Reason& r, bool respondent) {
    std::string s;
    switch (r.kind) {
        case Reason::Kind::Rejected:
            // Both flags set names both methods; otherwise coieDodge alone decides which one is
            // named.
            s = std::string("rebutjat/da segons ") +
                (r.coieDodge && r.newcombBukowski ? "tots dos m\xC3\xA8todes"
                 : r.coieDodge                    ? "Coie i Dodge"
                                                  : "Newcomb i Bukowski") +
                " (" + integer(r.rejections) + " rebuigs, " + integer(r.choices) + " eleccions)";
            break;
        case Reason::Kind::Isolated:
            // clang-format off
            s = "a\xC3\xAFllat/da: ning\xC3\xBA no l'ha triat i no t\xC3\xA9 cap amistat m\xC3\xBAtua";
            // clang-format on
            break;
        case Reason::Kind::Victimised:
            s = scaleLower(r.scale) + ": z = " + decimal(r.z) + ", " + integer(r.nominators) +
                " companys l'han anomenat";
            break;
        case Reason::Kind::Aggressive:
            s = "conducta agressiva (" + scaleLower(r.scale) + "): z = " + decimal(r.z) + ", " +
                integer(r.nominators) + " companys l'han anomenat";
            break;
    }
    // Added after the switch, so the note on a pupil who did not answer follows whatever the kind
    // of reason.
    return respondent ? s : s + " (no ha respost)";
}

// Each input character is handled once, so the "&" of an entity just written is not escaped again.
// Text that was escaped before the call is: "&lt;" would become "&amp;lt;".
std::string xml(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (char c : utf8) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                // The numeric form is understood by XML and by every HTML version, whereas HTML 4
                // does not define "&apos;".
                out += "&#39;";
                break;
            default:
                // XML 1.0 has no place for the other control characters.
                if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r')
                    out += c;
        }
    }
    return out;
}

}  // namespace companys::analysis::text
