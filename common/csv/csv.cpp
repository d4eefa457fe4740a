// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/csv/csv.h"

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

std::string spreadsheetRow(std::vector<std::string> fields) {
    constexpr std::string_view kFormulaStarts = "=+-@\t\r";
    for (std::string& f : fields) {
        if (!f.empty() && kFormulaStarts.find(f.front()) != std::string_view::npos)
            f.insert(f.begin(), '\'');
    }
    return row(fields);
}

bool Reader::feed(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        ++offset_;
        if (quoteSeen_) {
            // Inside quotes, a quote either doubles (a literal quote) or closes the field.
            quoteSeen_ = false;
            if (c == '"') {
                cell_ += '"';
                continue;
            }
            quoted_ = false;
        }
        if (quoted_) {
            if (c == '"') {
                quoteSeen_ = true;
            } else {
                if (c == '\n') ++pendingLineEnds_;
                cell_ += c;
            }
            continue;
        }
        rowStarted_ = true;
        if (c == '"') {
            quoted_ = true;
        } else if (c == ',') {
            current_.push_back(std::move(cell_));
            cell_.clear();
        } else if (c == '\n') {
            if (!cell_.empty() && cell_.back() == '\r') cell_.pop_back();
            current_.push_back(std::move(cell_));
            cell_.clear();
            rowStarted_ = false;
            pendingLineEnds_ = 0;
            wholeRowsEnd_ = offset_;
            const bool more = sink_(current_);
            current_.clear();
            if (!more) return false;
        } else {
            cell_ += c;
        }
    }
    return true;
}

bool Reader::finish() {
    if (quoted_ && !quoteSeen_) return false;
    quoted_ = quoteSeen_ = false;
    if (!rowStarted_) return true;
    current_.push_back(std::move(cell_));
    cell_.clear();
    rowStarted_ = false;
    wholeRowsEnd_ = offset_;
    const bool more = sink_(current_);
    current_.clear();
    return more;
}

std::optional<Rows> parse(std::string_view text) {
    Rows rows;
    Reader reader([&](std::vector<std::string>& row) {
        rows.push_back(std::move(row));
        return true;
    });
    if (!reader.feed(text) || !reader.finish()) return std::nullopt;
    return rows;
}

}  // namespace companys::server::csv
