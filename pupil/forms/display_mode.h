// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Switching the screen to the size the questionnaire window is laid out for, and back.
#include <cstdint>

namespace companys {

// The primary screen's size recorded when the questionnaire window became active.
extern std::int32_t SavedScreenWidth;
extern std::int32_t SavedScreenHeight;

// Requests only a width and a height of the display; reports nothing when refused.
void SetDisplayMode(std::int32_t width, std::int32_t height);

}  // namespace companys
