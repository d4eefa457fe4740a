// SPDX-License-Identifier: GPL-3.0-or-later
// The descriptors a program starts with: whichever of 0 to 2 a launcher closed is opened
// on /dev/null, so that the next file a library opens never becomes standard error.
#include "common/process/descriptors.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <string>

namespace {

std::string target(int fd) {
    char link[PATH_MAX] = {};
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(path.c_str(), link, sizeof link - 1);
    return n > 0 ? std::string(link, static_cast<std::size_t>(n)) : std::string();
}

struct ClosedCase {
    const char* name;
    bool closed[3];
};

const ClosedCase kClosed[] = {
    {"StandardError", {false, false, true}},
    {"StandardOutputAndError", {false, true, true}},
    {"All", {true, true, true}},
    {"OnlyInput", {true, false, false}},
};

class Descriptors : public testing::TestWithParam<ClosedCase> {};

// In a child: what is closed gets /dev/null, what was open is left as it was, and the
// next file opened gets a number above 2.
TEST_P(Descriptors, ClosedOnesOpenOnDevNull) {
    const ClosedCase& c = GetParam();
    const std::string before[3] = {target(0), target(1), target(2)};
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (int fd = 0; fd < 3; ++fd)
            if (c.closed[fd]) ::close(fd);
        companys::platform::openStandardDescriptors();
        int status = 0;
        for (int fd = 0; fd < 3; ++fd) {
            const std::string now = target(fd);
            if (c.closed[fd] ? now != "/dev/null" : now != before[fd]) status |= 1 << fd;
        }
        const int next = ::open("/dev/null", O_RDONLY);
        if (next <= 2) status |= 8;
        ::_exit(status);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "bits: 1..4 a descriptor wrong, 8 the next file below 3";
}

INSTANTIATE_TEST_SUITE_P(Table, Descriptors, testing::ValuesIn(kClosed),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DescriptorLimit, RaisedToTheHardLimit) {
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const long now = companys::platform::raiseDescriptorLimit();
    EXPECT_EQ(now, limit.rlim_max == RLIM_INFINITY ? -1 : static_cast<long>(limit.rlim_max));
    EXPECT_EQ(companys::platform::descriptorLimit(), now);
}

}  // namespace
