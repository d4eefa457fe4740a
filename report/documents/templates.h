// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The report's CSS and prose, kept as files in templates/ and compiled into the library.
// Internal to companys_document.
#include <string_view>

namespace companys::analysis::templates {

// The file's text by its path below templates/ ("style.css", "next/rejected.html");
// throws std::out_of_range when there is none.
std::string_view resource(std::string_view name);

}  // namespace companys::analysis::templates
