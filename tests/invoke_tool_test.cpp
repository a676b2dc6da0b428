// The headless runner's interface: one line of compact JSON and the exit code of the outcome.
#include <gtest/gtest.h>

#include "support/harness.hpp"

using orvix_test::run_invoke;

// Code 1 means the command was refused, and standard output still holds the refusal as one JSON
// string. Code 2 means the line could not be run at all: a setting with no value or an unknown
// name, arguments that are not JSON, or no command. Those cases leave the output unchecked and
// look for the usage text on the error stream instead.
TEST(InvokeTool, PrintsTheAnswerAndExitsByOutcome) {
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string out;  // empty: not checked
    };
    const Case cases[] = {
        {{"nope"}, 1, "\"Command nope not found\"\n"},
        {{"server_get_me", "{}"}, 1,
         "\"invalid args `authToken` for command `server_get_me`: command server_get_me missing required key "
         "authToken\"\n"},
        {{"--setting", "SERVICE_BASE_URL=http://127.0.0.1:1", "server_get_me", R"({"authToken":5})"}, 1,
         "\"invalid args `authToken` for command `server_get_me`: invalid type: integer `5`, expected a string\"\n"},
        {{"--setting", "NO_SUCH_SETTING=1", "check_ffmpeg_status"}, 2, ""},
        {{"--setting"}, 2, ""},
        {{"check_ffmpeg_status", "{not json"}, 2, ""},
        {{}, 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        auto result = run_invoke(c.args);
        EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
        if (!c.out.empty()) {
            EXPECT_EQ(result.out, c.out);
        }
        if (c.exit_code == 2) {
            EXPECT_NE(result.err.find("usage:"), std::string::npos);
        }
    }
}

TEST(InvokeTool, ResolvedAnswerExitsZero) {
    auto result = run_invoke({"check_ffmpeg_status"});
    EXPECT_EQ(result.exit_code, 0);
    // Either answer passes, since it depends on whether the machine running the test has ffmpeg.
    // Both count as a resolved command, so the exit code stays 0.
    EXPECT_TRUE(result.out == "\"ready\"\n" || result.out == "\"missing\"\n") << result.out;
}
