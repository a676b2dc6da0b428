#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvix_e2e {

// The suite's own account of its road: one row per step (a test) with its result and time, and a
// summary line, printed when the program ends.
class RoadReport : public ::testing::EmptyTestEventListener {
public:
    void OnTestEnd(const ::testing::TestInfo& test) override;
    void OnTestProgramEnd(const ::testing::UnitTest& unit) override;

private:
    struct Row {
        std::string step;
        std::string result;
        double seconds;
    };
    std::vector<Row> rows_;
};

// "SignsInThroughTheMailedLink" -> "signs in through the mailed link".
std::string step_title(const std::string& test_name);

}  // namespace orvix_e2e
