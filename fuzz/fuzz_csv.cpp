// SPDX-License-Identifier: GPL-3.0-or-later
// The CSV reader on arbitrary documents: fed whole, byte by byte and in pieces the input
// chooses, it hands over the same rows; every row ends where a line end is; a row is held
// back only whole (never a byte more than the bound of a row); and every row it keeps
// reads back the same once written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/csv/csv.h"

namespace {

namespace csv = companys::server::csv;

void require(bool condition) {
    if (!condition) std::abort();
}

struct Seen {
    std::vector<csv::Row> rows;
    std::vector<std::uint64_t> ends;  // wholeRowsEnd after each row
    bool fed = true;
    bool finished = true;
    bool pending = false;
    std::uint64_t wholeRowsEnd = 0;
    bool operator==(const Seen& o) const {
        if (rows.size() != o.rows.size()) return false;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].fields != o.rows[i].fields || rows[i].tooLong != o.rows[i].tooLong ||
                rows[i].ended != o.rows[i].ended)
                return false;
        }
        return ends == o.ends && fed == o.fed && finished == o.finished && pending == o.pending &&
               wholeRowsEnd == o.wholeRowsEnd;
    }
};

Seen read(const std::vector<std::string_view>& pieces, csv::Dialect dialect) {
    Seen seen;
    csv::Reader* self = nullptr;
    csv::Reader reader(
        [&](csv::Row& row) {
            seen.rows.push_back(row);
            seen.ends.push_back(self->wholeRowsEnd());
            return true;
        },
        dialect);
    self = &reader;
    for (const std::string_view piece : pieces) seen.fed = seen.fed && reader.feed(piece);
    seen.pending = reader.pending();
    seen.wholeRowsEnd = reader.wholeRowsEnd();
    seen.finished = reader.finish();
    return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size < 2) return 0;
    // The first byte picks the dialect and where the pieces end.
    const std::uint8_t choice = bytes[0];
    const csv::Dialect dialect{(choice & 1) ? ';' : ',', (choice & 2) != 0};
    const std::string_view data(reinterpret_cast<const char*>(bytes) + 1, size - 1);

    const Seen whole = read({data}, dialect);
    require(whole.fed);

    std::vector<std::string_view> single;
    for (std::size_t i = 0; i < data.size(); ++i) single.push_back(data.substr(i, 1));
    require(read(single, dialect) == whole);

    std::vector<std::string_view> pieces;
    std::uint32_t state = choice * 2654435761u + static_cast<std::uint32_t>(size);
    for (std::size_t at = 0; at < data.size();) {
        state = state * 1103515245u + 12345u;
        const std::size_t length = 1 + (state >> 16) % 97;
        pieces.push_back(data.substr(at, length));
        at += length;
    }
    require(read(pieces, dialect) == whole);

    // Rows end at line ends, in order, and only the last may lack its line end.
    std::uint64_t last = 0;
    for (std::size_t i = 0; i < whole.rows.size(); ++i) {
        const std::uint64_t end = whole.ends[i];
        require(end >= last && end <= data.size());
        if (whole.rows[i].ended) {
            require(end > last);
            const char lineEnd = data[static_cast<std::size_t>(end - 1)];
            require(lineEnd == '\n' || (dialect.loneCrEndsRow && lineEnd == '\r'));
        } else {
            require(i + 1 == whole.rows.size() && end == data.size());
        }
        const csv::Row& row = whole.rows[i];
        if (row.tooLong) {
            require(row.fields.empty() && end - last > csv::kMaxRowBytes);
        } else {
            require(!row.fields.empty());
            std::size_t bytesKept = row.fields.size() - 1;
            for (const std::string& f : row.fields) bytesKept += f.size();
            require(bytesKept <= end - last);
            // What was read is written and read back the same, whatever the dialect.
            require(csv::parse(csv::row(row.fields)) == csv::Rows{row.fields});
        }
        last = end;
    }
    // Held back after the whole rows: the rest of the document, nothing else.
    require(whole.pending ? whole.wholeRowsEnd < data.size() : whole.wholeRowsEnd == data.size());
    return 0;
}
