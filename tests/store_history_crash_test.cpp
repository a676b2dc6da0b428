// A process killed in the middle of saving the history never leaves a file that fails to parse.
// Its own test program: the children are forked from a process that runs no other thread.
#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <random>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "store/history.hpp"
#include "support/temp_dir.hpp"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

json list_of(int entries, const std::string& tag) {
    json list = json::array();
    for (int i = 0; i < entries; ++i) {
        list.push_back({{"id", tag + "-" + std::to_string(i)},
                        {"prompt", std::string(200, 'p')},
                        {"results", json::array({{{"videoPath", "/o/" + tag + ".mp4"}, {"sizeMb", 1.5}}})}});
    }
    return list;
}

// Waits until something in the watched folder is created or written, which is when a save is under
// way; the ten-second bound only keeps a broken save from hanging the test.
void wait_for_writing(int watch) {
    pollfd ready{watch, POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 10000), 1);
}

void drain(int watch) {
    char events[4096];
    while (read(watch, events, sizeof events) > 0) {
    }
}

TEST(HistoryCrash, SaveKilledAtAnyMomentLeavesAWholeList) {
    orvix_test::TempDir data;
    orvix_test::ScopedEnv data_env("XDG_DATA_HOME", data.str().c_str());
    const auto& settings = orvix_lib::Settings::builtin();
    // Large enough that writing and flushing take a while, so that kills land inside a save.
    const std::vector<json> lists = {list_of(1500, "a"), list_of(1000, "b"), list_of(2000, "c")};
    const fs::path file = data.path() / settings.app_identifier / "history.json";

    fs::create_directories(file.parent_path());
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, file.parent_path().c_str(), IN_CREATE | IN_MODIFY), 0);

    std::mt19937 random(20261217);
    // Odd rounds kill at any moment of the loop; even rounds kill shortly after the file system
    // shows writing, where a save that is not atomic would leave a part of a list.
    std::uniform_int_distribution<long> any_moment_us(0, 15000);
    std::uniform_int_distribution<long> while_writing_us(0, 1500);
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        drain(watch);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (size_t i = round;; ++i) (void)orvix_lib::save_history(settings, lists[i % lists.size()]);
        }
        if (round % 2 == 0) wait_for_writing(watch);
        const timespec pause{0, (round % 2 ? any_moment_us(random) : while_writing_us(random)) * 1000};
        nanosleep(&pause, nullptr);
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));

        const auto loaded = orvix_lib::store::load_history(settings);
        ASSERT_TRUE(loaded) << loaded.error();
        if (!fs::exists(file)) {
            EXPECT_EQ(*loaded, json::array());  // killed before the first save landed
            continue;
        }
        EXPECT_TRUE(std::find(lists.begin(), lists.end(), *loaded) != lists.end());
    }
    close(watch);
    // The file always parsed, so no save ever had a reason to keep an unreadable one.
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        EXPECT_EQ(entry.path().filename().string().find("unreadable"), std::string::npos) << entry.path();
    }
}

}  // namespace
