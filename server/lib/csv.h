#pragma once
// Comma-separated values as RFC 4180 has them: a field is quoted when it holds a comma,
// a quote, a line break or leading/trailing blanks, quotes doubled inside. Rows end in LF.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace companys::server::csv {

std::string field(std::string_view utf8);

// The fields joined by commas, with the row's line end.
std::string row(const std::vector<std::string>& fields);

using Rows = std::vector<std::vector<std::string>>;

// All rows of a document; nullopt when a quoted field never ends. A final row without
// its line end is still a row.
std::optional<Rows> parse(std::string_view text);

}  // namespace companys::server::csv
