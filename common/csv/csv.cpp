// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/csv/csv.h"

namespace companys::server::csv {

// Writes fields and rows with the quoting they need, and reads them back with a byte-by-byte state
// machine. Reader::feed keeps its state between calls, so a piece may end inside a quoted field or
// between a CR and its LF; finish must follow the last piece to settle what is still open.
// Completed rows go to the sink, whose false stops the reading, and parse wraps this for text
// already in memory.
std::string field(std::string_view utf8) {
    const bool quote = utf8.find_first_of(",\"\r\n") != std::string_view::npos ||
                       (!utf8.empty() && (utf8.front() == ' ' || utf8.back() == ' ' ||
                                          utf8.front() == '\t' || utf8.back() == '\t'));
    if (!quote) return std::string(utf8);
    std::string out = "\"";
    for (char c : utf8) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

// No fields at all gives a bare line end, which reads back as one empty field.
std::string row(const std::vector<std::string>& fields) {
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) out += ',';
        out += field(fields[i]);
    }
    out += '\n';
    return out;
}

std::string spreadsheetField(std::string_view utf8) {
    constexpr std::string_view kFormulaStarts = "=+-@\t\r";
    // The apostrophe goes in before quoting, so it ends up inside the quotes: =A,1 becomes
    // "'=A,1".
    if (!utf8.empty() && kFormulaStarts.find(utf8.front()) != std::string_view::npos)
        return field("'" + std::string(utf8));
    return field(utf8);
}

std::string spreadsheetRow(std::vector<std::string> fields) {
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) out += ',';
        out += spreadsheetField(fields[i]);
    }
    out += '\n';
    return out;
}

void Reader::count() {
    // Past the bound the row's bytes are only counted, to find where it ends.
    if (++rowBytes_ > kMaxRowBytes && !row_.tooLong) {
        row_.tooLong = true;
        row_.fields = {};
        cell_ = std::string();
    }
}

void Reader::take(char c) {
    count();
    if (!row_.tooLong) cell_ += c;
}

void Reader::endField() {
    if (!row_.tooLong) row_.fields.push_back(std::move(cell_));
    cell_.clear();
}

bool Reader::endRow(bool ended) {
    endField();
    // Set before the sink runs, so wholeRowsEnd() already includes the row being handed over.
    wholeRowsEnd_ = offset_;
    rowStarted_ = false;
    pendingLineEnds_ = 0;
    rowBytes_ = 0;
    row_.ended = ended;
    const bool more = sink_(row_);
    row_ = Row{};
    return more;
}

bool Reader::feed(std::string_view bytes) {
    for (const char c : bytes) {
        if (crHeld_) {
            crHeld_ = false;
            if (c == '\n') {
                // The continue skips the usual increment. For a CR no LF follows, the row ends
                // before the current byte is counted.
                ++offset_;
                if (!endRow(true)) return false;
                continue;
            }
            loneCrSeen_ = true;
            if (dialect_.loneCrEndsRow) {
                if (!endRow(true)) return false;
            } else {
                take('\r');
            }
        }
        ++offset_;
        if (quoteSeen_) {
            // Inside quotes, a quote either doubles (a literal quote) or closes the field.
            quoteSeen_ = false;
            // The byte after a quote decides: "a""b" gives a"b, while any other byte is handled
            // below as unquoted text.
            if (c == '"') {
                take('"');
                continue;
            }
            quoted_ = false;
        }
        if (quoted_) {
            if (c == '"') {
                quoteSeen_ = true;
                count();
            } else {
                if (c == '\n') ++pendingLineEnds_;
                take(c);
            }
            continue;
        }
        rowStarted_ = true;
        // A quote opens quoting even in mid-field: a"b,c" is the single field ab,c.
        if (c == '"') {
            quoted_ = true;
            count();
        } else if (c == dialect_.separator) {
            count();
            endField();
        } else if (c == '\n') {
            if (!endRow(true)) return false;
        } else if (c == '\r') {
            // A line end or a character, as the next byte tells.
            crHeld_ = true;
        } else {
            take(c);
        }
    }
    return true;
}

bool Reader::finish() {
    if (quoted_ && !quoteSeen_) return false;
    quoted_ = quoteSeen_ = false;
    // A CR at the very end is the line end of a row cut before its LF.
    const bool crEnds = crHeld_ && dialect_.loneCrEndsRow;
    crHeld_ = false;
    // Text ending in a line end has nothing waiting, so no extra empty row appears.
    if (!rowStarted_) return true;
    return endRow(crEnds);
}

std::optional<Rows> parse(std::string_view text, Dialect dialect) {
    Rows rows;
    bool tooLong = false;
    Reader reader(
        [&](Row& row) {
            if (row.tooLong) {
                tooLong = true;
                return false;
            }
            rows.push_back(std::move(row.fields));
            return true;
        },
        dialect);
    // Empty text gives an empty list, not nullopt.
    if (!reader.feed(text) || !reader.finish() || tooLong) return std::nullopt;
    return rows;
}

}  // namespace companys::server::csv
