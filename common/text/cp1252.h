// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Every string the program keeps, sends or compares is Windows-1252 bytes (std::string);
// QString appears only where text meets the screen. These two functions are that border.
//
// Decoding is total: each of the 256 byte values maps to one UTF-16 unit, the five bytes
// that Windows-1252 leaves undefined (0x81 0x8D 0x8F 0x90 0x9D) to the C1 controls of the
// same value, as Windows itself does, so decode followed by encode gives the bytes back.
#include <QString>
#include <string>
#include <string_view>

namespace companys::text {

QString fromWindows1252(std::string_view bytes);

// Characters that Windows-1252 cannot hold become '?', as the system's best-fit would.
std::string toWindows1252(const QString& text);

// True when every character of text has a Windows-1252 byte.
bool fitsWindows1252(const QString& text);

}  // namespace companys::text
