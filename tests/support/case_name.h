// Names a parameterised test after its case: the `what` member of the parameter.
//
//   INSTANTIATE_TEST_SUITE_P(Cases, Suite, ::testing::ValuesIn(cases), testing::CaseName());
#pragma once

#include <string>

namespace pradelix::testing {

struct CaseName {
    template <typename ParamInfo>
    std::string operator()(const ParamInfo& param) const {
        return std::string(param.param.what);
    }
};

} // namespace pradelix::testing
