// Locating ffmpeg and ffprobe, and installing them from zip archives served on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <filesystem>
#include <optional>
#include <sys/stat.h>

#include "media/ffmpeg.hpp"
#include "support/harness.hpp"
#include "support/loopback_server.hpp"
#include "support/media_fixtures.hpp"
#include "util/digest.hpp"
#include "util/encoding.hpp"
#include "util/files.hpp"

namespace fs = std::filesystem;
using orvix_test::read_file;
using orvix_test::write_file;
using orvix_test::write_script;

namespace {

const orvix_lib::Settings& builtin() { return orvix_lib::Settings::builtin(); }

// Gives the digest as hex text, the form in which the settings hold the two expected archive
// digests.
std::string sha256_hex(const std::string& bytes) {
    return orvix_lib::util::hex_encode(orvix_lib::util::sha256(bytes));
}

// Tries four fixed folders in order and gives the bare name back when none holds the program, so
// callers test for "not installed" by comparing with the name they passed. The order has to agree
// with resolve_bin's wherever two of the folders hold a copy, since the next test compares the two
// answers.
std::string first_system_copy(const std::string& name) {
    for (const char* place : {"/usr/local/bin/", "/opt/homebrew/bin/", "/usr/bin/", "/bin/"}) {
        if (fs::exists(place + name)) return place + name;
    }
    return name;
}

// A copy in the bin folder wins as soon as something exists there once links are followed. Its
// kind, its execute bit and whether it runs play no part, so a folder or a 0600 file still hides
// the system copy, while a dangling link does not.
TEST(ResolveBin, BinFolderFirstByMetadataAlone) {
    orvix_test::DataHome home;
    const auto bin = home.app_dir(builtin().app_identifier) / "bin";
    fs::create_directories(bin);
    const std::string system_ffmpeg = first_system_copy("ffmpeg");
    // Stops here without a system copy: the cases that fall through to it would otherwise be
    // compared with a bare name.
    ASSERT_NE(system_ffmpeg, "ffmpeg") << "Debian's ffmpeg package is needed";

    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;  // puts something at bin/ffmpeg
        // True when the answer must be bin/ffmpeg, false when it must be the system copy.
        bool own_copy;
    };
    const Case cases[] = {
        {"nothing there", [](const fs::path&) {}, false},
        {"executable file", [](const fs::path& p) { write_script(p, "exit 0"); }, true},
        {"file without execute bit", [](const fs::path& p) { write_script(p, "exit 0", 0600); }, true},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }, true},
        {"link to a file", [](const fs::path& p) { fs::create_symlink("/bin/sh", p); }, true},
        {"dangling link", [](const fs::path& p) { fs::create_symlink(p.parent_path() / "gone", p); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto own = bin / "ffmpeg";
        // Clears whatever the case before left, be it a file, folder or link. remove_all takes
        // away a link itself and not its target, so /bin/sh stays.
        fs::remove_all(own);
        c.make(own);
        EXPECT_EQ(orvix_lib::resolve_bin("ffmpeg"), c.own_copy ? own.string() : system_ffmpeg);
    }
    // A name found in none of the places comes back unchanged rather than as an error.
    EXPECT_EQ(orvix_lib::resolve_bin("orvix-nowhere-program"), "orvix-nowhere-program");
    EXPECT_EQ(orvix_lib::ffmpeg_bin_dir().value(), bin);
}

TEST(ResolveBin, DataFolderFollowsXdgThenHome) {
    orvix_test::TempDir dir;
    // Only a path: nothing in the test makes this folder, which lets the last check show that the
    // lookup did not make it either.
    const std::string home = (dir / "home").string();
    orvix_test::ScopedEnv home_env("HOME", home.c_str());
    {
        orvix_test::ScopedEnv xdg("XDG_DATA_HOME", nullptr);
        EXPECT_EQ(orvix_lib::ffmpeg_bin_dir().value(), fs::path(home) / ".local/share" / builtin().app_identifier / "bin");
    }
    {
        // A relative XDG_DATA_HOME counts as unset, so the answer falls back to .local/share under
        // HOME.
        orvix_test::ScopedEnv xdg("XDG_DATA_HOME", "relative/ignored");
        EXPECT_EQ(orvix_lib::ffmpeg_bin_dir().value(), fs::path(home) / ".local/share" / builtin().app_identifier / "bin");
    }
    EXPECT_FALSE(fs::exists(home)) << "looking the folder up creates nothing";
}

TEST(CheckFfmpegStatus, OwnCopyAndSystemCopyTogetherAreReady) {
    orvix_test::DataHome home;
    // Neither executable nor able to succeed, yet it counts: the status rests on the file being
    // there, not on running it.
    write_script(home.app_dir(builtin().app_identifier) / "bin" / "ffmpeg", "exit 1", 0644);
    ASSERT_NE(first_system_copy("ffprobe"), "ffprobe");
    orvix_test::Harness harness;
    auto answer = harness.call("check_ffmpeg_status");
    EXPECT_TRUE(answer.resolved);
    // The text is the raw JSON answer, hence the quotes inside the string.
    EXPECT_EQ(answer.text, "\"ready\"");
}

// The status check looks first where each program was found last; whatever changes, its answer
// is the one a look at every place gives.
TEST(CheckFfmpegStatus, LookingFirstWhereAProgramWasFoundStillSeesEveryChange) {
    orvix_test::TempDir dir;
    const std::array<fs::path, 3> places{dir / "a", dir / "b", dir / "c"};
    // A fourth place without a path, as the bin folder is when no data folder can be found.
    const auto place = [&](size_t i) -> std::optional<fs::path> {
        if (i < places.size()) return places[i];
        return std::nullopt;
    };
    // One hint serves all the steps and is not reset between them, so a step can begin with a hint
    // that its own change has just made stale.
    std::atomic<size_t> found_last{0};
    struct Step {
        const char* what;
        std::function<void()> change;
    };
    // The steps build on one another and their order matters. After the second, only c exists, so
    // the program is found at index 2. The third adds a, and the fourth removes c, so a look at
    // index 2 alone would now miss the copy in a.
    const Step steps[] = {
        {"nowhere", [] {}},
        {"in the last place", [&] { write_file(places[2], ""); }},
        {"in the first place too", [&] { write_file(places[0], ""); }},
        {"gone from where it was found", [&] { fs::remove(places[2]); }},
        {"gone from everywhere", [&] { fs::remove(places[0]); }},
        {"a dangling link", [&] { fs::create_symlink(dir / "target", places[1]); }},
        {"the link's target appears", [&] { write_file(dir / "target", ""); }},
        {"the link's target goes", [&] { fs::remove(dir / "target"); }},
        {"a folder of that name", [&] { fs::create_directory(places[0]); }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        // The expected answer comes from a fresh look at all three places. fs::exists follows
        // links, so the link in b counts only while its target is there.
        const bool anywhere = std::ranges::any_of(places, [](const fs::path& p) { return fs::exists(p); });
        // The extra index, 3, is the place without a path; it must be passed over and not taken
        // for a find.
        EXPECT_EQ(orvix_lib::util::any_exists(places.size() + 1, place, found_last), anywhere);
    }
}

// A loopback download site for the two archives and a data folder of its own.
class Install : public ::testing::Test {
protected:
    // What the site answers for one of the two paths. The tests replace it before each install.
    struct Archive {
        int status = 200;
        std::string body;
    };

    // Registers one handler for each archive, once. The handlers hold pointers to the members and
    // read them when a request arrives, so install() changes what is served just by assigning new
    // archives.
    Install() {
        for (auto* archive : {&ffmpeg_, &ffprobe_}) {
            const std::string path = archive == &ffmpeg_ ? "/ffmpeg7intel.zip" : "/ffprobe7intel.zip";
            site_.server().Get(path, [this, archive](const httplib::Request&, httplib::Response& res) {
                // Handlers run on the server's threads while the test's thread assigns the
                // archives.
                std::lock_guard lock(mutex_);
                res.status = archive->status;
                res.set_content(archive->body, archive->status == 200 ? "application/zip" : "text/html");
            });
        }
    }

    fs::path bin() const { return home_.app_dir(builtin().app_identifier) / "bin"; }

    // A zip archive holding `files` (relative path -> shell script body), made with zip(1).
    std::string zip_of(const std::vector<std::pair<std::string, std::string>>& files) {
        // The counter gives each call its own folder and archive name, so files of an earlier
        // package cannot slip into a later one.
        const auto work = home_.root() / ("pkg" + std::to_string(++made_));
        // Packed without execute bits, so the 0755 checked after an install has to come from the
        // installer and not from the archive.
        for (const auto& [path, body] : files) write_script(work / path, body, 0600);
        // Placed outside the packed folder, so that zip does not pick up its own output.
        const auto zip = home_.root() / ("archive" + std::to_string(made_) + ".zip");
        // Changing into the folder first makes the stored names relative: "ffmpeg" sits at the top
        // of the archive, where the installer looks for it.
        orvix_test::shell_ok("cd '" + work.string() + "' && zip -q -r '" + zip.string() + "' .");
        return read_file(zip);
    }
    std::string program_zip(const std::string& name, const std::string& body) { return zip_of({{name, body}}); }

    // Takes the digests from the bodies held now, so it has to be called after the archives are
    // assigned. An empty ffmpeg_digest means the matching one.
    orvix_lib::Settings settings_for(const std::string& ffmpeg_digest = {}) const {
        // A copy, since auto drops the reference; the shared built-in settings stay as they are.
        auto settings = builtin();
        settings.ffmpeg_download_base_url = site_.url();
        settings.ffmpeg_zip_sha256 = ffmpeg_digest.empty() ? sha256_hex(ffmpeg_.body) : ffmpeg_digest;
        settings.ffprobe_zip_sha256 = sha256_hex(ffprobe_.body);
        return settings;
    }

    // Serves the two archives and installs through the dispatcher; the digests match unless one is
    // given for ffmpeg.
    orvix_test::Answer install(Archive ffmpeg, Archive ffprobe, const std::string& ffmpeg_digest = {}) {
        {
            // The scope ends before the call below. The handlers need the same mutex to answer, so
            // holding it any longer would block the very download being waited for.
            std::lock_guard lock(mutex_);
            ffmpeg_ = std::move(ffmpeg);
            ffprobe_ = std::move(ffprobe);
        }
        orvix_test::Harness harness(settings_for(ffmpeg_digest));
        return harness.call("install_ffmpeg");
    }

    std::vector<std::string> requested() const {
        std::vector<std::string> paths;
        for (const auto& r : site_.received()) paths.push_back(r.method + " " + r.path);
        return paths;
    }

    // Sorted, because directory_iterator gives no fixed order. It throws when the bin folder is
    // absent, so comparing with an empty list also proves that the folder was made.
    std::vector<std::string> bin_entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(bin())) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    orvix_test::DataHome home_;
    orvix_test::LoopbackServer site_;
    std::mutex mutex_;
    Archive ffmpeg_, ffprobe_;
    // Must be declared before ffprobe_zip_, whose initialiser already counts it up to 1; archives
    // made inside a test therefore start at 2.
    int made_ = 0;
    // Built by a member function that uses home_ and made_. Members are initialised in declaration
    // order, so this one has to stay below both.
    const std::string ffprobe_zip_ = program_zip("ffprobe", "echo ffprobe");
};

using Paths = std::vector<std::string>;
// The order is part of the expectation: ffmpeg is fetched first, and ffprobe only once ffmpeg is
// in place.
const Paths kBoth{"GET /ffmpeg7intel.zip", "GET /ffprobe7intel.zip"};
const Paths kFfmpegOnly{"GET /ffmpeg7intel.zip"};

TEST_F(Install, InstallsBothProgramsAndAnswersTheVersionLine) {
    // The doubled backslashes reach the shell as \r\n, so the program prints a line ended by CR
    // LF. The expected answer has neither character.
    const auto ffmpeg_zip = program_zip("ffmpeg", "printf 'ffmpeg version 7.0-test\\r\\nbuilt today\\n'");
    // Digests compare without regard to letter case.
    auto upper = sha256_hex(ffmpeg_zip);
    std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });

    auto answer = install({200, ffmpeg_zip}, {200, ffprobe_zip_}, upper);
    ASSERT_TRUE(answer.resolved) << answer.text;
    EXPECT_EQ(answer.text, "\"ffmpeg version 7.0-test\"");
    EXPECT_EQ(requested(), kBoth);
    EXPECT_EQ(bin_entries(), (Paths{"ffmpeg", "ffprobe"})) << "archives removed";
    for (const char* name : {"ffmpeg", "ffprobe"}) {
        // The archive stored these files as 0600.
        EXPECT_EQ(fs::status(bin() / name).permissions(), static_cast<fs::perms>(0755)) << name;
        EXPECT_EQ(orvix_lib::resolve_bin(name), (bin() / name).string());
    }
    EXPECT_EQ(orvix_test::Harness().call("check_ffmpeg_status").text, "\"ready\"");

    // Nothing is skipped when the programs are there already: both are fetched and replaced.
    answer = install({200, program_zip("ffmpeg", "echo second")}, {200, program_zip("ffprobe", "echo new")});
    EXPECT_EQ(answer.text, "\"second\"");
    // Two installs of two requests each.
    EXPECT_EQ(site_.count(), 4u);
    EXPECT_EQ(read_file(bin() / "ffprobe"), "#!/bin/sh\necho new\n");
}

// The answer is ffmpeg's standard output up to the first line feed, provided that it exits with
// status 0. A non-zero status and a signal give the same rejection.
TEST_F(Install, VerificationRunDecidesTheAnswer) {
    struct Case {
        const char* what;
        const char* script;
        bool resolved;
        std::string text;
    };
    // Empty output and an empty first line differ: the first gives the fixed text, the second an
    // empty string. The octal \377 is the byte FF, which no UTF-8 text contains, and it becomes
    // U+FFFD, the bytes EF BF BD.
    const Case cases[] = {
        {"one line without line feed", "printf 'only line'", true, "only line"},
        {"nothing on standard output", "echo 'version on stderr' >&2", true, "FFmpeg installed"},
        {"output beginning with a line feed", "printf '\\nffmpeg version 7'", true, ""},
        {"invalid UTF-8 replaced", "printf 'v\\377\\n'", true, "v\xEF\xBF\xBD"},
        {"exit status 1", "echo 'ffmpeg version 7'; exit 1", false, "Downloaded FFmpeg binary failed to run"},
        {"ended by a signal", "kill -9 $$", false, "Downloaded FFmpeg binary failed to run"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto answer = install({200, program_zip("ffmpeg", c.script)}, {200, ffprobe_zip_});
        EXPECT_EQ(answer.resolved, c.resolved);
        // A resolved answer is decoded from JSON first, so the table holds plain text for both
        // outcomes.
        EXPECT_EQ(answer.resolved ? answer.json().get<std::string>() : answer.error(), c.text);
        // Both programs stay installed whatever the verification found.
        EXPECT_EQ(orvix_test::Harness().call("check_ffmpeg_status").text, "\"ready\"");
    }
}

TEST_F(Install, VerificationThatCannotStart) {
    // An ffmpeg whose interpreter does not exist: execution fails with the system's text.
    const auto work = home_.root() / "bad";
    fs::create_directories(work);
    // Written directly, because write_script would put its own #!/bin/sh line first.
    write_file(work / "ffmpeg", "#!/nonexistent/interpreter\n");
    orvix_test::shell_ok("cd '" + work.string() + "' && zip -q bad.zip ffmpeg");
    auto answer = install({200, read_file(work / "bad.zip")}, {200, ffprobe_zip_});
    // The file itself exists; the system reports the missing interpreter with this same error. A
    // program that starts and then fails gets the other message, the one in the test above.
    EXPECT_EQ(answer.error(), "FFmpeg verification failed: No such file or directory");
}

TEST_F(Install, FailuresStopAtTheFirstAndSayWhere) {
    struct Case {
        const char* what;
        Archive ffmpeg;
        Archive ffprobe;
        std::string digest;  // for ffmpeg; empty: the right one
        std::string error;
        // Requests made by this case alone.
        Paths requests;
        // What the bin folder holds afterwards, in sorted order as bin_entries gives it.
        Paths left_in_bin;
    };
    const auto good_ffmpeg = program_zip("ffmpeg", "echo v");
    // A failure with ffmpeg means that ffprobe is not requested, and one with ffprobe leaves the
    // finished ffmpeg in place. In the last case unpacking succeeded, so the archive is gone and
    // its contents stay, although the program was not at the top level.
    const Case cases[] = {
        {"ffmpeg archive missing", {404, "<html>gone</html>"}, {200, ffprobe_zip_}, "",
         "Download failed for ffmpeg (HTTP 404 Not Found)", kFfmpegOnly, {}},
        {"status without a phrase", {599, "odd"}, {200, ffprobe_zip_}, "",
         "Download failed for ffmpeg (HTTP 599 <unknown status code>)", kFfmpegOnly, {}},
        {"ffprobe archive failing", {200, good_ffmpeg}, {503, "busy"}, "",
         "Download failed for ffprobe (HTTP 503 Service Unavailable)", kBoth, {"ffmpeg"}},
        {"digest differs", {200, good_ffmpeg}, {200, ffprobe_zip_}, sha256_hex("something else"),
         "SHA-256 mismatch for ffmpeg.zip", kFfmpegOnly, {}},
        {"program only inside a subfolder", {200, zip_of({{"inner/ffmpeg", "echo v"}, {"README", "x"}})},
         {200, ffprobe_zip_}, "", "ffmpeg not found after extraction", kFfmpegOnly, {"README", "inner"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The installer has to make the folder again before it can fail, or bin_entries would
        // throw below.
        fs::remove_all(bin());
        // The site's record grows over all the cases, so each one looks only at what came after
        // this count. The first two cases make one request each, so the third starts at 2 and owns
        // entries 2 and 3.
        const size_t before = site_.count();
        auto answer = install(c.ffmpeg, c.ffprobe, c.digest);
        EXPECT_FALSE(answer.resolved);
        EXPECT_EQ(answer.error(), c.error);
        const auto all = requested();
        EXPECT_EQ(Paths(all.begin() + static_cast<long>(before), all.end()), c.requests);
        EXPECT_EQ(bin_entries(), c.left_in_bin);
    }
}

TEST_F(Install, UnzipFailuresKeepTheArchive) {
    // Bytes that match their digest but are no zip archive: unzip's own complaint ends the message.
    auto answer = install({200, "not a zip archive"}, {200, ffprobe_zip_});
    // Here unzip ran and reported a failure; the second half of the test expects other wording for
    // an unzip that could not be started.
    orvix_test::expect_rejection(answer, "Unzip failed for ffmpeg: ", true);
    EXPECT_NE(answer.error().find("End-of-central-directory signature not found"), std::string::npos);
    EXPECT_TRUE(answer.error().ends_with("\n")) << "passed on unchanged";
    EXPECT_EQ(bin_entries(), Paths{"ffmpeg.zip"});
    EXPECT_EQ(read_file(bin() / "ffmpeg.zip"), "not a zip archive");

    // unzip is looked up on PATH; without it the archive stays too.
    fs::remove_all(bin());
    const std::string empty_path = (home_.root() / "empty-path").string();
    fs::create_directories(empty_path);
    // Built before PATH changes, because making an archive itself needs zip from PATH.
    const auto ffmpeg_zip = program_zip("ffmpeg", "echo v");
    orvix_test::ScopedEnv path("PATH", empty_path.c_str());
    answer = install({200, ffmpeg_zip}, {200, ffprobe_zip_});
    EXPECT_EQ(answer.error(), "Failed to unzip ffmpeg: No such file or directory");
    EXPECT_EQ(bin_entries(), Paths{"ffmpeg.zip"});
}

TEST_F(Install, TransportFailures) {
    // The body ends early: the server announces more than it sends, then closes.
    site_.server().Get("/cut/ffmpeg7intel.zip", [](const httplib::Request&, httplib::Response& res) {
        // Announces 100000 bytes, sends 1000 on the first call and gives up on the next, when the
        // offset is 1000. The client sees a good status and then a body that breaks off.
        res.set_content_provider(100000, "application/zip", [](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset > 0) return false;
            sink.write(std::string(1000, 'z').data(), 1000);
            return true;
        });
    });
    // No archive has been assigned, so the digests are those of empty bodies. That does not
    // matter, as the download fails before any digest is compared.
    auto settings = settings_for();
    settings.ffmpeg_download_base_url = site_.url("/cut");
    auto answer = orvix_test::Harness(settings).call("install_ffmpeg");
    orvix_test::expect_rejection(answer, "Failed to read ffmpeg download: ", true);
    // The bytes that did arrive leave no file behind, and the folder exists already.
    EXPECT_EQ(bin_entries(), Paths{});

    site_.stop();
    answer = orvix_test::Harness(settings_for()).call("install_ffmpeg");
    // With nothing listening there is no response at all, which is worded differently from a body
    // that breaks off.
    orvix_test::expect_rejection(answer, "Failed to download ffmpeg: ", true);
}

TEST_F(Install, BinFolderThatCannotBeMade) {
    // The data folder's place is taken by an ordinary file.
    write_file(home_.root() / "data", "a file");
    auto answer = install({200, program_zip("ffmpeg", "echo v")}, {200, ffprobe_zip_});
    orvix_test::expect_rejection(answer, "Failed to create bin dir: ", true);
    // The folder is made before anything is fetched, so this failure costs no download.
    EXPECT_EQ(site_.count(), 0u);
}

}  // namespace
