#include "road.hpp"

#include <cctype>
#include <cstdio>

namespace orvix_e2e {

std::string step_title(const std::string& test_name) {
    std::string title;
    for (size_t i = 0; i < test_name.size(); ++i) {
        const auto c = static_cast<unsigned char>(test_name[i]);
        const bool starts_word = std::isupper(c) && i > 0;
        if (starts_word) title += ' ';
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
    size_t width = 4;
    for (const auto& row : rows_) width = std::max(width, row.step.size());
    int passed = 0, failed = 0, skipped = 0;
    std::printf("\n| %-*s | result  | time    |\n|%s|---------|---------|\n", int(width), "step",
                std::string(width + 2, '-').c_str());
    for (const auto& row : rows_) {
        std::printf("| %-*s | %-7s | %5.1f s |\n", int(width), row.step.c_str(), row.result.c_str(), row.seconds);
        (row.result == "passed" ? passed : row.result == "skipped" ? skipped : failed) += 1;
    }
    std::printf("e2e: %d steps passed, %d failed", passed, failed);
    if (skipped) std::printf(", %d skipped", skipped);
    std::printf(" in %.0f s\n", double(unit.elapsed_time()) / 1000);
    std::fflush(stdout);
}

}  // namespace orvix_e2e
