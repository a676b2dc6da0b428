// download_video through the dispatcher against a loopback server.
#include <gtest/gtest.h>

#include <fmt/core.h>

#include <filesystem>
#include <future>
#include <set>
#include <sys/stat.h>

#include "media/download.hpp"
#include "support/harness.hpp"
#include "support/loopback_server.hpp"
#include "support/media_fixtures.hpp"

namespace fs = std::filesystem;
using orvix_test::read_file;
using orvix_test::write_file;

namespace {

// Byte i is the letter at i modulo 26, so pattern(3) is "abc" and byte 26 is 'a' again. The server
// and the checks can both rebuild a body from its length alone.
std::string pattern(size_t size) {
    std::string body(size, '\0');
    for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + i % 26);
    return body;
}

// Lists folders as well as files, so one video at run/v.mp4 gives two entries, "run" and
// "run/v.mp4". Sorting is needed because directory iteration has no fixed order, and the tests
// compare listings taken before and after a download.
std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(folder)) names.push_back(fs::relative(e.path(), folder));
    std::sort(names.begin(), names.end());
    return names;
}

class Download : public ::testing::Test {
protected:
    Download() {
        site_.server().Get(R"(/bytes/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(pattern(std::stoul(req.matches[1])), "video/mp4");
        });
        // The error carries an HTML body, so a download that ignored the status would have
        // something to save as a video.
        site_.server().Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            res.status = std::stoi(req.matches[1]);
            res.set_content("<html><body>Not here</body></html>", "text/html");
        });
        // Announces a megabyte, sends 64 KB of it and closes the connection.
        site_.server().Get("/cut", [](const httplib::Request&, httplib::Response& res) {
            // The provider is called with the offset reached so far. The first call, at 0, writes
            // 65536 bytes; the next sees 65536 and returns false, which ends the response short of
            // the announced 1048576.
            res.set_content_provider(1 << 20, "video/mp4", [](size_t offset, size_t, httplib::DataSink& sink) {
                if (offset > 0) return false;
                const auto part = pattern(1 << 16);
                sink.write(part.data(), part.size());
                return true;
            });
        });
    }

    // Leaves out newFile, so these downloads replace an existing target and are answered with the
    // size text alone.
    orvix_test::Answer download(const std::string& url, const std::string& output) {
        return harness_.call("download_video", nlohmann::json{{"url", url}, {"outputPath", output}});
    }
    std::string out(const std::string& relative) const { return (dir_ / relative).string(); }

    // Members are destroyed in reverse order: the harness goes first, then the server it downloads
    // from, then the folder it writes to. Keep that order when adding members.
    orvix_test::TempDir dir_;
    orvix_test::LoopbackServer site_;
    orvix_test::Harness harness_;
};

TEST_F(Download, AnswersTheSizeInMegabytesWithTiesToEven) {
    struct Case {
        size_t bytes;
        const char* size;
    };
    // The ties are 262144 bytes, exactly 0.25 MB, which goes down to 0.2, and 786432 bytes,
    // exactly 0.75 MB, which goes up to 0.8. Rounding halves upwards would answer 0.3 for the
    // first.
    const Case cases[] = {
        {0, "0.0 MB"},        {1048576, "1.0 MB"}, {1572864, "1.5 MB"}, {104857, "0.1 MB"},
        {262144, "0.2 MB"},   {786432, "0.8 MB"},  {52428, "0.0 MB"},   {3 * 1048576 + 1, "3.0 MB"},
    };
    // The mask can be read only by setting it, so it is set to 0 and put straight back. It belongs
    // to the whole process, which is why this happens before any download starts.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const auto target = out("run/transition_" + std::to_string(c.bytes) + ".mp4");
        auto answer = download(site_.url("/bytes/" + std::to_string(c.bytes)), target);
        ASSERT_TRUE(answer.resolved) << answer.text;
        EXPECT_EQ(answer.text, std::string("\"") + c.size + "\"");
        EXPECT_TRUE(read_file(target) == pattern(c.bytes));
        // With a mask of 022 this expects 0644, the mode of an ordinarily created file. A
        // temporary file created with mode 0600 and renamed into place unchanged would fail here.
        EXPECT_EQ(fs::status(target).permissions(), static_cast<fs::perms>(0666 & ~mask));
    }
    EXPECT_EQ(site_.last().method, "GET");
    // The extra one is the folder "run"; each case has its own byte count and so its own file
    // name.
    EXPECT_EQ(entries(dir_.path()).size(), 1 + std::size(cases)) << "no temporary file stays behind";
}

TEST_F(Download, CreatesMissingFoldersAndReplacesAnExistingFile) {
    const auto nested = out("a/b/c/video.mp4");
    EXPECT_EQ(download(site_.url("/bytes/1000"), nested).text, "\"0.0 MB\"");
    EXPECT_TRUE(read_file(nested) == pattern(1000));

    // The old file is longer than the new body, so writing over it without truncating would leave
    // a tail of 'o' bytes after the first 10.
    write_file(out("existing.mp4"), std::string(5000, 'o'));
    EXPECT_TRUE(download(site_.url("/bytes/10"), out("existing.mp4")).resolved);
    EXPECT_EQ(read_file(out("existing.mp4")), pattern(10)) << "replaced whole, not overwritten in place";

    // A name as long as the file system allows: the temporary name must not be longer.
    const auto longest = out(std::string(251, 'n') + ".mp4");
    // The name is 251 letters plus ".mp4", 255 bytes, the usual limit for one name on Linux.
    // Building the temporary name by adding a suffix to the target's would go past it.
    EXPECT_TRUE(download(site_.url("/bytes/3"), longest).resolved);
    EXPECT_EQ(read_file(longest), "abc");

    // A bare file name lands in the working folder.
    orvix_test::ScopedCwd cwd(dir_.path() / "a");
    // The path has no folder part, so there is no parent to create. The working folder "a" exists
    // because the first download above made it.
    EXPECT_TRUE(download(site_.url("/bytes/3"), "bare.mp4").resolved);
    EXPECT_EQ(read_file(dir_ / "a" / "bare.mp4"), "abc");
}

TEST_F(Download, FailuresLeaveNoFileAndNoNewFolder) {
    write_file(out("keep.mp4"), "the earlier video");
    write_file(out("plain-file"), "x");
    fs::create_directories(out("a-folder"));
    // Starting a server and stopping it yields an address with a port that was just free, so the
    // connection is refused without relying on a fixed port number.
    orvix_test::LoopbackServer stopped;
    const auto unreachable = stopped.url("/video.mp4");
    stopped.stop();

    struct Case {
        const char* what;
        std::string url;
        std::string output;
        std::string error;
        // True where the expected text is only the beginning of the message, because the rest
        // gives a cause whose wording the test does not fix.
        bool prefix;
    };
    const Case cases[] = {
        {"not found", site_.url("/status/404"), out("new/deeper/v.mp4"), "Download failed: HTTP 404 Not Found", false},
        {"server error", site_.url("/status/500"), out("keep.mp4"), "Download failed: HTTP 500 Internal Server Error",
         false},
        {"connection cut mid-body", site_.url("/cut"), out("new/deeper/v.mp4"), "Failed to read video bytes: ", true},
        {"cut over an existing file", site_.url("/cut"), out("keep.mp4"), "Failed to read video bytes: ", true},
        {"nobody listening", unreachable, out("new/v.mp4"), "Download failed: ", true},
        {"folder part is a file", site_.url("/bytes/10"), out("plain-file/v.mp4"), "Failed to create output dir: ",
         true},
        {"target is a folder", site_.url("/bytes/10"), out("a-folder"), "Failed to write video: ", true},
    };
    // Taken after the setup, so it holds the two files and the empty folder. Since the listing is
    // recursive, a leftover "new" or "new/deeper" shows up as well as a stray file.
    const auto before = entries(dir_.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto answer = download(c.url, c.output);
        orvix_test::expect_rejection(answer, c.error, c.prefix);
        EXPECT_EQ(entries(dir_.path()), before);
        // The listing compares names only, so the content needs its own check: a failed download
        // could have emptied or partly overwritten the earlier video.
        EXPECT_EQ(read_file(out("keep.mp4")), "the earlier video");
    }
}

TEST_F(Download, OnlyHttpAndHttpsAreFetchedRedirectsIncluded) {
    // A local service that a video address must never reach.
    orvix_test::LoopbackServer bystander;
    // Takes the port after the last colon of the server's address, so the same listener can be
    // named under other schemes.
    const std::string host = "127.0.0.1:" + bystander.url().substr(bystander.url().rfind(':') + 1);
    // Redirects to whatever the "to" parameter holds, which lets a case begin at an allowed http
    // address and change scheme on the second hop.
    site_.server().Get("/moved", [](const httplib::Request& req, httplib::Response& res) {
        res.set_redirect(req.get_param_value("to"), 302);
    });
    struct Case {
        std::string url;
        const char* scheme;
    };
    // The first three are refused on the address given, the last two only once the redirect is
    // followed. The message names the scheme of the refused address, not that of the first
    // request.
    const Case cases[] = {
        {"gopher://" + host + "/_SET%20owned%201%0D%0A", "gopher"},
        {"dict://" + host + "/info", "dict"},
        {"file:///etc/hostname", "file"},
        {site_.url("/moved?to=gopher://" + host + "/_x"), "gopher"},
        {site_.url("/moved?to=dict://" + host + "/x"), "dict"},
    };
    const auto before = entries(dir_.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        orvix_test::expect_rejection(download(c.url, out("new/v.mp4")),
                                     fmt::format("Download failed: unsupported URL scheme \"{}\": only http and "
                                                 "https are allowed",
                                                 c.scheme),
                                     false);
        EXPECT_EQ(entries(dir_.path()), before);
    }
    // The error text alone would not show this: a client could connect first and reject the scheme
    // afterwards.
    EXPECT_EQ(bystander.connections(), 0u);
    // Redirects between the two are still followed.
    ASSERT_TRUE(download(site_.url("/moved?to=/bytes/10"), out("v.mp4")).resolved);
    EXPECT_EQ(read_file(out("v.mp4")), pattern(10));
}

// An upscale asks for a file of its own: the page's name when it is free, else the next free one
// with "-2", "-3", ... before the extension; the answer names the file written.
TEST_F(Download, NewFileNeverReplacesAndAnswersThePathWritten) {
    struct Case {
        const char* what;
        std::vector<std::string> existing;
        std::string target;
        std::string written;
    };
    // In the gap case t.mp4 and t-2.mp4 are taken, so t-3.mp4 is written even though t-4.mp4
    // exists. Only the last dot of the file name counts: clip.tar.gz becomes clip.tar-2.gz, and
    // the dot in the folder run.d is left alone.
    const Case cases[] = {
        {"free name", {}, "run/transition_upscaled_topaz.mp4", "run/transition_upscaled_topaz.mp4"},
        {"an earlier upscale", {"run/transition_upscaled_topaz.mp4"}, "run/transition_upscaled_topaz.mp4",
         "run/transition_upscaled_topaz-2.mp4"},
        {"the first gap", {"gap/t.mp4", "gap/t-2.mp4", "gap/t-4.mp4"}, "gap/t.mp4", "gap/t-3.mp4"},
        {"extension after the last dot", {"dots/clip.tar.gz"}, "dots/clip.tar.gz", "dots/clip.tar-2.gz"},
        {"no extension, a dot in the folder", {"run.d/video"}, "run.d/video", "run.d/video-2"},
        {"missing folders", {}, "new/deeper/v.mp4", "new/deeper/v.mp4"},
    };
    // Grows by one for each case, so a body left from an earlier case cannot pass for the current
    // one.
    size_t bytes = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& name : c.existing) {
            fs::create_directories(fs::path(out(name)).parent_path());
            // Each earlier file contains its own name, so the later check notices a swap between
            // files as well as an overwrite.
            write_file(out(name), "paid for earlier: " + name);
        }
        auto answer = harness_.call("download_video", nlohmann::json{{"url", site_.url(fmt::format("/bytes/{}", bytes))},
                                                                     {"outputPath", out(c.target)},
                                                                     {"newFile", true}});
        ASSERT_TRUE(answer.resolved) << answer.text;
        // The comparison is on exact text: the library's default object sorts its keys, so "path"
        // comes before "size" in a compact dump.
        EXPECT_EQ(answer.text, nlohmann::json({{"path", out(c.written)}, {"size", "0.0 MB"}}).dump());
        EXPECT_EQ(read_file(out(c.written)), pattern(bytes));
        for (const auto& name : c.existing) EXPECT_EQ(read_file(out(name)), "paid for earlier: " + name);
        ++bytes;
    }
    // Failures keep their messages and leave nothing behind.
    const auto before = entries(dir_.path());
    // The plain name and "-2" are taken by the cases above, so this download would get "-3". The
    // unchanged listing shows that no file reserving that name outlives the failure.
    orvix_test::expect_rejection(
        harness_.call("download_video", nlohmann::json{{"url", site_.url("/status/404")},
                                                        {"outputPath", out("run/transition_upscaled_topaz.mp4")},
                                                        {"newFile", true}}),
        "Download failed: HTTP 404 Not Found", false);
    EXPECT_EQ(entries(dir_.path()), before);
}

// All eight are started before the first answer is awaited, so they can compete for the same free
// name. Sizes 100 to 107 tell the bodies apart, and a path given out twice would leave the set of
// paths one short.
TEST_F(Download, DownloadsStartedTogetherIntoOneNameEachGetAFile) {
    constexpr int kDownloads = 8;
    const auto target = out("run/transition_upscaled_topaz.mp4");
    std::vector<std::future<orvix_test::Answer>> answers;
    for (int i = 0; i < kDownloads; ++i) {
        const auto url = site_.url(fmt::format("/bytes/{}", 100 + i));
        answers.push_back(harness_.start("download_video",
                                         nlohmann::json{{"url", url}, {"outputPath", target}, {"newFile", true}}));
    }
    std::set<std::string> paths;
    for (int i = 0; i < kDownloads; ++i) {
        const auto answer = answers[i].get();
        ASSERT_TRUE(answer.resolved) << answer.text;
        const std::string path = answer.json()["path"];
        paths.insert(path);
        EXPECT_EQ(read_file(path), pattern(100 + i)) << "each download's own body";
    }
    // Which download gets which name depends on timing, so only the whole set is fixed: the plain
    // name and "-2" to "-8", with no gaps.
    std::set<std::string> expected{target};
    for (int i = 2; i <= kDownloads; ++i) expected.insert(out(fmt::format("run/transition_upscaled_topaz-{}.mp4", i)));
    EXPECT_EQ(paths, expected);
    EXPECT_EQ(entries(dir_.path()).size(), 1u + kDownloads) << "the folder and the videos, nothing else";
}

TEST_F(Download, NewFileAbsentNullOrFalseReplacesAndAnswersTheSize) {
    // A null pointer leaves the key out of the arguments, while the text "null" is parsed into a
    // JSON null that is sent.
    const char* values[] = {nullptr, "null", "false"};
    for (const char* value : values) {
        SCOPED_TRACE(value ? value : "absent");
        // Written again in every round; otherwise the previous round's video, which has the same
        // 10 bytes, would satisfy the content check even if nothing were downloaded.
        write_file(out("v.mp4"), "an earlier video");
        auto args = nlohmann::json{{"url", site_.url("/bytes/10")}, {"outputPath", out("v.mp4")}};
        if (value) args["newFile"] = nlohmann::json::parse(value);
        auto answer = harness_.call("download_video", args);
        EXPECT_EQ(answer.text, "\"0.0 MB\"");
        EXPECT_EQ(read_file(out("v.mp4")), pattern(10));
        EXPECT_FALSE(fs::exists(out("v-2.mp4")));
    }
}

TEST(SizeText, RoundsToTheNearestTenth) {
    struct Case {
        std::uint64_t bytes;
        const char* text;
    };
    // The pairs sit on either side of a rounding boundary: 0.05 MB is 52428.8 bytes, 0.15 MB is
    // 157286.4 and 9.95 MB is 10433331.2. The last case shows that the unit stays MB at 1024 and
    // above.
    const Case cases[] = {
        {0, "0.0 MB"},           {52428, "0.0 MB"},          {52429, "0.1 MB"},
        {157286, "0.1 MB"},      {157287, "0.2 MB"},         {209715200, "200.0 MB"},
        {10433331, "9.9 MB"},    {10433332, "10.0 MB"},      {1073741824, "1024.0 MB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(orvix_lib::media::size_text(c.bytes), c.text);
    }
}

}  // namespace
