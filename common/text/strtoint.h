// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The run time's text-to-integer conversion, as the port field is read with it:
// optional leading blanks, then either an optional sign and decimal digits, or hexadecimal
// digits behind "$", "x", "X", "0x" or "0X"; nothing may follow. Decimal values must fit a
// signed 32-bit integer; hexadecimal ones may use all 32 bits and are taken as two's
// complement ("$FFFFFFFF" is -1), as the run time does.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace companys::text {

std::optional<std::int32_t> tryStrToInt(std::string_view text);

// The run time's conversion error, "'%s' is not a valid integer value"; the text is
// Windows-1252 bytes like every string of the program.
class EConvertError : public std::runtime_error {
public:
    explicit EConvertError(std::string_view text);
};

// Throws EConvertError when the text does not convert.
std::int32_t strToInt(std::string_view text);

}  // namespace companys::text
