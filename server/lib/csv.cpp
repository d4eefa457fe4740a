/*
 * Writes and reads comma-separated text byte by byte; UTF-8 needs no decoding, as the characters
 * with a meaning here are single ASCII bytes. field quotes one value where needed, row joins such
 * values, and parse walks a document once, with one flag for being inside quotes and another for a
 * row begun but not yet ended.
 */
#include "server/csv.h"

namespace companys::server::csv {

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

std::string row(const std::vector<std::string>& fields) {
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) out += ',';
        out += field(fields[i]);
    }
    out += '\n';
    return out;
}

std::optional<Rows> parse(std::string_view text) {
    Rows rows;
    std::vector<std::string> current;
    std::string cell;
    bool quoted = false;
    bool rowStarted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c != '"') {
                cell += c;
            } else if (i + 1 < text.size() && text[i + 1] == '"') {
                cell += '"';
                // The pair stands for one quote, so the second is skipped: "a""b" becomes a"b.
                ++i;
            } else {
                quoted = false;
            }
            continue;
        }
        rowStarted = true;
        if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            current.push_back(std::move(cell));
            // A moved-from string has no guaranteed content, so it is emptied before reuse.
            cell.clear();
        } else if (c == '\n') {
            if (!cell.empty() && cell.back() == '\r') cell.pop_back();
            current.push_back(std::move(cell));
            cell.clear();
            rows.push_back(std::move(current));
            current.clear();
            rowStarted = false;
        } else {
            cell += c;
        }
    }
    if (quoted) return std::nullopt;
    // Text ending in a newline leaves rowStarted false and adds no empty row; a,b without one
    // still yields its two cells.
    if (rowStarted) {
        current.push_back(std::move(cell));
        rows.push_back(std::move(current));
    }
    return rows;
}

}  // namespace companys::server::csv
