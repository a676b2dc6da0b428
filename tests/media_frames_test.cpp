// extract_frames through the dispatcher with Debian's ffmpeg and ffprobe, and its helpers.
#include <gtest/gtest.h>

#include <fmt/core.h>

#include <filesystem>
#include <future>
#include <set>
#include <sys/stat.h>

#include "media/frames.hpp"
#include "support/harness.hpp"
#include "support/media_fixtures.hpp"
#include "util/encoding.hpp"

namespace fs = std::filesystem;
using orvix_test::read_file;
using orvix_test::write_file;
using orvix_test::write_script;

namespace {

const std::string kIdentifier = orvix_lib::Settings::builtin().app_identifier;

// Clips made once for the whole file; each test has its own data folder and output folders.
class Frames : public ::testing::Test {
protected:
    // Encoding the clips is slow, so the tests share them and must not change their contents.
    // Whatever a test writes goes below its own home_.
    static void SetUpTestSuite() {
        clips_ = new orvix_test::TempDir;
        const auto& d = *clips_;
        orvix_test::make_clip(d / "ten.mp4", "10");
        orvix_test::make_clip(d / "short.mp4", "0.03", 100);
        orvix_test::make_image(d / "still.png");
        // Renamed after encoding to get an upper-case extension, which the copying tests expect to
        // find again unchanged.
        fs::rename(d / "still.png", d / "still.PNG");
        orvix_test::make_image(d / "still.tif");
        orvix_test::make_image(d / "still.bmp");
        // A raw H.264 stream has no container duration: ffprobe prints N/A.
        orvix_test::run_ok("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc=duration=1:size=320x240", "-f",
                                      "h264", "-y", (d / "raw.h264").string()});
        // Blue pictures, then red ones for the last frames: clips whose last frame the first seek
        // misses (below 20 frames a second; sound for five seconds after one of video).
        make_colour_clip(d / "ten-fps.mp4", 10, "9.9", "0.1");
        // Ten pictures in five seconds, the red one at 4.5. The first seek goes to 5 - 0.05 =
        // 4.95, after the last picture has begun, and finds none.
        make_colour_clip(d / "two-fps.mp4", 2, "4.5", "0.5");
        // Three pictures, at 0, 2 and 4 seconds. The first seek, to 5.95, is almost two seconds
        // late, so a small fixed step back would not reach the red one.
        make_colour_clip(d / "one-every-two-seconds.mp4", 0.5, "4", "2");
        // 24 blue pictures and one red one at 0.96 seconds, while the sound makes the file last
        // five. A seek derived from the file's length lands about four seconds past the last
        // picture.
        make_colour_clip(d / "sound-outlasts-red-end.mp4", 25, "0.96", "0.04", "5");
        make_colour_clip(d / "sound-outlasts-red-end.mkv", 25, "0.96", "0.04", "5");
        write_file(d / "unreadable.mp4", std::string(4096, 'x'));
        // This and the next file lie on either side of the limit: 999 bytes are refused, 1000
        // accepted. They hold no picture data, which works because still images are copied and not
        // decoded.
        write_file(d / "tiny.png", std::string(999, 'p'));
        write_file(d / "small-enough.png", std::string(1000, 'p'));
    }
    static void TearDownTestSuite() {
        delete clips_;
        clips_ = nullptr;
    }

    // Noise keeps each picture's JPEG above the smallest accepted frame.
    static void make_colour_clip(const fs::path& path, double rate, const std::string& blue_seconds,
                                 const std::string& red_seconds, const std::string& sound_seconds = "") {
        // Gives for instance "color=c=blue:s=320x240:r=10.000000:d=9.9" once the parts are joined.
        const std::string source = ":s=320x240:r=" + std::to_string(rate) + ":d=";
        std::vector<std::string> args{"-v", "error", "-f", "lavfi", "-i", "color=c=blue" + source + blue_seconds,
                                      "-f", "lavfi", "-i", "color=c=red" + source + red_seconds};
        const std::vector<std::string> sound{"-f", "lavfi", "-i", "sine=duration=" + sound_seconds};
        // The sound has to be the third input, after both colours, because the map option further
        // down calls it 2:a.
        if (!sound_seconds.empty()) args.insert(args.end(), sound.begin(), sound.end());
        const std::vector<std::string> video{
            "-filter_complex", "[0:v][1:v]concat=n=2:v=1:a=0,noise=alls=40:allf=t,format=yuv420p[v]", "-map", "[v]"};
        // Added only now, since ffmpeg wants all inputs named before the options that belong to
        // the output.
        args.insert(args.end(), video.begin(), video.end());
        if (!sound_seconds.empty()) args.insert(args.end(), {"-map", "2:a"});
        args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-y", path.string()});
        orvix_test::run_ok("ffmpeg", args);
    }

    // Whether a picture is red as a whole (its mean colour), rather than blue.
    static bool is_red(const std::string& picture) {
        // Scaling to one pixel averages the whole picture, and rgb24 writes that pixel as three
        // bytes: red, green, blue.
        const std::string rgb = orvix_test::run_ok(
            "ffmpeg", {"-v", "error", "-i", picture, "-vf", "scale=1:1", "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"});
        // No output, or more than one pixel, counts as not red, so a frame that cannot be read
        // fails the test.
        if (rgb.size() != 3) return false;
        const auto red = static_cast<unsigned char>(rgb[0]);
        const auto blue = static_cast<unsigned char>(rgb[2]);
        // Pure red is (255, 0, 0) and pure blue (0, 0, 255). The wide limits leave room for the
        // added noise and for compression.
        return red > 150 && blue < 100;
    }

    static std::string clip(const std::string& name) { return (*clips_ / name).string(); }
    // Only names a path; the folder is left for extract_frames to make.
    std::string out(const std::string& name = "run") const { return (home_.root() / name).string(); }
    fs::path bin() const { return home_.app_dir(kIdentifier) / "bin"; }

    // Sends no newFolder, so the frames go into exactly the folder given.
    orvix_test::Answer extract(const std::string& a, const std::string& b, const std::string& dir) {
        return harness_.call("extract_frames", nlohmann::json{{"clipA", a}, {"clipB", b}, {"outputDir", dir}});
    }

    // ffmpeg and ffprobe in the bin folder that note their arguments (one per line, then "--")
    // and hand over to the real programs.
    fs::path log_calls() {
        // Call it before extracting. It works because the bin folder is searched first, so these
        // scripts are found ahead of the system's programs.
        const auto log = home_.root() / "calls.log";
        for (const char* name : {"ffmpeg", "ffprobe"}) {
            // printf repeats its format for each argument, which gives one line apiece, and >>
            // keeps the calls in order in one log. exec hands over the output and exit status of
            // the program in /usr/bin, so the caller notices no difference.
            write_script(bin() / name, "printf '%s\\n' " + std::string(name) + " \"$@\" -- >> '" + log.string() +
                                           "'\nexec /usr/bin/" + name + " \"$@\"");
        }
        return log;
    }

    // Shared by all the tests of the suite: made in SetUpTestSuite and deleted in
    // TearDownTestSuite.
    static orvix_test::TempDir* clips_;
    orvix_test::DataHome home_;
    orvix_test::Harness harness_;
};

orvix_test::TempDir* Frames::clips_ = nullptr;

// Uses the library's own encoder, so a comparison with it checks the MIME type and the file's
// bytes. The encoding itself is pinned by a literal in the last test.
std::string data_uri(const std::string& mime, const fs::path& file) {
    return "data:" + mime + ";base64," + orvix_lib::util::base64_encode(read_file(file));
}

// Builds the text that log_calls writes, one argument to a line.
std::string lines(std::initializer_list<std::string> words) {
    std::string text;
    for (const auto& w : words) text += w + "\n";
    return text;
}

TEST_F(Frames, VideosGiveTheLastFrameOfAAndTheFirstOfB) {
    const auto log = log_calls();
    const auto dir = out();
    auto answer = extract(clip("ten.mp4"), clip("short.mp4"), dir);
    ASSERT_TRUE(answer.resolved) << answer.text;

    const auto a = dir + "/frame_a_last.jpg";
    const auto b = dir + "/frame_b_first.jpg";
    const auto json = answer.json();
    // The names follow the transition and not the clips: its first frame is the last one of A, and
    // its last frame is the first one of B.
    EXPECT_EQ(json["first_frame_path"], a);
    EXPECT_EQ(json["last_frame_path"], b);
    // Compared inside EXPECT_TRUE so that a failure prints the short note and not two long base64
    // texts.
    EXPECT_TRUE(json["first_frame_base64"] == data_uri("image/jpeg", a)) << "data URI of A's frame file";
    EXPECT_TRUE(json["last_frame_base64"] == data_uri("image/jpeg", b)) << "data URI of B's frame file";
    // The record's members in their declared order.
    const auto at = [&](const char* key) { return answer.text.find(std::string("\"") + key + "\":"); };
    // The order is read from the raw text, because nlohmann::json sorts the keys of an object when
    // it parses it.
    EXPECT_LT(at("first_frame_path"), at("last_frame_path"));
    EXPECT_LT(at("last_frame_path"), at("first_frame_base64"));
    EXPECT_LT(at("first_frame_base64"), at("last_frame_base64"));
    EXPECT_GE(fs::file_size(a), 1000u);
    // The whole log is compared, so an extra call would fail too. A ten-second clip is probed once
    // and read at 10 - 0.05 = 9.950 with no second try; B needs neither a probe nor a seek.
    EXPECT_EQ(read_file(log),
              lines({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                     "default=noprint_wrappers=1:nokey=1", clip("ten.mp4"), "--",
                     "ffmpeg", "-y", "-ss", "9.950", "-i", clip("ten.mp4"), "-frames:v", "1", "-q:v", "2", a, "--",
                     "ffmpeg", "-y", "-i", clip("short.mp4"), "-frames:v", "1", "-q:v", "2", b, "--"}));
}

TEST_F(Frames, SeekNeverGoesBelowZero) {
    const auto log = log_calls();
    auto answer = extract(clip("short.mp4"), clip("still.bmp"), out());
    ASSERT_TRUE(answer.resolved) << answer.text;
    // 0.03 - 0.05 would be negative and is raised to zero. The line feeds around the words make
    // the match cover whole arguments.
    EXPECT_NE(read_file(log).find("\n-ss\n0.000\n"), std::string::npos) << read_file(log);
}

TEST_F(Frames, SeekTimeFromWhatFfprobePrints) {
    struct Case {
        const char* printed;
        const char* seek;
    };
    // White space around the number, a plus sign and an exponent are accepted. 0.05 is then taken
    // off, anything below zero or not a number becomes 0, and the result gets three decimals: 12.5
    // gives 12.450, and 0.0505 leaves 0.0005, which rounds to 0.001.
    const Case cases[] = {
        {"8.0", "7.950"}, {"0.02", "0.000"},       {" \n12.5\t\n", "12.450"}, {"1e1", "9.950"},
        {"+3", "2.950"},  {"-4", "0.000"},          {"nan", "0.000"},          {"0.0505", "0.001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.printed);
        // The '%s' format prints the text exactly, with no line feed added, so the white space in
        // the table is all that the parser meets.
        write_script(bin() / "ffprobe", std::string("printf '%s' '") + c.printed + "'");
        // A stand-in ffmpeg that shows its seek argument in its complaint.
        write_script(bin() / "ffmpeg", "printf 'seek=%s\\n' \"$3\" >&2; exit 1");
        // The arguments begin with -y, -ss and the time, so $3 is the time. As this ffmpeg fails,
        // its complaint carries the seek back in the error.
        auto answer = extract(clip("ten.mp4"), clip("still.bmp"), out());
        EXPECT_EQ(answer.error(), std::string("FFmpeg error: seek=") + c.seek + "\n");
    }
}

// A seek past the last picture makes no frame, so extraction has to look further back. Finding any
// picture is not enough, as the clips are blue up to their last one.
TEST_F(Frames, LastFrameOfClipsThatTheFirstSeekMisses) {
    struct Case {
        const char* what;
        const char* clip;
    };
    const Case cases[] = {
        {"10 frames a second", "ten-fps.mp4"},
        {"2 frames a second", "two-fps.mp4"},
        {"one frame every two seconds", "one-every-two-seconds.mp4"},
        {"sound that outlasts the picture", "sound-outlasts-red-end.mp4"},
        {"sound that outlasts the picture, no stream duration", "sound-outlasts-red-end.mkv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // One folder per clip, so that a red frame from an earlier case cannot pass for this
        // one's.
        const auto dir = out(c.clip);
        auto answer = extract(clip(c.clip), clip("still.bmp"), dir);
        ASSERT_TRUE(answer.resolved) << answer.text;
        const std::string frame = dir + "/frame_a_last.jpg";
        EXPECT_EQ(answer.json()["first_frame_path"], frame);
        EXPECT_TRUE(is_red(frame)) << "not the last picture";
    }
}

TEST_F(Frames, AClipWithoutAnyVideoFrameIsNotFoundEvenOverAnEarlierFrame) {
    // An ffmpeg that succeeds without writing anything, however it is asked.
    write_script(bin() / "ffmpeg", "exit 0");
    const auto dir = out();
    fs::create_directories(dir);
    // Frames from an earlier run.
    write_file(dir + "/frame_a_last.jpg", std::string(5000, 'o'));
    // 5000 bytes are well above the minimum size, so the size check could not tell these old
    // frames from new ones. They must be gone or disregarded before the check for the file.
    write_file(dir + "/frame_b_first.jpg", std::string(5000, 'o'));
    // A failed ASSERT returns from this lambda only, so the check for clip B still runs when the
    // one for A fails.
    const auto expect_not_found = [](const orvix_test::Answer& answer, const std::string& message) {
        ASSERT_FALSE(answer.resolved) << "an earlier run's frame passed for this one's";
        EXPECT_EQ(answer.error(), message);
    };
    // The bin folder has no ffprobe here, so the system's own still reads the clip's length.
    expect_not_found(extract(clip("ten.mp4"), clip("still.bmp"), dir),
                     "Frame not found for Clip A: " + dir + "/frame_a_last.jpg");
    // A is a still image and is copied without ffmpeg, which brings the run as far as clip B.
    expect_not_found(extract(clip("still.bmp"), clip("short.mp4"), dir),
                     "Frame not found for Clip B: " + dir + "/frame_b_first.jpg");
}

TEST_F(Frames, FramesLandExactlyInAFolderWhoseNameHoldsAPercentSign) {
    const auto log = log_calls();
    // ffmpeg's image writer reads a percent sign in a file name as a pattern: "%d" and "%03d"
    // would become a frame number, and "%%" a single sign.
    for (const std::string name : {"50% off", "a%03db", "%d", "100%%"}) {
        SCOPED_TRACE(name);
        // The hash gives each case its own parent whose name holds no percent sign, so a frame
        // written to a wrongly expanded name would show up beside the intended folder.
        const auto parent = home_.root() / ("p-" + std::to_string(std::hash<std::string>{}(name)));
        const std::string dir = (parent / name).string();
        auto answer = extract(clip("ten.mp4"), clip("short.mp4"), dir);
        ASSERT_TRUE(answer.resolved) << answer.text;
        EXPECT_GE(fs::file_size(dir + "/frame_a_last.jpg"), 1000u);
        EXPECT_GE(fs::file_size(dir + "/frame_b_first.jpg"), 1000u);
        // Nothing written anywhere else.
        std::set<std::string> names;
        // Lists folders as well as files, which is why the expected set includes the folder
        // itself.
        for (const auto& entry : fs::recursive_directory_iterator(parent)) {
            names.insert(fs::relative(entry.path(), parent).string());
        }
        EXPECT_EQ(names, (std::set<std::string>{name, name + "/frame_a_last.jpg", name + "/frame_b_first.jpg"}));
    }
    // The writer is told to take the name as it stands.
    const std::string calls = read_file(log);
    // "-update 1" makes the writer treat the name as one plain file. It stands just before the
    // output path, whose beginning closes the match. The exact call list for a plain folder name,
    // checked further up, does not have it.
    EXPECT_NE(calls.find("\n-q:v\n2\n-update\n1\n" + (home_.root() / "p-").string()), std::string::npos) << calls;
}

TEST_F(Frames, StillImagesAreCopiedWithTheirOwnExtension) {
    // Programs that must not run: both clips are still images.
    write_script(bin() / "ffmpeg", "touch '" + out("ran") + "'; exit 1");
    // Either program would leave the file "ran" behind, and the test ends by checking that it is
    // absent.
    write_script(bin() / "ffprobe", "touch '" + out("ran") + "'; exit 1");
    ::chmod(clip("still.PNG").c_str(), 0640);

    struct Case {
        const char* a;
        const char* b;
        const char* a_name;
        const char* b_name;
        const char* a_mime;
        const char* b_mime;
    };
    // The copy keeps the extension letter for letter, so .PNG stays upper case. A TIFF is copied
    // as .tif, but its data URI says image/jpeg, the type used for extensions without one of their
    // own.
    const Case cases[] = {
        {"still.PNG", "still.tif", "frame_a_last.PNG", "frame_b_first.tif", "image/png", "image/jpeg"},
        {"still.bmp", "small-enough.png", "frame_a_last.bmp", "frame_b_first.png", "image/bmp", "image/png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a);
        // Both cases use the same folder; their frames differ in extension and do not overwrite
        // one another.
        const auto dir = out();
        auto answer = extract(clip(c.a), clip(c.b), dir);
        ASSERT_TRUE(answer.resolved) << answer.text;
        const auto a = dir + "/" + c.a_name;
        const auto b = dir + "/" + c.b_name;
        const auto json = answer.json();
        EXPECT_EQ(json["first_frame_path"], a);
        EXPECT_EQ(json["last_frame_path"], b);
        EXPECT_EQ(read_file(a), read_file(clip(c.a)));
        EXPECT_TRUE(json["first_frame_base64"] == data_uri(c.a_mime, clip(c.a)));
        EXPECT_TRUE(json["last_frame_base64"] == data_uri(c.b_mime, clip(c.b)));
        // The 0640 set above makes this telling for still.PNG, as it is not the mode a new file
        // usually gets.
        EXPECT_EQ(fs::status(a).permissions(), fs::status(clip(c.a)).permissions()) << "permission bits copied";
    }
    EXPECT_FALSE(fs::exists(out("ran")));
}

TEST_F(Frames, FailuresInTheOrderTheyArise) {
    const auto dir = out();
    write_file(home_.root() / "plain-file", "x");
    // No folder can be made below an ordinary file, so this path fails before either clip is
    // touched.
    const std::string under_file = (home_.root() / "plain-file" / "run").string();
    struct Case {
        const char* what;
        std::string a;
        std::string b;
        std::string dir;
        std::string error;  // exact, or a prefix when it ends with the system's own text
        bool prefix = false;
    };
    // The rows follow the order of the work: folder, frame A, frame B, then the checks of A and of
    // B. With a too small A and a missing B, the error about B wins, because both frames are made
    // before either is checked. An ffprobe that fails prints nothing on standard output, so its
    // error ends after the colon.
    const Case cases[] = {
        {"output folder under a file", clip("ten.mp4"), clip("short.mp4"), under_file,
         "Failed to create output dir: ", true},
        {"still image A missing", clip("absent.png"), clip("short.mp4"), dir, "Failed to copy image A: ", true},
        {"ffprobe cannot read A", clip("unreadable.mp4"), clip("short.mp4"), dir, "Failed to parse duration: "},
        {"video A missing", clip("absent.mp4"), clip("short.mp4"), dir, "Failed to parse duration: "},
        {"no container duration", clip("raw.h264"), clip("short.mp4"), dir, "Failed to parse duration: N/A"},
        {"still image B missing", clip("still.bmp"), clip("absent.tif"), dir, "Failed to copy image B: ", true},
        {"video B missing", clip("still.bmp"), clip("absent.mp4"), dir, "FFmpeg error: ", true},
        {"B too small", clip("still.bmp"), clip("tiny.png"), dir,
         "Frame too small for Clip B (999B): " + dir + "/frame_b_first.png"},
        {"both frames made before any check", clip("tiny.png"), clip("absent.mp4"), dir, "FFmpeg error: ", true},
        {"A checked before B", clip("tiny.png"), clip("tiny.png"), dir,
         "Frame too small for Clip A (999B): " + dir + "/frame_a_last.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto answer = extract(c.a, c.b, c.dir);
        // Without the prefix flag the message must match exactly, so the rows that end after
        // "duration: " also prove that nothing follows.
        orvix_test::expect_rejection(answer, c.error, c.prefix);
    }
    // A failure leaves what was written: the copied image that was too small.
    EXPECT_EQ(fs::file_size(dir + "/frame_b_first.png"), 999u);
    // ffmpeg's own complaint about the missing clip B is passed on.
    EXPECT_NE(extract(clip("still.bmp"), clip("absent.mp4"), dir).error().find("No such file or directory"),
              std::string::npos);
}

TEST_F(Frames, ProgramsThatCannotStart) {
    // The bin folder is searched first, so a copy there without the execute bit is found and fails.
    write_script(bin() / "ffprobe", "exit 0", 0644);
    EXPECT_EQ(extract(clip("ten.mp4"), clip("short.mp4"), out()).error(),
              "ffprobe failed (is FFmpeg installed?): Permission denied");

    // The broken ffprobe is still in place but does not matter: A is a still image, and B's first
    // frame needs no duration.
    write_script(bin() / "ffmpeg", "exit 0", 0644);
    EXPECT_EQ(extract(clip("still.bmp"), clip("short.mp4"), out()).error(), "FFmpeg failed: Permission denied");
}

TEST_F(Frames, FfmpegComplaintIsPassedOnWhole) {
    // The leading spaces and both closing line feeds must survive, so the message shows three
    // spaces after the colon. Only the invalid byte changes, to U+FFFD.
    write_script(bin() / "ffmpeg", "printf '  first line\\n\\377second\\n\\n' >&2; exit 2");
    EXPECT_EQ(extract(clip("still.bmp"), clip("short.mp4"), out()).error(),
              "FFmpeg error:   first line\n\xEF\xBF\xBDsecond\n\n");
}

TEST_F(Frames, PathsBeginningWithADashAreNotOptions) {
    const auto log = log_calls();
    // The clip names have to begin with the dash itself, so they must be relative, and the files
    // are copied into the folder they are relative to.
    orvix_test::ScopedCwd cwd(home_.root().path());
    fs::copy_file(clip("ten.mp4"), "-a.mp4");
    fs::copy_file(clip("short.mp4"), "-b.mp4");

    auto answer = extract("-a.mp4", "-b.mp4", "-out");
    ASSERT_TRUE(answer.resolved) << answer.text;
    // The answer repeats the folder as the caller wrote it; the "./" appears only in what the
    // programs are given.
    EXPECT_EQ(answer.json()["first_frame_path"], "-out/frame_a_last.jpg");
    EXPECT_EQ(answer.json()["last_frame_path"], "-out/frame_b_first.jpg");
    // "./-a.mp4" names the same file as "-a.mp4" but cannot be read as an option. The output path
    // needs the prefix as well.
    EXPECT_EQ(read_file(log),
              lines({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                     "default=noprint_wrappers=1:nokey=1", "./-a.mp4", "--",
                     "ffmpeg", "-y", "-ss", "9.950", "-i", "./-a.mp4", "-frames:v", "1", "-q:v", "2",
                     "./-out/frame_a_last.jpg", "--",
                     "ffmpeg", "-y", "-i", "./-b.mp4", "-frames:v", "1", "-q:v", "2", "./-out/frame_b_first.jpg",
                     "--"}));
}

TEST_F(Frames, FolderIsJoinedAsTextAndEarlierFramesAreReplaced) {
    // Ends in a slash on purpose. Joining adds another, so the answer holds
    // "run//frame_a_last.png", which is the same file for the system.
    const auto dir = out("nested/run") + "/";
    write_file(home_.root() / "marker.png", std::string(5000, 'm'));
    fs::create_directories(dir);
    write_file(dir + "frame_a_last.png", "old frame from an earlier run");

    auto answer = extract((home_.root() / "marker.png").string(), clip("still.bmp"), dir);
    ASSERT_TRUE(answer.resolved) << answer.text;
    EXPECT_EQ(answer.json()["first_frame_path"], dir + "/frame_a_last.png");
    // The copy must replace the earlier file completely, old content and length included.
    EXPECT_EQ(read_file(dir + "frame_a_last.png"), std::string(5000, 'm'));
}

// A run asks for a folder of its own: the page's name when it is free, else the next free one. What
// is already there, an earlier run's files above all, is never written to.
TEST_F(Frames, NewFolderTakesTheNextFreeNameAndLeavesWhatIsThereAlone) {
    // What may already occupy a name. Each kind makes the name taken, even the link, although
    // fs::exists would call it absent.
    enum class Kind { folder, file, dangling_link };
    struct Existing {
        const char* name;
        Kind kind = Kind::folder;
    };
    struct Case {
        const char* what;
        std::vector<Existing> existing;
        const char* folder;  // the one the frames land in
    };
    // Numbering starts at 2 and stops at the first free name: with run, run-2 and run-4 taken, the
    // answer is run-3 and not run-5.
    const Case cases[] = {
        {"free name, missing parents made", {}, "run"},
        {"an earlier run", {{"run"}}, "run-2"},
        {"the first gap after earlier runs", {{"run"}, {"run-2"}, {"run-4"}}, "run-3"},
        {"a file of that name", {{"run", Kind::file}}, "run-2"},
        {"a link to nowhere is never followed", {{"run", Kind::dangling_link}}, "run-2"},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto parent = home_.root() / fmt::format("case{}", index++) / "clips";
        // Left out when nothing exists beforehand, so that the first case shows the missing
        // parents being made as well.
        if (!c.existing.empty()) fs::create_directories(parent);
        for (const auto& e : c.existing) {
            const auto path = parent / e.name;
            if (e.kind == Kind::folder) {
                fs::create_directories(path);
                // Has the same name as the frame about to be copied, so writing into this folder
                // would change its content and be noticed.
                write_file(path / "frame_a_last.PNG", "an earlier run's frame");
            }
            if (e.kind == Kind::file) write_file(path, "a file");
            // The target does not exist, but making a folder through the link could create it. The
            // check at the end looks for exactly that.
            if (e.kind == Kind::dangling_link) fs::create_symlink(parent / "nowhere", path);
        }
        auto answer = harness_.call("extract_frames", nlohmann::json{{"clipA", clip("still.PNG")},
                                                                     {"clipB", clip("still.bmp")},
                                                                     {"outputDir", (parent / "run").string()},
                                                                     {"newFolder", true}});
        ASSERT_TRUE(answer.resolved) << answer.text;
        const auto folder = (parent / c.folder).string();
        EXPECT_EQ(answer.json()["first_frame_path"], folder + "/frame_a_last.PNG");
        EXPECT_EQ(answer.json()["last_frame_path"], folder + "/frame_b_first.bmp");
        EXPECT_EQ(read_file(folder + "/frame_a_last.PNG"), read_file(clip("still.PNG")));
        // Goes over the same entries again after the run, to show that each is as it was left.
        for (const auto& e : c.existing) {
            const auto path = parent / e.name;
            switch (e.kind) {
                case Kind::folder: EXPECT_EQ(read_file(path / "frame_a_last.PNG"), "an earlier run's frame"); break;
                case Kind::file: EXPECT_EQ(read_file(path), "a file"); break;
                case Kind::dangling_link: EXPECT_FALSE(fs::exists(parent / "nowhere")); break;
            }
        }
    }
}

TEST_F(Frames, RunsStartedTogetherIntoOneNameEachGetAFolder) {
    // Eight runs ask for one name, so the folders must be the name itself and -2 to -8.
    constexpr int kRuns = 8;
    const auto dir = out("clips/gen_transition_20260101T1200");
    std::vector<std::future<orvix_test::Answer>> answers;
    for (int i = 0; i < kRuns; ++i) {
        // Clip A differs per run, so that each folder shows whose frames it holds.
        const auto a = home_.root() / fmt::format("a{}.png", i);
        // Sizes from 2000 to 2007 bytes: all above the smallest accepted frame, and each
        // different, so the size alone tells which run wrote a file.
        write_file(a, std::string(2000 + i, 'a'));
        // Only started here; the answers are collected in a second loop, so the runs can overlap
        // while they choose their folders.
        answers.push_back(harness_.start("extract_frames", nlohmann::json{{"clipA", a.string()},
                                                                          {"clipB", clip("still.bmp")},
                                                                          {"outputDir", dir},
                                                                          {"newFolder", true}}));
    }
    std::set<std::string> folders;
    for (auto& future : answers) {
        const auto answer = future.get();
        ASSERT_TRUE(answer.resolved) << answer.text;
        const std::string first = answer.json()["first_frame_path"];
        // Everything before the last slash of the frame's path is the folder that the run was
        // given.
        const std::string folder = first.substr(0, first.rfind('/'));
        folders.insert(folder);
        EXPECT_EQ(answer.json()["last_frame_path"], folder + "/frame_b_first.bmp");
    }
    // Compared as sets, since which run gets which number is not fixed. Two runs in one folder
    // would leave fewer than eight names.
    std::set<std::string> expected{dir};
    for (int i = 2; i <= kRuns; ++i) expected.insert(fmt::format("{}-{}", dir, i));
    EXPECT_EQ(folders, expected);
    // No two runs wrote one folder: each holds one clip A, of a size no other run's has.
    std::set<uintmax_t> sizes;
    for (const auto& folder : folders) sizes.insert(fs::file_size(folder + "/frame_a_last.png"));
    // A file overwritten by another run would make one size appear twice or be missing, and the
    // set would be smaller.
    EXPECT_EQ(sizes.size(), static_cast<size_t>(kRuns));
}

TEST_F(Frames, NewFolderAbsentNullOrFalseWritesIntoTheFolderAsGiven) {
    const auto dir = out("clips/run");
    // The null pointer means that the key is left out; the other two are parsed as JSON values.
    const char* values[] = {nullptr, "null", "false"};
    for (const char* value : values) {
        SCOPED_TRACE(value ? value : "absent");
        fs::create_directories(dir);
        // Put back on each pass, so each value has to show for itself that the old frame is
        // replaced.
        write_file(dir + "/frame_a_last.PNG", "an earlier run's frame");
        auto args = nlohmann::json{{"clipA", clip("still.PNG")}, {"clipB", clip("still.bmp")}, {"outputDir", dir}};
        if (value) args["newFolder"] = nlohmann::json::parse(value);
        auto answer = harness_.call("extract_frames", args);
        ASSERT_TRUE(answer.resolved) << answer.text;
        EXPECT_EQ(answer.json()["first_frame_path"], dir + "/frame_a_last.PNG");
        EXPECT_EQ(read_file(dir + "/frame_a_last.PNG"), read_file(clip("still.PNG")));
        // The occupied name must not lead to a numbered folder unless newFolder is true.
        EXPECT_FALSE(fs::exists(dir + "-2"));
    }
}

TEST(FrameHelpers, StillImageExtensions) {
    struct Case {
        const char* path;
        bool image;
    };
    // Only the path's text counts, as none of these files exists. The extension is what follows
    // the last dot of the last component, whatever its letter case. So "/c.png/clip" has none,
    // "/c/.png" is a name without an extension while "..png" has one, and a closing slash is
    // ignored. Bytes that are not UTF-8 simply fail to match.
    const Case cases[] = {
        {"/c/a.jpg", true},      {"/c/a.JPEG", true},   {"a.Png", true},         {"a.webp", true},
        {"a.BMP", true},         {"a.tif", true},       {"a.TIFF", true},        {"/c/a.mp4", false},
        {"a.png.mov", false},    {"/c/.png", false},    {"/c/noext", false},     {"a.", false},
        {"/c.png/clip", false},  {"a.jp g", false},     {"..png", true},         {"/c/a.png/", true},
        {"a.\xFFpng", false},    {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(orvix_lib::is_image(c.path), c.image);
    }
}

TEST(FrameHelpers, DataUriMimeTypeAndContent) {
    orvix_test::TempDir dir;
    struct Case {
        const char* name;
        const char* mime;
    };
    // The type comes from the name alone, since all the files hold the same four bytes. Whatever
    // is not PNG, BMP or WebP is called image/jpeg, including TIFF and names without an extension.
    const Case cases[] = {
        {"f.png", "image/png"},   {"f.PNG", "image/png"},   {"f.bmp", "image/bmp"},  {"f.WebP", "image/webp"},
        {"f.jpg", "image/jpeg"},  {"f.tif", "image/jpeg"},  {"noext", "image/jpeg"}, {"f.\xFF", "image/jpeg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir / c.name, "abcd");
        auto uri = orvix_lib::file_to_base64_uri((dir / c.name).string());
        ASSERT_TRUE(uri.has_value()) << uri.error();
        // "abc" encodes to YWJj, and the single byte left over to ZA==, so the padding is checked
        // too.
        EXPECT_EQ(*uri, std::string("data:") + c.mime + ";base64,YWJjZA==");
    }
    const auto missing = (dir / "gone.jpg").string();
    EXPECT_EQ(orvix_lib::file_to_base64_uri(missing).error(),
              "Failed to read " + missing + ": No such file or directory");
}

}  // namespace
