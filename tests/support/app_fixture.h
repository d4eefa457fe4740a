// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A fresh application object with both windows for every test, as the program starts
// them, with the modal boxes recorded instead of shown.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "pupil/forms/unit1.h"
#include "pupil/forms/unit2.h"
#include "pupil/platform/application.h"

namespace companys::test {

class AppFixture : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The boxes shown so far, in order.
    std::vector<platform::MessageBoxInfo> boxes;
    std::unique_ptr<platform::TApplication> app;
};

}  // namespace companys::test

namespace companys::platform {
// For gtest's failure messages.
void PrintTo(const MessageBoxInfo& box, std::ostream* out);
}  // namespace companys::platform
