// SPDX-License-Identifier: GPL-3.0-or-later
// The port field's integer conversion against a reference built on std::from_chars.
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "common/text/strtoint.h"

namespace {

using companys::text::EConvertError;
using companys::text::strToInt;
using companys::text::tryStrToInt;

// Checks two conversions of the same bytes against an independent reference.
// LLVMFuzzerTestOneInput first compares tryStrToInt with reference(), then expects strToInt either
// to return that same value or to throw EConvertError with the exact message when there is none. A
// mismatch aborts, which the fuzzer reports as a crash.
bool allOf(std::string_view s, bool (*pred)(char)) {
    for (char c : s) {
        if (!pred(c)) return false;
    }
    return true;
}

bool isDec(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::optional<std::int32_t> reference(std::string_view s) {
    // For a text of spaces alone find_first_not_of gives npos, and min turns that into the whole
    // length, which remove_prefix may take. Only leading spaces go; a tab or a trailing space
    // fails the digit checks.
    s.remove_prefix(std::min(s.find_first_not_of(' '), s.size()));
    bool hex = true;
    std::string_view digits;
    if (s.starts_with('$') || s.starts_with('x') || s.starts_with('X')) {
        digits = s.substr(1);
    } else if (s.starts_with("0x") || s.starts_with("0X")) {
        digits = s.substr(2);
    } else {
        hex = false;
    }
    if (hex) {
        // allOf holds for an empty text, so a bare "$" or "0x" needs the separate test.
        if (digits.empty() || !allOf(digits, isHex)) return std::nullopt;
        std::uint32_t value = 0;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
        if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
        // Hex covers all 32 bits and wraps: "$FFFFFFFF" gives -1, while decimal 4294967295 is out
        // of range.
        return static_cast<std::int32_t>(value);
    }
    const bool negative = s.starts_with('-');
    digits = negative || s.starts_with('+') ? s.substr(1) : s;
    // Without the digit check "+-5" would reach from_chars as "-5" and pass.
    if (digits.empty() || !allOf(digits, isDec)) return std::nullopt;
    // from_chars takes a '-' but never a '+'.
    const std::string number = (negative ? "-" : "") + std::string(digits);
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc{} || end != number.data() + number.size()) return std::nullopt;
    return value;
}

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<std::int32_t> value = tryStrToInt(text);
    require(value == reference(text));
    try {
        const std::int32_t converted = strToInt(text);
        require(value && converted == *value);
    } catch (const EConvertError& error) {
        require(!value);
        // what() is a C string, so the text shows only up to a NUL it may hold.
        const std::string expected = "'" + std::string(text) + "' is not a valid integer value";
        require(std::string_view(error.what()) == std::string_view(expected.c_str()));
    }
    return 0;
}
