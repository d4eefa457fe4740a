// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Text put into HTML or XML: the characters markup gives a meaning, as entities, so a pupil's
// name is always shown and never read as markup, inside an element or a double-quoted value.
#include <string>
#include <string_view>

namespace companys::text {

inline std::string escapedMarkup(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (const char ch : s) {
        switch (ch) {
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
            default:
                out += ch;
        }
    }
    return out;
}

}  // namespace companys::text
