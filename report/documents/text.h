// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Text the documents share: numbers as the teacher reads them, question titles in UTF-8,
// XML escaping. Internal to companys_document.
#include <optional>
#include <string>
#include <string_view>

namespace companys::analysis::text {

// What an undefined score shows: an em dash, never NaN.
inline constexpr std::string_view kUndefined = "\xE2\x80\x94";

std::string fromCp1252(std::string_view bytes);
// The question's text in UTF-8, and "q. text".
std::string question(int q);
std::string questionTitle(int q);

// Dot decimals with two places; kUndefined for nullopt.
std::string fixed(double value, int decimals = 2);
std::string score(const std::optional<double>& value, int decimals = 2);
std::string percent(const std::optional<double>& share);

// For element text and attribute values alike: & < > " '.
std::string xml(std::string_view utf8);

}  // namespace companys::analysis::text
