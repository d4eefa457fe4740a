// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <gtest/gtest.h>

#include <string>

namespace companys::test {

// Names each row of a parameterised table after its `name` field.
struct CaseName {
    template <class T>
    std::string operator()(const testing::TestParamInfo<T>& row) const {
        return row.param.name;
    }
};

}  // namespace companys::test
