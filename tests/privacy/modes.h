// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Walks a folder: what is in it, and which entries are not the owner's only (files 0600,
// folders 0700).
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace companys::test {

// Every entry under root, as paths relative to it, sorted; none when root is not there.
inline std::vector<std::string> walk(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    std::vector<std::string> out;
    if (!fs::exists(root)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        out.push_back(fs::relative(e.path(), root).string());
    std::sort(out.begin(), out.end());
    return out;
}

// One line per entry whose mode is not exactly 0600 (file) or 0700 (folder), the root
// included; "" when every one is. *seen counts the entries looked at.
inline std::string notPrivate(const std::filesystem::path& root, int* seen = nullptr) {
    namespace fs = std::filesystem;
    std::string out;
    int count = 0;
    auto look = [&](const fs::path& p) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) return;
        ++count;
        const unsigned mode = st.st_mode & 07777;
        const unsigned wanted = S_ISDIR(st.st_mode) ? 0700 : 0600;
        if (mode != wanted) {
            char text[16];
            std::snprintf(text, sizeof text, "%04o", mode);
            out += p.string() + " " + text + "\n";
        }
    };
    look(root);
    for (const auto& entry : fs::recursive_directory_iterator(root)) look(entry.path());
    if (seen) *seen = count;
    return out;
}

// The umask for one test: the one a lab's desktop session commonly has.
class UmaskFor {
public:
    explicit UmaskFor(mode_t mask) : previous_(::umask(mask)) {}
    ~UmaskFor() { ::umask(previous_); }
    UmaskFor(const UmaskFor&) = delete;
    UmaskFor& operator=(const UmaskFor&) = delete;

private:
    mode_t previous_;
};

}  // namespace companys::test
