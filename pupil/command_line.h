// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The pupils' program takes no options: host and port are typed in at every start. Only
// --help and --version are answered, on the terminal and without a window; anything
// else on the command line is ignored.
#include <optional>
#include <string>

namespace companys::shell {

// What to print on standard output and end with status 0, when the command line asks for it.
std::optional<std::string> answerCommandLine(int argc, const char* const* argv);

// The one line said on standard error when there is no screen to open a window on.
std::string noDisplayText();

}  // namespace companys::shell
