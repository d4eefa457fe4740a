// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Text the documents share: numbers as the teacher reads them (Catalan: decimal comma) and
// as programs read them (pupils.csv, coordinates: decimal point), dates in Catalan, question
// titles in UTF-8, XML escaping. Internal to companys_document.
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "report/analysis/analysis.h"

namespace companys::analysis::text {

// What an undefined score shows: an em dash, never NaN.
inline constexpr std::string_view kUndefined = "\xE2\x80\x94";

// The question's text in UTF-8, and "q. text".
std::string question(int q);
std::string questionTitle(int q);

// For programs: dot decimals, "-" for negatives; kUndefined for nullopt.
std::string fixed(double value, int decimals = 2);
std::string score(const std::optional<double>& value, int decimals = 2);

// For the teacher: decimal comma, the minus sign U+2212, thousands grouped with a dot from
// 10.000 on, as Catalan writes them; kUndefined for nullopt.
std::string decimal(double value, int decimals = 2);
std::string decimal(const std::optional<double>& value, int decimals = 2);
std::string integer(long long value);
std::string percent(const std::optional<double>& share);

// An ISO 8601 UTC time ("2026-12-18T17:18:00.000Z") in this computer's local time, as
// Catalan writes it: "18 de desembre de 2026, 18.18"; "" when it is not such a time.
std::string catalanDateTime(std::string_view isoUtc);
// The same time broken down in this computer's local time; false when it is not such a time.
bool localTime(std::string_view isoUtc, std::tm* local);
// Only the date: "18 de desembre de 2026"; only the time: "18.18".
std::string catalanDate(std::string_view isoUtc);
std::string catalanTime(std::string_view isoUtc);

// A reason to look at a pupil first, as the teacher reads it; "(no ha respost)" after it
// for a pupil who did not answer, so that nobody reads an absence as isolation.
std::string reasonText(const Reason& reason, bool respondent);
// A scale's Catalan name starting in lower case ("agressió física").
std::string scaleLower(Scale scale);

// For element text and attribute values alike: & < > " '.
std::string xml(std::string_view utf8);

}  // namespace companys::analysis::text
