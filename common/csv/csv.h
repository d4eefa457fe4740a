// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Comma-separated values as RFC 4180 has them: a field is quoted when it holds the
// separator, a quote, a line break or leading/trailing blanks, quotes doubled inside. Rows
// written end in LF; rows read end in LF or CRLF (or, when asked, a lone CR).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace companys::server::csv {

// A row read may take this many bytes, quotes and separators included, its line end not (so
// a field too): far above any row of an answers file or a class list, and what bounds the
// memory a file of nothing but separators can take (a field kept per separator).
inline constexpr std::size_t kMaxRowBytes = 64 * 1024;

std::string field(std::string_view utf8);

// The fields joined by commas, with the row's line end.
std::string row(const std::vector<std::string>& fields);

// A cell meant for a spreadsheet program: one that starts with "=", "+", "-", "@", a tab
// or a carriage return would be taken as a formula there, so it gets a leading apostrophe,
// which the program shows as text and hides. Only for files people open, never for the
// answers file, which keeps what arrived.
std::string spreadsheetField(std::string_view utf8);
std::string spreadsheetRow(std::vector<std::string> fields);

using Rows = std::vector<std::vector<std::string>>;

// How a document separates fields and rows.
struct Dialect {
    char separator = ',';
    // A CR that no LF follows ends a row too (old spreadsheet exports); otherwise it is a
    // character of its field.
    bool loneCrEndsRow = false;
};

// All rows of a document; nullopt when a quoted field never ends or a row is longer than
// kMaxRowBytes. A final row without its line end is still a row.
std::optional<Rows> parse(std::string_view text, Dialect dialect = {});

// A row as the reader hands it over.
struct Row {
    std::vector<std::string> fields;  // empty when tooLong
    bool tooLong = false;             // longer than kMaxRowBytes: its fields were not kept
    bool ended = true;                // false for a last row without its line end
};

// Rows of a document fed in pieces of any size, each handed over as soon as its line end
// arrives, so a large file is read without holding it, and never more than one row of
// kMaxRowBytes at a time: a longer row is handed over as tooLong, without its fields.
class Reader {
public:
    // Called once per row; returning false stops the reading (feed returns false).
    using RowSink = std::function<bool(Row& row)>;
    explicit Reader(RowSink sink, Dialect dialect = {})
        : sink_(std::move(sink)), dialect_(dialect) {}

    bool feed(std::string_view bytes);
    // The last row when the document does not end with a line end (ended false); false
    // when a quoted field never ends or the sink stopped.
    bool finish();

    // Bytes of the document consumed by the rows handed over so far.
    std::uint64_t wholeRowsEnd() const { return wholeRowsEnd_; }
    // Whether bytes after the last whole row are waiting for their line end.
    bool pending() const { return rowStarted_ || crHeld_; }
    // Whether the waiting bytes hold a line end inside a quoted field (a row that spans
    // lines and never ended, not just a cut last line).
    bool pendingSpansLines() const { return pendingLineEnds_ > 0; }
    // Whether the waiting bytes are already longer than a row may be.
    bool pendingTooLong() const { return row_.tooLong; }
    // Whether the document so far held a CR outside quotes that no LF followed.
    bool loneCrSeen() const { return loneCrSeen_; }

private:
    void count();
    void take(char c);
    void endField();
    bool endRow(bool ended);

    RowSink sink_;
    Dialect dialect_;
    Row row_;
    std::string cell_;
    std::uint64_t offset_ = 0;
    std::uint64_t wholeRowsEnd_ = 0;
    std::size_t rowBytes_ = 0;
    int pendingLineEnds_ = 0;
    bool quoted_ = false;
    bool quoteSeen_ = false;  // a quote that may be the first of a doubled pair
    bool rowStarted_ = false;
    bool crHeld_ = false;  // a CR outside quotes, line end or character by what follows
    bool loneCrSeen_ = false;
};

}  // namespace companys::server::csv
