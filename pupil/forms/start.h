// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's windows, made as the program starts.
#include "pupil/platform/application.h"

namespace companys {

// The connection window first, which makes it the main window; the questionnaire window,
// hidden, right after the connection window's first paint, and before any input reaches
// either of them.
void createForms(platform::TApplication& application);

}  // namespace companys
