// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Comma-separated values as RFC 4180 has them: a field is quoted when it holds a comma,
// a quote, a line break or leading/trailing blanks, quotes doubled inside. Rows end in LF.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace companys::server::csv {

std::string field(std::string_view utf8);

// The fields joined by commas, with the row's line end.
std::string row(const std::vector<std::string>& fields);

// A row meant for a spreadsheet program: a cell that starts with "=", "+", "-", "@", a tab
// or a carriage return would be taken as a formula there, so it gets a leading apostrophe,
// which the program shows as text and hides. Only for files people open, never for the
// answers file, which keeps what arrived.
std::string spreadsheetRow(std::vector<std::string> fields);

using Rows = std::vector<std::vector<std::string>>;

// All rows of a document; nullopt when a quoted field never ends. A final row without
// its line end is still a row.
std::optional<Rows> parse(std::string_view text);

// Rows of a document fed in pieces of any size, each handed over as soon as its line end
// arrives, so a large file is read without holding it. CRLF ends a row like LF.
class Reader {
public:
    // Called once per whole row; returning false stops the reading (feed returns false).
    using RowSink = std::function<bool(std::vector<std::string>& row)>;
    explicit Reader(RowSink sink) : sink_(std::move(sink)) {}

    bool feed(std::string_view bytes);
    // The last row when the document does not end with a line end; false when a quoted
    // field never ends or the sink stopped.
    bool finish();

    // Bytes of the document consumed by the rows handed over so far.
    std::uint64_t wholeRowsEnd() const { return wholeRowsEnd_; }
    // Whether bytes after the last whole row are waiting for their line end.
    bool pending() const { return rowStarted_; }
    // Whether the waiting bytes hold a line end inside a quoted field (a row that spans
    // lines and never ended, not just a cut last line).
    bool pendingSpansLines() const { return pendingLineEnds_ > 0; }

private:
    RowSink sink_;
    std::vector<std::string> current_;
    std::string cell_;
    std::uint64_t offset_ = 0;
    std::uint64_t wholeRowsEnd_ = 0;
    int pendingLineEnds_ = 0;
    bool quoted_ = false;
    bool quoteSeen_ = false;  // a quote that may be the first of a doubled pair
    bool rowStarted_ = false;
};

}  // namespace companys::server::csv
