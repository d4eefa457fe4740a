// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/text/strtoint.h"

namespace companys::text {
namespace {

// Reads text as a 32-bit integer, decimal or hexadecimal, allowing leading spaces but nothing
// after the digits. tryStrToInt() picks the base from the prefix and returns no value on bad
// input; strToInt() wraps it and throws EConvertError instead.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::int32_t> tryStrToInt(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;

    bool hex = false;
    if (i < s.size() && s[i] == '$') {
        hex = true;
        ++i;
    } else if (i < s.size() && (s[i] == 'x' || s[i] == 'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }

    if (hex) {
        if (i == s.size()) return std::nullopt;
        std::uint32_t value = 0;
        for (; i < s.size(); ++i) {
            const int d = hexDigit(s[i]);
            // Above 0x0FFFFFFF the shift would lose a bit. Leading zeros cost nothing, and
            // $FFFFFFFF passes, coming out as -1.
            if (d < 0 || value > 0x0FFFFFFFu) return std::nullopt;
            value = value << 4 | static_cast<std::uint32_t>(d);
        }
        return static_cast<std::int32_t>(value);
    }

    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    if (i == s.size()) return std::nullopt;
    // The negative side reaches one further: -2147483648 is accepted, 2147483648 is not. Checking
    // after each digit also keeps the 64-bit value from overflowing on long input.
    const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
    std::int64_t value = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        value = value * 10 + (s[i] - '0');
        if (value > limit) return std::nullopt;
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

EConvertError::EConvertError(std::string_view text)
    : std::runtime_error("'" + std::string(text) + "' is not a valid integer value") {}

std::int32_t strToInt(std::string_view text) {
    if (auto value = tryStrToInt(text)) return *value;
    throw EConvertError(text);
}

}  // namespace companys::text
