// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/text/cp1252.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace companys::text {
namespace {

bool isUndefinedByte(unsigned char b) {
    return b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
}

struct IconvCloser {
    void operator()(iconv_t cd) const { iconv_close(cd); }
};
using Converter = std::unique_ptr<std::remove_pointer_t<iconv_t>, IconvCloser>;

Converter open(const char* to, const char* from) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        throw std::runtime_error("iconv cannot convert between Windows-1252 and UTF-16");
    }
    return Converter(cd);
}

// One converter per direction and thread: iconv descriptors carry state and are not
// safe to share, and opening one per call would dominate the cost of short names.
iconv_t decoder() {
    thread_local Converter cd = open("UTF-16LE", "CP1252");
    iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
    return cd.get();
}

iconv_t encoder() {
    thread_local Converter cd = open("CP1252", "UTF-16LE");
    iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
    return cd.get();
}

}  // namespace

QString fromWindows1252(std::string_view bytes) {
    QString out(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
    iconv_t cd = decoder();
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char* dst = reinterpret_cast<char*>(out.data());
    size_t dstLeft = bytes.size() * sizeof(char16_t);
    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &dst, &dstLeft) != static_cast<size_t>(-1)) break;
        if (errno != EILSEQ || !isUndefinedByte(static_cast<unsigned char>(*in))) {
            throw std::runtime_error("Windows-1252 decoding failed");
        }
        const char16_t c1 = static_cast<unsigned char>(*in);
        std::memcpy(dst, &c1, sizeof c1);
        dst += sizeof c1;
        dstLeft -= sizeof c1;
        ++in;
        --inLeft;
    }
    return out;
}

namespace {

// glibc's iconv drops the Unicode tag characters (U+E0000..U+E007F) without a word, so a
// name holding one would come out as another name; they are cut out and become '?' too.
bool isTagPair(char16_t high, char16_t low) {
    return high == 0xDB40 && low >= 0xDC00 && low <= 0xDC7F;
}

std::string encodeRun(QStringView text) {
    std::string out(static_cast<size_t>(text.size()), '\0');
    iconv_t cd = encoder();
    char* in = reinterpret_cast<char*>(const_cast<QChar*>(text.data()));
    size_t inLeft = static_cast<size_t>(text.size()) * sizeof(char16_t);
    char* dst = out.data();
    size_t dstLeft = out.size();
    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &dst, &dstLeft) != static_cast<size_t>(-1)) break;
        if (errno != EILSEQ && errno != EINVAL) {
            throw std::runtime_error("Windows-1252 encoding failed");
        }
        char16_t unit;
        std::memcpy(&unit, in, sizeof unit);
        // A lone surrogate or a character outside the code page: one '?' per UTF-16 unit,
        // except that a whole surrogate pair is one character.
        size_t skip = sizeof unit;
        if (QChar::isHighSurrogate(unit) && inLeft >= 2 * sizeof unit) {
            char16_t next;
            std::memcpy(&next, in + sizeof unit, sizeof next);
            if (QChar::isLowSurrogate(next)) skip += sizeof next;
        }
        *dst++ = (unit >= 0x80 && unit <= 0x9F && isUndefinedByte(static_cast<unsigned char>(unit)))
                     ? static_cast<char>(unit)
                     : '?';
        --dstLeft;
        in += skip;
        inLeft -= skip;
    }
    out.resize(out.size() - dstLeft);
    return out;
}

}  // namespace

std::string toWindows1252(const QString& text) {
    std::string out;
    qsizetype start = 0;
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (!isTagPair(text[i].unicode(), text[i + 1].unicode())) continue;
        out += encodeRun(QStringView(text).sliced(start, i - start));
        out += '?';
        start = i + 2;
        ++i;
    }
    if (start == 0) return encodeRun(text);
    out += encodeRun(QStringView(text).sliced(start));
    return out;
}

bool fitsWindows1252(const QString& text) { return fromWindows1252(toWindows1252(text)) == text; }

}  // namespace companys::text
