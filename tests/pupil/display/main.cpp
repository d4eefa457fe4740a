// SPDX-License-Identifier: GPL-3.0-or-later
// The display tests start their own X servers, and only when a test needs one, so that
// listing the tests stays quick; they are stopped when the tests are done.
#include <gtest/gtest.h>

#include "xorg_server.h"

namespace {

class StopServers : public testing::Environment {
public:
    void TearDown() override { companys::test::XorgServer::StopShared(); }
};

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new StopServers);
    return RUN_ALL_TESTS();
}
