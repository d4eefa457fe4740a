// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A class-list reply as large as a big school sends: 10,000 names, about 150 KB, with the
// accented letters of Catalan names as Windows-1252 bytes. Names may repeat, as in a school.
#include <cstddef>
#include <string>

namespace companys::bench {

inline constexpr int kClassListNames = 10000;

inline std::string ClassListReply(int count = kClassListNames) {
    static const char* const first[] = {"Anna", "Jordi",     "N\xFAria", "Pere",     "Merc\xE8",
                                        "Joan", "\xC0ngels", "Laia",     "Mart\xED", "Roc"};
    static const char* const last[] = {"Puig",      "Ferrer", "Ma\xF1\xE9", "Vila",  "Soler",
                                       "Cort\xE8s", "Roig",   "Ll\xF2pis",  "Serra", "Bosch"};
    std::string reply = "L#";
    for (int i = 0; i < count; ++i) {
        reply += first[i % 10];
        reply += ' ';
        reply += last[i / 10 % 10];
        reply += ' ';
        reply += std::to_string(i % 1000);
        reply += '#';
    }
    return reply;
}

}  // namespace companys::bench
