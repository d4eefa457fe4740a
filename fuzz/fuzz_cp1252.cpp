// SPDX-License-Identifier: GPL-3.0-or-later
// Windows-1252 border: byte strings survive decode then encode unchanged, and both
// directions agree with the code page's table written out here independently.
#include <QChar>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "common/text/cp1252.h"

namespace {

using companys::text::fitsWindows1252;
using companys::text::fromWindows1252;
using companys::text::toWindows1252;

// 0x80..0x9F; the five holes are the C1 control of the same value.
constexpr char16_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Takes an unsigned byte because a plain char may be negative and would miss the range test. 0x80
// reads entry 0 and gives U+20AC; 0x41 and 0xE9 are their own code points.
char16_t referenceDecode(unsigned char byte) {
    return byte >= 0x80 && byte <= 0x9F ? kHighControls[byte - 0x80] : char16_t{byte};
}

// The inverse of the decoding above. Units U+0080 to U+009F do not pass straight through: U+0081
// is in the table and gives 0x81, but U+0085 is not, since byte 0x85 means U+2026, so it gives
// "?".
char referenceEncode(char16_t unit) {
    if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) return static_cast<char>(unit);
    for (int i = 0; i < 32; ++i) {
        if (kHighControls[i] == unit) return static_cast<char>(0x80 + i);
    }
    return '?';
}

std::string referenceEncode(const QString& text) {
    std::string out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        // A surrogate pair is one character and gives one "?". A surrogate without its partner
        // falls through to the single-unit form, which also gives one "?".
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out += '?';
            ++i;
            continue;
        }
        out += referenceEncode(unit);
    }
    return out;
}

// A plain abort, unlike assert, still stops the run when NDEBUG is defined.
void require(bool condition) {
    if (!condition) std::abort();
}

void checkBytes(std::string_view bytes) {
    const QString decoded = fromWindows1252(bytes);
    require(decoded.size() == static_cast<qsizetype>(bytes.size()));
    for (size_t i = 0; i < bytes.size(); ++i) {
        require(decoded[static_cast<qsizetype>(i)].unicode() ==
                referenceDecode(static_cast<unsigned char>(bytes[i])));
    }
    require(toWindows1252(decoded) == bytes);
    require(fitsWindows1252(decoded));
}

void checkText(const std::uint8_t* data, size_t size) {
    // The input is taken as raw UTF-16 units, so lone surrogates and controls turn up too. An odd
    // last byte is dropped: 5 bytes give 2 units, and 4 bytes are copied.
    QString text(static_cast<qsizetype>(size / 2), Qt::Uninitialized);
    std::memcpy(text.data(), data, size / 2 * 2);
    const std::string encoded = toWindows1252(text);
    require(encoded == referenceEncode(text));
    // A text fits exactly when it comes back unchanged. A "?" of its own does; U+0085 comes back
    // as "?" and so must not fit.
    require(fitsWindows1252(text) == (fromWindows1252(encoded) == text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    checkBytes(std::string_view(reinterpret_cast<const char*>(data), size));
    checkText(data, size);
    return 0;
}
