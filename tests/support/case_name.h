// Parameterised tests whose cases are named: a case derives from NamedCase, whose `what` names
// it in the test's name (with CaseName) and wherever GoogleTest prints the case.
//
//   struct Case : testing::NamedCase { int input; int output; };
//   class Suite : public testing::NamedCases<Case> {};
//   TEST_P(Suite, Holds) { const Case& c = GetParam(); ... }
//   INSTANTIATE_TEST_SUITE_P(Cases, Suite, ::testing::Values(Case{"Name", 1, 2}),
//                            testing::CaseName());
#pragma once

#include <concepts>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace pradelix::testing {

struct NamedCase {
    const char* what; // a valid test name: letters, digits and underscores
};

// Found through the case's base class; preferred to GoogleTest's byte dump as more constrained.
template <std::derived_from<NamedCase> Case>
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.what;
}

template <std::derived_from<NamedCase> Case>
class NamedCases : public ::testing::TestWithParam<Case> {};

struct CaseName {
    template <typename ParamInfo>
    std::string operator()(const ParamInfo& param) const {
        return std::string(param.param.what);
    }
};

} // namespace pradelix::testing
