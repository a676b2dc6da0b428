// The history store: the file's exact text, what load answers, failures, overlapping saves and
// the keeping of a file that no longer parses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <latch>
#include <set>
#include <sys/stat.h>
#include <thread>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "store/history.hpp"
#include "support/harness.hpp"
#include "support/temp_dir.hpp"

namespace {

using nlohmann::json;
using orvix_test::Harness;
using orvix_test::read_file;
using orvix_test::ScopedEnv;
using orvix_test::TempDir;
using orvix_test::write_file;
namespace fs = std::filesystem;

// Runs the history commands through one dispatcher against a data folder that belongs to the
// single test. The application identifier is the harness's own, so it is the folder alone that
// keeps the tests apart.
class HistoryStore : public ::testing::Test {
protected:
    HistoryStore() : data_env_("XDG_DATA_HOME", data_.str().c_str()) {}

    const orvix_lib::Settings& settings() const { return harness_.dispatcher.settings(); }
    fs::path folder() const { return data_.path() / settings().app_identifier; }
    fs::path file() const { return folder() / "history.json"; }
    void put_file(std::string_view text) const {
        fs::create_directories(folder());
        write_file(file(), text);
    }
    // Every name in the folder, so that comparing with the expected set also catches temporary
    // files and copies kept aside. The folder has to exist already, or the iteration throws.
    std::set<std::string> folder_names() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder())) names.insert(entry.path().filename().string());
        return names;
    }
    // Wraps the value as {"entries": ...}, the arguments the command expects, and waits for the
    // answer.
    orvix_test::Answer save(const json& entries) { return harness_.call("save_history", json{{"entries", entries}}); }

    // Built from top to bottom: the folder, then the variable that names it, then the harness,
    // whose calls would otherwise work on the user's real data folder.
    TempDir data_;
    ScopedEnv data_env_;
    Harness harness_;
};

// Objects keep their members in key order by byte value, so the page's own order is not preserved
// and "Z" (0x5A) comes before "z" (0x7A). Saving the same value twice therefore gives the same
// text, however its members were ordered on arrival.
TEST_F(HistoryStore, FileTextIsSortedPrettyJsonWithTwoSpaceIndentAndNoFinalLineBreak) {
    struct Case {
        const char* what;
        const char* entries;  // as the page sends them
        const char* file;
    };
    const Case cases[] = {
        {"empty list", "[]", "[]"},
        {"empty object", "{}", "{}"},
        {"null", "null", "null"},
        {"members sorted at every depth, capitals first",
         R"([{"b":1,"a":{"z":[{"y":1,"x":2}],"Z":true}}])",
         "[\n  {\n    \"a\": {\n      \"Z\": true,\n      \"z\": [\n        {\n          \"x\": 2,\n          \"y\": 1\n"
         "        }\n      ]\n    },\n    \"b\": 1\n  }\n]"},
        {"empty containers on their own line", R"([{"results":[],"upscaled":{}},[]])",
         "[\n  {\n    \"results\": [],\n    \"upscaled\": {}\n  },\n  []\n]"},
        {"only the escapes JSON requires", R"(["\"\\\/\b\f\n\r\t\u0000\u001f\u007f é😀"])",
         "[\n  \"\\\"\\\\/\\b\\f\\n\\r\\t\\u0000\\u001f\x7f é😀\"\n]"},
        {"numbers as the JSON writer writes them", R"([0,-1,1.5,12.0,1e3,18446744073709551615])",
         "[\n  0,\n  -1,\n  1.5,\n  12.0,\n  1000.0,\n  18446744073709551615\n]"},
        {"a history entry in the page's own order",
         R"([{"id":"u-1","timestamp":"2026-01-02T03:04:05.000Z","clipA":"/a.mp4","clipB":"/b.png","models":["m"],
             "prompt":"p","duration":"5","outputDir":"/o",
             "results":[{"model":"m","videoPath":"/o/v.mp4","videoUrl":"https://x/v.mp4","elapsedSeconds":61,"sizeMb":2.5}],
             "upscaled":[{"model":"m","videoPath":"/o/u.mp4","upscaler":"topaz","target":"4k","elapsedSeconds":30}]}])",
         R"([
  {
    "clipA": "/a.mp4",
    "clipB": "/b.png",
    "duration": "5",
    "id": "u-1",
    "models": [
      "m"
    ],
    "outputDir": "/o",
    "prompt": "p",
    "results": [
      {
        "elapsedSeconds": 61,
        "model": "m",
        "sizeMb": 2.5,
        "videoPath": "/o/v.mp4",
        "videoUrl": "https://x/v.mp4"
      }
    ],
    "timestamp": "2026-01-02T03:04:05.000Z",
    "upscaled": [
      {
        "elapsedSeconds": 30,
        "model": "m",
        "target": "4k",
        "upscaler": "topaz",
        "videoPath": "/o/u.mp4"
      }
    ]
  }
])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Joined as text and not built as a JSON value, so that the order of members and the
        // escapes reach the dispatcher just as the case spells them.
        const auto saved = harness_.call("save_history", std::string(R"({"entries":)") + c.entries + "}");
        ASSERT_TRUE(saved.resolved) << saved.text;
        EXPECT_EQ(saved.text, "null");
        EXPECT_EQ(read_file(file()), c.file);

        // Load answers the same value, written compactly with its members again in key order.
        const auto loaded = harness_.call("load_history");
        ASSERT_TRUE(loaded.resolved) << loaded.text;
        // Parsing the case and writing it again sorts the members the same way, so the expected
        // answer needs no second spelling.
        EXPECT_EQ(loaded.text, json::parse(c.entries).dump());
    }
    EXPECT_EQ(folder_names(), std::set<std::string>{"history.json"});  // no temporary file left behind
}

TEST_F(HistoryStore, NewFileHasTheOrdinaryPermissions) {
    // The mask belongs to the process and may differ from one machine to the next, so it is fixed
    // for the save: 0666 without the bits of 022 gives 0644. A save that kept the 0600 usual for
    // temporary files would fail the check below.
    const mode_t old_mask = ::umask(022);
    ASSERT_TRUE(save(json::array()).resolved);
    ::umask(old_mask);
    EXPECT_EQ(fs::status(file()).permissions(), fs::perms(0644));
}

// Load does not ask whether the file holds a list: any JSON value that parses is answered, only
// rewritten compactly and in key order.
TEST_F(HistoryStore, LoadAnswersTheStoredValueUnchecked) {
    struct Case {
        const char* what;
        const char* file;
        const char* answer;
    };
    const Case cases[] = {
        {"an object", R"({"b":[1,{"d":null,"c":"é"}],"a":true})", R"({"a":true,"b":[1,{"c":"é","d":null}]})"},
        {"null", "null", "null"},
        {"a string, white space around", " \n\"x\"\r\n\t", R"("x")"},
        {"compact list", R"([{"id":"1"}])", R"([{"id":"1"}])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put_file(c.file);
        const auto answer = harness_.call("load_history");
        ASSERT_TRUE(answer.resolved) << answer.text;
        EXPECT_EQ(answer.text, c.answer);
    }
}

// A missing file is the normal first start and answers an empty list. The folder is made even by a
// load, but no file, so looking at the history does not write one.
TEST_F(HistoryStore, NoFileAnswersAnEmptyListAndCreatesOnlyTheFolder) {
    const auto answer = harness_.call("load_history");
    ASSERT_TRUE(answer.resolved);
    EXPECT_EQ(answer.text, "[]");
    EXPECT_TRUE(fs::is_directory(folder()));
    EXPECT_FALSE(fs::exists(file()));
}

// Two kinds of failure with different texts: bytes that are not UTF-8 fail the reading, before any
// parsing, and everything else fails the parsing. \xe9 opens a sequence of three bytes but a quote
// follows it, and \xed\xa0\x80 would be U+D800, which UTF-8 excludes. 1e400 is refused because a
// double ends near 1.8e308.
TEST_F(HistoryStore, LoadFailures) {
    struct Case {
        const char* what;
        // Owns its text, as the nesting case is put together at run time and a plain pointer to it
        // would outlive the string.
        std::string file;
        const char* error;
    };
    const Case cases[] = {
        {"empty file", "",
         "Failed to parse history: parse error at line 1, column 1: syntax error while parsing value - unexpected end "
         "of input; expected '[', '{', or a literal"},
        {"second value after the first", "[]\n[]",
         "Failed to parse history: parse error at line 2, column 1: syntax error while parsing value - unexpected '['; "
         "expected end of input"},
        {"cut off", "[{\"id\":",
         "Failed to parse history: parse error at line 1, column 8: syntax error while parsing value - unexpected end "
         "of input; expected '[', '{', or a literal"},
        {"nested one level past the bound", std::string(129, '[') + std::string(129, ']'),
         "Failed to parse history: nesting deeper than 128 levels"},
        {"number beyond a double", "[1e400]", "Failed to parse history: number overflow parsing '1e400'"},
        {"not UTF-8", "[\"\xe9\"]", "Failed to read history: stream did not contain valid UTF-8"},
        {"UTF-16 surrogate written as UTF-8", "[\"\xed\xa0\x80\"]",
         "Failed to read history: stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put_file(c.file);
        const auto answer = harness_.call("load_history");
        EXPECT_FALSE(answer.resolved);
        EXPECT_EQ(answer.error(), c.error);
    }
    fs::remove(file());
    // A folder under the file's name must be reported as an error; taken for a missing file, it
    // would answer an empty list.
    fs::create_directory(file());
    EXPECT_EQ(harness_.call("load_history").error(), "Failed to read history: Is a directory");
}

// A file nested far past the bound (200 KB of brackets) is a failing load like any other file that
// does not parse: writing such a value out would recurse once per level. The call runs in a child
// process of its own, so that a crash shows as a failure of this test alone.
TEST_F(HistoryStore, AFileNestedFarPastTheBoundFailsToLoadAndTheProgramLives) {
    put_file(std::string(100000, '[') + std::string(100000, ']'));
    // In this style the child starts the test program afresh and runs this test again up to the
    // statement below. A plain fork would carry over only the calling thread, while the
    // dispatcher's work needs others.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child ends with 0 only if the load failed in the ordinary way; an answer gives 1 and a
    // crash ends it by signal, and both fail the check. The error text is printed as the JSON
    // string it is, which explains the quotes in the pattern.
    EXPECT_EXIT(
        {
            const auto answer = harness_.call("load_history");
            std::fprintf(stderr, "%s\n", answer.text.c_str());
            std::_Exit(answer.resolved ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "\"Failed to parse history: nesting deeper than 128 levels\"");

    // At the bound it loads, and a save keeps the file that did not load beside the new one.
    const std::string at_bound = std::string(128, '[') + std::string(128, ']');
    // 128 levels are allowed and the 129 below are one too many, so the two files pin the bound
    // from both sides.
    put_file(at_bound);
    EXPECT_EQ(harness_.call("load_history").text, at_bound);
    put_file(std::string(129, '[') + std::string(129, ']'));
    ASSERT_TRUE(save(json::array()).resolved);
    // The new history.json and the copy of the file with 129 levels; the file at the bound was
    // overwritten directly, not by a save, and left no copy.
    EXPECT_EQ(folder_names().size(), 2u);
}

// Three places where a save can stop: putting the file in place, writing the value as text, and
// making the folder. In the first two the folder is checked afterwards for what was there before.
TEST_F(HistoryStore, SaveFailuresLeaveTheFileAsItWas) {
    fs::create_directory(folder());
    fs::create_directory(file());
    EXPECT_EQ(save(json::array()).error(), "Failed to write history: Is a directory");
    // The save failed at its last step, yet the folder holds nothing but the obstacle, so the
    // temporary file was cleared away.
    EXPECT_EQ(folder_names(), std::set<std::string>{"history.json"});
    fs::remove(file());

    put_file("[1]");
    // Unreachable through the page, whose text is always parsed first, but the writer checks it.
    const auto not_utf8 = orvix_lib::save_history(settings(), json::array({std::string("\xff")}));
    ASSERT_FALSE(not_utf8);
    EXPECT_EQ(not_utf8.error(), "Failed to serialize history: invalid UTF-8 byte at index 0: 0xFF");
    // The value is turned into text before the file is touched, so a value that cannot be written
    // costs nothing of the old list.
    EXPECT_EQ(read_file(file()), "[1]");

    write_file(data_.path() / "plain", "x");
    ScopedEnv blocked("XDG_DATA_HOME", (data_.path() / "plain" / "data").c_str());
    EXPECT_EQ(save(json::array()).error(), "Failed to create config dir: Not a directory");
    EXPECT_EQ(harness_.call("load_history").error(), "Failed to create config dir: Not a directory");
}

// A save looks at the file it is about to replace and moves it aside if load could not read it. A
// list cut off in the middle and one with bytes that are not UTF-8 both count; the second text is
// put over the list that the first save wrote, which was readable and so left no copy.
TEST_F(HistoryStore, FileThatNoLongerParsesIsKeptBesideTheNewOne) {
    const std::string unreadable[] = {"[{\"id\":", "[\"\xe9\"]"};
    for (const auto& text : unreadable) {
        put_file(text);
        ASSERT_TRUE(save(json::array({json::object()})).resolved);
    }

    EXPECT_EQ(read_file(file()), "[\n  {}\n]");
    std::vector<std::string> kept;
    for (const auto& name : folder_names()) {
        if (name == "history.json") continue;
        ASSERT_TRUE(name.starts_with("history.json.unreadable-")) << name;
        // history.json.unreadable-YYYYMMDDTHHMMSSZ, with "-2" when two are kept within a second
        EXPECT_EQ(name.substr(name.find('-') + 1, 16).size(), 16u);
        // The first dash is the one before the time stamp. Counted from it, the date takes places
        // 1 to 8, T is at 9, the time takes 10 to 15 and Z is at 16.
        EXPECT_EQ(name[name.find('-') + 9], 'T');
        EXPECT_EQ(name[name.find('-') + 16], 'Z');
        kept.push_back(read_file(folder() / name));
    }
    // The copies are named by time, so their order says nothing about their content. Sorted by
    // bytes, the quote in [" comes before the brace in [{, which puts the text that is not UTF-8
    // first.
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::string>{"[\"\xe9\"]", "[{\"id\":"}));

    // A readable file, and the saves after it, keep nothing.
    ASSERT_TRUE(save(json::array({1})).resolved);
    put_file("{\"valid\":true}");
    ASSERT_TRUE(save(json::array({2})).resolved);
    // The current file and the two copies from above; the object put in by hand parses, so
    // replacing it added none.
    EXPECT_EQ(folder_names().size(), 3u);
    EXPECT_EQ(read_file(file()), "[\n  2\n]");
}

// A ticket fixes a save's place in the order of arrival. The tickets are drawn here one after the
// other on a single thread, so the last list is known to be the newest before any writing begins.
TEST_F(HistoryStore, OverlappingSavesLeaveTheListThatArrivedLast) {
    // The order of arrival is fixed first; then all saves run at once and finish in any order.
    constexpr int kSaves = 200;
    std::vector<json> lists;
    std::vector<orvix_lib::store::HistorySaveTicket> tickets;
    for (int i = 0; i < kSaves; ++i) {
        json list = json::array();
        // Lengths vary from 50 to 349 entries: save 0 has 50, save 1 has 87, save 9 has 83. A
        // short list can thus be ready before a longer one that arrived earlier.
        for (int j = 0; j < 50 + (i * 37) % 300; ++j) list.push_back({{"id", std::to_string(i)}, {"n", j}});
        lists.push_back(std::move(list));
        tickets.push_back(orvix_lib::store::arrive_history_save());
    }
    // Holds every thread until all 200 have come, so that the saves really overlap.
    std::latch start(kSaves);
    std::vector<std::thread> threads;
    // Started in reverse, so the newest save tends to come first and the older ones after it, the
    // order in which a store that simply let the last writer win would go wrong.
    for (int i = kSaves - 1; i >= 0; --i) {
        // The index is copied because the loop goes on changing it; the lists and tickets are only
        // referred to and stay alive until the threads are joined.
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            // A save overtaken by a newer one still reports success, although its list is not the
            // one that stays.
            EXPECT_TRUE(orvix_lib::save_history(settings(), lists[i], tickets[i]));
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(read_file(file()), lists.back().dump(2));
    EXPECT_EQ(folder_names(), std::set<std::string>{"history.json"});
}

// Here no ticket is passed by hand: the order of the dispatch calls on this thread has to be the
// order that counts, whichever task runs first.
TEST_F(HistoryStore, SavesSentBackToBackThroughTheDispatcherLeaveTheLastOne) {
    // The page sends a save after every change without waiting: the dispatcher sees them in order,
    // and the tasks that carry them may start in any order.
    struct Case {
        // One round of 200 saves tries many tasks at once; thirty rounds of two long lists try the
        // single race between a save and the one right after it, again and again.
        const char* what;
        int rounds;
        int saves;
        int entries;  // in the first list; later ones vary around it
    };
    const Case cases[] = {
        {"a burst of short and long lists", 1, 200, 20},
        {"pairs of long lists", 30, 2, 2000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (int round = 0; round < c.rounds; ++round) {
            std::vector<json> lists;
            std::vector<std::future<bool>> answers;
            for (int i = 0; i < c.saves; ++i) {
                json list = json::array();
                // The remainder is taken before the product, so a start of 20 gives 20, 60 and so
                // on up to 260, then 20 again. The pairs have 2000 and 2040 entries.
                for (int j = 0; j < c.entries + i % 7 * 40; ++j) {
                    list.push_back({{"id", fmt::format("{}-{}", round, i)}, {"prompt", "p"}});
                }
                lists.push_back(list);
                auto answered = std::make_shared<std::promise<bool>>();
                answers.push_back(answered->get_future());
                harness_.dispatcher.dispatch_command(
                    "save_history", json{{"entries", list}}.dump(),
                    [answered](bool resolved, std::string) { answered->set_value(resolved); });
            }
            // The file is read only after every save has answered; before that an older list could
            // still be in place.
            for (auto& answer : answers) EXPECT_TRUE(answer.get());
            // The lists differ in their ids; a mismatch names the list that stayed, not its whole text.
            const std::string text = read_file(file());
            // Parsed without exceptions, since the result serves only the failure message: a text
            // that does not parse gives a discarded value, which is no array and shows as "?".
            const json stored = json::parse(text, nullptr, false);
            ASSERT_TRUE(text == lists.back().dump(2))
                << "round " << round << ": the file holds the list of save "
                << (stored.is_array() && !stored.empty() ? stored[0].value("id", "?") : "?") << " of " << c.saves;
            EXPECT_EQ(folder_names(), std::set<std::string>{"history.json"});
        }
    }

    // A save that arrives after them all is the one that stays.
    ASSERT_TRUE(save(json::array({"last"})).resolved);
    EXPECT_EQ(harness_.call("load_history").text, R"(["last"])");
}

// The argument pendingJobs sends both commands to pending-jobs.json; false or left out means the
// history. The two files are given different contents, so a mix-up in either direction shows.
TEST_F(HistoryStore, PendingJobsLiveInAFileOfTheirOwnBesideTheHistory) {
    const auto pending = [&](const json& args) { return harness_.call("load_history", args); };
    // Nothing stored yet: an empty list, and no file made.
    EXPECT_EQ(pending({{"pendingJobs", true}}).text, "[]");
    EXPECT_FALSE(fs::exists(folder() / "pending-jobs.json"));

    ASSERT_TRUE(save(json::array({"run"})).resolved);
    const json jobs = json::array({{{"kind", "run"}, {"id", "j1"}, {"generationId", "g1"}}});
    ASSERT_TRUE(harness_.call("save_history", json{{"entries", jobs}, {"pendingJobs", true}}).resolved);
    EXPECT_EQ(read_file(folder() / "pending-jobs.json"), jobs.dump(2));
    EXPECT_EQ(read_file(file()), "[\n  \"run\"\n]");
    EXPECT_EQ(pending({{"pendingJobs", true}}).text, jobs.dump());
    EXPECT_EQ(pending({{"pendingJobs", false}}).text, R"(["run"])");
    EXPECT_EQ(harness_.call("load_history").text, R"(["run"])");

    // Written the same way: a file cut off mid-write is kept aside, never read as a shorter list.
    write_file(folder() / "pending-jobs.json", R"([{"kind":"run","id":"j1")");
    // Compares just the first 27 characters, which name the file concerned; the parser's own
    // wording after them is left open.
    EXPECT_EQ(pending({{"pendingJobs", true}}).error().substr(0, 27), "Failed to parse pending job");
    ASSERT_TRUE(harness_.call("save_history", json{{"entries", json::array()}, {"pendingJobs", true}}).resolved);
    const auto names = folder_names();
    EXPECT_EQ(std::count_if(names.begin(), names.end(),
                            [](const std::string& name) { return name.starts_with("pending-jobs.json.unreadable-"); }),
              1);

    // A value of another type is refused with the argument and the command named, and is not taken
    // for true or false.
    EXPECT_EQ(pending({{"pendingJobs", "yes"}}).error(),
              "invalid args `pendingJobs` for command `load_history`: invalid type: string \"yes\", expected a boolean");
}

// Pending jobs are held to more than the history is: a file that parses but is not a list is also
// kept aside when a save replaces it. The answer is then an object whose keptAs gives the path of
// the copy, in place of the usual null.
TEST_F(HistoryStore, PendingJobsThePageCannotReadAreKeptAndTheSaveSaysWhere) {
    struct Case {
        const char* what;
        const char* stored;
        bool parses;  // load answers it as it is, and the page then finds no list in it
    };
    const Case cases[] = {
        {"an object holding the list", R"({"jobs":[{"kind":"run","id":"j1"}]})", true},
        {"null", "null", true},
        {"a text", R"("j1")", true},
        {"a list cut off mid-write", R"([{"kind":"run","id":"j1")", false},
    };
    const fs::path jobs_file = folder() / "pending-jobs.json";
    const json jobs = json::array({{{"kind", "upscale"}, {"id", "j2"}}});
    const auto save_jobs = [&] { return harness_.call("save_history", json{{"entries", jobs}, {"pendingJobs", true}}); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_directories(folder());
        write_file(jobs_file, c.stored);
        const auto loaded = harness_.call("load_history", json{{"pendingJobs", true}});
        if (c.parses) EXPECT_EQ(loaded.json(), json::parse(c.stored));
        else EXPECT_FALSE(loaded.resolved);

        const auto saved = save_jobs();
        ASSERT_TRUE(saved.resolved && saved.json().is_object()) << saved.text;
        // Without the member the path is empty, and the check of its folder on the next line
        // fails.
        const fs::path kept = saved.json().value("keptAs", "");
        EXPECT_EQ(kept.parent_path(), folder());
        EXPECT_TRUE(kept.filename().string().starts_with("pending-jobs.json.unreadable-")) << kept;
        EXPECT_EQ(read_file(kept), c.stored);
        EXPECT_EQ(read_file(jobs_file), jobs.dump(2));

        // Once replaced by a list, the file is the page's own again: nothing more is kept.
        EXPECT_EQ(save_jobs().text, "null");
        EXPECT_EQ(folder_names(), (std::set<std::string>{"pending-jobs.json", kept.filename().string()}));
        // Clears the copy so that the next case finds exactly one again.
        fs::remove(kept);
    }

    // A list, read or not, is the page's to keep; so is whatever the history holds.
    EXPECT_EQ(save_jobs().text, "null");
    // For the history an object is acceptable content, as load answers it unchecked. The save that
    // follows replaces it without a copy and answers null, where the same object in the jobs file
    // would have been kept.
    put_file(R"({"entries":[]})");
    EXPECT_EQ(save(json::array()).text, "null");
    EXPECT_EQ(folder_names(), (std::set<std::string>{"history.json", "pending-jobs.json"}));
}

}  // namespace
