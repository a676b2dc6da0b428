/*
 * Checks which local files may be opened and which of their bytes are answered. A path is tested
 * against a configured scope or against the set of picked paths, and a Range header is first
 * parsed on its own and then applied to a real file. The tests that touch files build their own
 * small tree in a temporary folder, so they share no state.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "files/byte_range.hpp"
#include "files/file_slice.hpp"
#include "files/local_scope.hpp"
#include "files/picked_paths.hpp"
#include "shell/app_config.hpp"
#include "support/temp_dir.hpp"

namespace {

using orvix_test::TempDir;
using orvix_test::write_file;
namespace files = orvix_lib::files;

TEST(LocalScope, RefusesEveryWayIntoAHiddenPath) {
    TempDir dir;
    std::filesystem::create_directories(dir / "clips");
    std::filesystem::create_directories(dir / ".secret");
    write_file(dir / "clips/a b.png", "png");
    write_file(dir / "clips/.hidden.png", "png");
    write_file(dir / ".secret/key.png", "png");
    // Both links have visible names but lead to a hidden target, so the decision has to rest on
    // the resolved path and not on the one asked for.
    std::filesystem::create_symlink(dir / ".secret/key.png", dir / "clips/link.png");
    std::filesystem::create_symlink(dir / ".secret", dir / "clips/door");
    const auto base = dir.str();

    struct Case {
        std::string url_path;
        bool allowed;
    };
    // Escapes are decoded before the path is judged: %2E is a dot in either letter case, and
    // %2E%2E climbs a folder. A cut escape, an encoded NUL, a missing file and a relative path are
    // refused as well.
    const Case cases[] = {
        {base + "/clips/a%20b.png", true},
        {base + "/clips/a b.png", true},
        {base + "/clips/.hidden.png", false},
        {base + "/clips/%2Ehidden.png", false},
        {base + "/clips/%2ehidden.png", false},
        {base + "/.secret/key.png", false},
        {base + "/clips/../.secret/key.png", false},
        {base + "/clips/%2E%2E/.secret/key.png", false},
        {base + "/clips/link.png", false},
        {base + "/clips/door/key.png", false},
        {base + "/clips/missing.png", false},
        {base + "/clips/a%2", false},
        {base + "/clips/a%00b.png", false},
        {"clips/a%20b.png", false},
    };
    // The configured scope: every path, with wildcards that never match a leading dot.
    const orvix_lib::shell::FileScope scope{.allow = {"**"}};
    // Holds scope by reference, so scope must outlive it.
    const files::PathScope allows = [&](std::string_view path) { return scope.allows(path); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url_path);
        const auto resolved = files::resolve_shown_file(c.url_path, allows);
        EXPECT_EQ(resolved.has_value(), c.allowed) << (resolved ? resolved->native() : resolved.error());
    }
}

TEST(ByteRange, ReadsOneRangeAndIgnoresWhatItCannotServe) {
    struct Case {
        const char* header;
        bool whole;
        std::optional<files::ByteRange> range;
    };
    // For a file of 100 bytes, with both ends of a range inclusive. An end past the file is cut to
    // 99, and a suffix counts from the back, so "-10" is 90 to 99. Without a range, whole tells
    // the two outcomes apart: true means the header is ignored, false means that nothing can be
    // served.
    const Case cases[] = {
        {"", true, {}},
        {"bytes=0-9", false, files::ByteRange{0, 9}},
        {"bytes=90-", false, files::ByteRange{90, 99}},
        {"bytes=90-500", false, files::ByteRange{90, 99}},
        {"bytes=-10", false, files::ByteRange{90, 99}},
        {"bytes=-500", false, files::ByteRange{0, 99}},
        {"bytes=100-", false, {}},  // past the end: 416
        {"bytes=-0", false, {}},
        {"bytes=9-0", true, {}},    // malformed: the whole file
        {"bytes=0-1,5-6", true, {}},
        {"items=0-1", true, {}},
        {"bytes=x-1", true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        const auto asked = files::parse_range(c.header, 100);
        EXPECT_EQ(asked.whole, c.whole);
        EXPECT_EQ(asked.range, c.range);
    }
}

TEST(ByteRange, AnswersTheRightBytesAndContentRange) {
    TempDir dir;
    write_file(dir / "f.bin", "0123456789");
    auto partial = files::answer_file(dir / "f.bin", "bytes=2-4");
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->status, 206);
    EXPECT_EQ(partial->body, "234");
    EXPECT_EQ(partial->content_range(), "bytes 2-4/10");
    auto whole = files::answer_file(dir / "f.bin", "");
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->body, "0123456789");
    // The last byte of this file is at offset 9, so a range from 10 starts just past it, and the
    // reply gives only the size.
    auto unsatisfiable = files::answer_file(dir / "f.bin", "bytes=10-");
    ASSERT_TRUE(unsatisfiable);
    EXPECT_EQ(unsatisfiable->status, 416);
    EXPECT_EQ(unsatisfiable->content_range(), "bytes */10");
}

TEST(PickedPaths, OpensOnlyWhatWasPickedOrDropped) {
    TempDir dir;
    std::filesystem::create_directories(dir / "picked-folder/inner");
    write_file(dir / "a.png", "a");
    write_file(dir / "b.png", "b");
    write_file(dir / "picked-folder/inner/c.png", "c");
    files::PickedPaths picked;
    EXPECT_FALSE(picked.allows(dir / "a.png"));  // empty at start
    picked.add(dir / "a.png");
    // Adding a folder admits what lies below it at any depth, while adding a file admits that file
    // alone.
    picked.add(dir / "picked-folder");
    struct Case {
        std::filesystem::path path;
        bool allowed;
    };
    // The paths through ".." and "picked-folder-other" both begin with the text of the picked
    // folder, so a plain comparison of string prefixes would let them in.
    const Case cases[] = {
        {dir / "a.png", true},
        {dir / "b.png", false},
        {dir / "picked-folder/inner/c.png", true},
        {dir / "picked-folder/../b.png", false},
        {dir / "picked-folder-other/x.png", false},
        {"a.png", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.native());
        EXPECT_EQ(picked.allows(c.path), c.allowed);
    }
}

}  // namespace
