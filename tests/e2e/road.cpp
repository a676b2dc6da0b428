/*
 * Gathers a row for each finished test and, at the end of the program, lays the rows out as a
 * table with a line of totals. Rows stay in the order in which the tests end. The table has to
 * wait for the last of them, because the longest title sets the width of the step column.
 */
#include "road.hpp"

#include <fmt/core.h>

#include <cctype>
#include <cstdio>
#include <fstream>

#include "support/window_session.hpp"

namespace orvix_e2e {

std::string step_title(const std::string& test_name) {
    std::string title;
    // A space goes before each capital but the first character, so "ASignIn" gives "a sign in" and
    // "HTTPGet" gives "h t t p get".
    for (size_t i = 0; i < test_name.size(); ++i) {
        const auto c = static_cast<unsigned char>(test_name[i]);
        if (std::isupper(c) && i > 0) title += ' ';
        title += char(std::tolower(c));
    }
    return title;
}

void RoadReport::OnTestEnd(const ::testing::TestInfo& test) {
    const auto* result = test.result();
    const char* verdict = result->Skipped() ? "skipped" : result->Passed() ? "passed" : "FAILED";
    rows_.push_back({step_title(test.name()), verdict, double(result->elapsed_time()) / 1000});
}

void RoadReport::OnTestProgramEnd(const ::testing::UnitTest& unit) {
    // Starts at 4, the length of the heading "step".
    size_t width = 4;
    for (const auto& row : rows_) width = std::max(width, row.step.size());
    int passed = 0, failed = 0, skipped = 0;
    std::string text = fmt::format("| {:<{}} | result  | time    |\n|{:-<{}}|---------|---------|\n", "step", width, "",
                                   width + 2);
    for (const auto& row : rows_) {
        text += fmt::format("| {:<{}} | {:<7} | {:5.1f} s |\n", row.step, width, row.result, row.seconds);
        (row.result == "passed" ? passed : row.result == "skipped" ? skipped : failed) += 1;
    }
    text += fmt::format("e2e: {} steps passed, {} failed", passed, failed);
    if (skipped) text += fmt::format(", {} skipped", skipped);
    text += fmt::format(" in {:.0f} s\n", double(unit.elapsed_time()) / 1000);
    std::fputs(("\n" + text).c_str(), stdout);
    std::fflush(stdout);
    // Kept beside the screenshots, so the account outlives a passing run's hidden output.
    std::ofstream(orvix_test::artifact_dir() / "summary.txt") << text;
}

}  // namespace orvix_e2e
