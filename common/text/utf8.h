// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// UTF-8's byte-order mark: spreadsheet programs on the teachers' machines read a CSV file as
// UTF-8 only with it, and files saved by them (or by Notepad) start with it.
#include <string_view>

namespace companys::text {

inline constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

}  // namespace companys::text
