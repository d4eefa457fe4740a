// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Headless Chromium as every test runs it: no GPU, no network chatter, a fresh profile.
// Its sandbox needs user namespaces or the setuid chromium-sandbox; where it cannot start
// (as root, in a chroot, on kernels that forbid user namespaces) Chromium runs without it,
// which is safe for pages the tests wrote themselves.
#include <QStringList>
#include <filesystem>
#include <string>

namespace companys::test {

// The options, the profile folder last; the program is "chromium".
QStringList chromiumArguments(const std::filesystem::path& profile);
// The same as the start of a shell command, bounded to two minutes.
std::string chromiumCommand(const std::filesystem::path& profile);

}  // namespace companys::test
