// The command table and its argument readers, through the real dispatcher.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

#include "commands/registry.hpp"
#include "support/harness.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"

using orvix_test::Harness;

namespace {

struct Case {
    const char* what;
    const char* name;
    // Raw text and not a json value, so that a case can hold arguments that do not parse.
    const char* args;
    const char* rejection;  // nullptr: the call gets past its readers
};

TEST(Dispatch, NamesAndArgumentReaders) {
    // Names match exactly, blanks and letter case included. Keys are read in the order of the
    // command's table and the first failure is reported, which is why an empty record loses to a
    // missing authToken before it. Arguments that are no object, or no JSON, act like an object
    // without members. A required key tells missing from null, while for an optional one both mean
    // absent; a value of the wrong type is rejected in either case.
    const Case cases[] = {
        {"letter case", "Check_ffmpeg_status", "{}", "Command Check_ffmpeg_status not found"},
        {"leading blank", " load_history", "{}", "Command  load_history not found"},
        {"trailing blank", "load_history ", "{}", "Command load_history  not found"},
        {"empty name", "", "{}", "Command  not found"},
        {"prefix only", "server_", "{}", "Command server_ not found"},
        {"key in lower case", "server_get_me", R"({"authtoken":"t"})",
         "invalid args `authToken` for command `server_get_me`: command server_get_me missing required key authToken"},
        {"required string as null", "server_get_me", R"({"authToken":null})",
         "invalid args `authToken` for command `server_get_me`: invalid type: null, expected a string"},
        {"required string as number", "download_video", R"({"url":5,"outputPath":"/x"})",
         "invalid args `url` for command `download_video`: invalid type: integer `5`, expected a string"},
        {"required string as float", "open_folder", R"({"path":0.5})",
         "invalid args `path` for command `open_folder`: invalid type: floating point `0.5`, expected a string"},
        {"required string as boolean", "server_login", R"({"email":true})",
         "invalid args `email` for command `server_login`: invalid type: boolean `true`, expected a string"},
        {"required string as array", "server_verify", R"({"token":[]})",
         "invalid args `token` for command `server_verify`: invalid type: sequence, expected a string"},
        {"required string as object", "server_verify", R"({"token":{}})",
         "invalid args `token` for command `server_verify`: invalid type: map, expected a string"},
        {"two keys missing names the first in table order", "extract_frames", R"({"outputDir":"/o"})",
         "invalid args `clipA` for command `extract_frames`: command extract_frames missing required key clipA"},
        {"arguments not an object", "server_poll", R"(["t","g"])",
         "invalid args `authToken` for command `server_poll`: command server_poll missing required key authToken"},
        {"arguments not JSON", "server_poll", "not json",
         "invalid args `authToken` for command `server_poll`: command server_poll missing required key authToken"},
        {"optional string of another type", "save_credentials", R"({"authToken":1})",
         "invalid args `authToken` for command `save_credentials`: invalid type: integer `1`, expected a string"},
        {"second optional string checked too", "save_credentials", R"({"authToken":"a","falKey":false})",
         "invalid args `falKey` for command `save_credentials`: invalid type: boolean `false`, expected a string"},
        {"JSON value missing", "save_history", "{}",
         "invalid args `entries` for command `save_history`: command save_history missing required key entries"},
        {"record missing", "submit_upscale", "{}",
         "invalid args `request` for command `submit_upscale`: command submit_upscale missing required key request"},
        {"record of a wrong kind", "poll_status", R"({"request":"x"})",
         "invalid args `request` for command `poll_status`: invalid type: string \"x\", expected struct PollRequest"},
        {"record in a wrong shape", "server_generate", R"({"authToken":"t","request":{}})",
         "invalid args `request` for command `server_generate`: missing field `model`"},
        {"string read before the record", "server_generate", R"({"request":{}})",
         "invalid args `authToken` for command `server_generate`: command server_generate missing required key "
         "authToken"},
        {"record read before the key after it", "submit_generation", R"({"request":[]})",
         "invalid args `request` for command `submit_generation`: invalid length 0, expected struct GenerationRequest "
         "with 8 elements"},
        {"optional boolean as a string", "extract_frames",
         R"({"clipA":"a","clipB":"b","outputDir":"/proc/orvix/o","newFolder":"yes"})",
         "invalid args `newFolder` for command `extract_frames`: invalid type: string \"yes\", expected a boolean"},
        {"optional boolean as a number", "download_video", R"({"url":"u","outputPath":"/o","newFile":1})",
         "invalid args `newFile` for command `download_video`: invalid type: integer `1`, expected a boolean"},
        {"optional boolean as an object", "download_video", R"({"url":"u","outputPath":"/o","newFile":{}})",
         "invalid args `newFile` for command `download_video`: invalid type: map, expected a boolean"},
        {"optional boolean read after the folder", "extract_frames", R"({"clipA":"a","clipB":"b","newFolder":0})",
         "invalid args `outputDir` for command `extract_frames`: command extract_frames missing required key "
         "outputDir"},
        {"optional boolean null", "download_video", R"({"url":"","outputPath":"/o","newFile":null})", nullptr},
        {"optional boolean true", "download_video", R"({"url":"","outputPath":"/o","newFile":true})", nullptr},
        {"both optional strings absent", "save_credentials", "{}", nullptr},
        {"both optional strings null", "save_credentials", R"({"authToken":null,"falKey":null})", nullptr},
        {"JSON value null", "save_history", R"({"entries":null})", nullptr},
        {"extra members ignored", "server_get_me", R"({"authToken":"t","other":1,"AUTHTOKEN":2})", nullptr},
        {"no-argument command with no object", "check_ffmpeg_status", "null", nullptr},
        {"no-argument command with junk", "load_credentials", "[1,2,3]", nullptr},
    };

    Harness harness;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto answer = harness.call(c.name, std::string(c.args));
        if (c.rejection) {
            EXPECT_FALSE(answer.resolved);
            // Rejections are compared in full, because the text names the key, the command and the
            // type that was found.
            EXPECT_EQ(answer.error(), c.rejection);
        } else {
            // Past the readers the body runs: its answer is anything but a reader's rejection.
            EXPECT_EQ(answer.error().find("invalid args"), std::string::npos) << answer.text;
            // Also rules out the answer for an unknown command, which would pass the check above.
            EXPECT_EQ(answer.error().find("not found"), std::string::npos) << answer.text;
        }
    }
}

// Copying and writing a value recurse once per level of nesting: an argument nested past what the
// history file may hold is refused before anything copies it. The deepest one runs in a child
// process of its own, so that a crash shows as a failure of this test alone.
TEST(Dispatch, ArgumentsNestedPastTheBoundAreRefused) {
    orvix_test::TempDir data;
    // save_history writes a file, so the data directory is moved to a temporary one. Both objects
    // are declared before the harness and therefore outlive it.
    orvix_test::ScopedEnv data_env("XDG_DATA_HOME", data.str().c_str());
    // depth counts the arrays only: 2 gives {"entries":[[]]}. The object around them does not
    // count towards the bound.
    const auto args = [](size_t depth) {
        return R"({"entries":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
    };
    const std::string refusal = "invalid args `entries` for command `save_history`: nesting deeper than 128 levels";
    Harness harness;
    auto answer = harness.call("save_history", args(128));
    EXPECT_TRUE(answer.resolved) << answer.text;
    // One level more than the call above, so the two together fix the bound at exactly 128.
    EXPECT_EQ(harness.call("save_history", args(129)).error(), refusal);
    // Loading must accept the deepest value that saving accepts, or a saved history could not be
    // read again.
    EXPECT_TRUE(harness.call("load_history").resolved) << "what was saved loads";

    // The "threadsafe" style starts the test program afresh for the child instead of running the
    // statement straight after a fork. That matters here because the harness owns a thread pool.
    // The child runs this test from its beginning up to the statement below.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child's standard error is matched against the refusal as a regular expression; the text
    // holds no special characters and so stands for itself. _Exit ends the child at once without
    // running destructors, and a stack overflow before it would show as a different exit status.
    EXPECT_EXIT(
        {
            const auto deep = harness.call("save_history", args(100000));
            std::fprintf(stderr, "%s\n", deep.error().c_str());
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), refusal);
}

// Adding or removing a command means changing both counts here, and the length limits if its name
// falls outside them.
TEST(Dispatch, EveryCommandIsRegisteredOnce) {
    const auto names = orvix_lib::commands::command_names();
    ASSERT_EQ(names.size(), 22u);
    // A set drops duplicates, so a name registered twice would make it smaller than the list.
    std::set<std::string_view> unique(names.begin(), names.end());
    EXPECT_EQ(unique.size(), 22u);
    for (auto name : names) {
        // The bounds are inclusive; "open_folder", with 11 characters, sits on the lower one.
        EXPECT_GE(name.size(), 11u) << name;
        EXPECT_LE(name.size(), 22u) << name;
    }
}

TEST(Dispatch, UnknownNameIsNotHandledAndDropsTheCall) {
    Harness harness;
    bool answered = false;
    // Goes to the dispatcher directly, because the return value is what counts: for an unknown
    // name the callback is not called, and false is the only sign the caller gets.
    EXPECT_FALSE(harness.dispatcher.dispatch_command("nope", "{}", [&](bool, std::string) { answered = true; }));
    EXPECT_FALSE(answered);
}

TEST(Dispatch, ResultsAreCompactJson) {
    Harness harness;
    auto answer = harness.call("check_ffmpeg_status");
    ASSERT_TRUE(answer.resolved);
    // The result is a JSON string, so the quotes belong to the text. Either word is right,
    // depending on whether the machine has ffmpeg.
    EXPECT_TRUE(answer.text == "\"ready\"" || answer.text == "\"missing\"") << answer.text;
}

// Many requests blocked on a peer that never answers do not hold up a command call; the order of
// events is asserted, not a time.
TEST(Dispatch, BlockedTasksNeverDelayAnotherCommand) {
    orvix_test::LoopbackServer peer;
    std::mutex mutex;
    std::condition_variable changed;
    int waiting = 0;
    bool release = false;
    // Each request counts itself in and then sleeps until release is set. Waiting gives up the
    // mutex, so the other handlers can get in and count themselves too. The predicate keeps a
    // wake-up meant for the counter from ending the wait early.
    peer.server().Get("/hang", [&](const httplib::Request&, httplib::Response& res) {
        std::unique_lock lock(mutex);
        ++waiting;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
        res.set_content("{}", "application/json");
    });

    Harness harness;
    constexpr int kBlocked = 24;
    std::atomic<int> finished{0};
    for (int i = 0; i < kBlocked; ++i) {
        // The tasks hold references to locals of this test, so the test may not return before all
        // of them have finished; the loop at the end sees to that.
        harness.pool.spawn([&] {
            auto response = harness.state.client.send({.method = "GET", .url = peer.url("/hang"), .headers = {}, .body = {}});
            EXPECT_TRUE(response.has_value());
            ++finished;
        });
    }
    {
        std::unique_lock lock(mutex);
        // Goes on only when all 24 requests are inside the handler. Without this, the command
        // below might run before the tasks were blocked and prove nothing.
        changed.wait(lock, [&] { return waiting == kBlocked; });
    }

    auto answer = harness.call("check_ffmpeg_status");
    EXPECT_TRUE(answer.resolved);
    // release is still false, so a request that had finished by now could not have come through
    // the handler's normal path.
    EXPECT_EQ(finished.load(), 0) << "the quick command was answered only after a blocked one ended";

    {
        // The flag is changed under the mutex, so a handler cannot check it, find it false and
        // then miss the notification before it falls asleep.
        std::lock_guard lock(mutex);
        release = true;
    }
    // Wakes all the handlers, as each of them waits on this one condition variable.
    changed.notify_all();
    while (finished.load() < kBlocked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace
