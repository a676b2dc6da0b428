/*
 * Checks the front-end files compiled into the program: every one can be found by its path,
 * unpacks to the size recorded for it, and is given a content type by its extension. The first
 * test walks the real embedded table, so it depends on the front end the build included; the
 * second uses made-up names and needs no files.
 */
#include <gtest/gtest.h>

#include "files/content_type.hpp"
#include "shell/front_end_assets.hpp"
#include "shell/linux/page_scheme.hpp"

namespace {

using orvix_lib::shell::FrontEndAssets;

TEST(PageTable, EveryEmbeddedFileDecompressesToItsPlainSize) {
    const auto assets = FrontEndAssets::embedded();
    ASSERT_NE(assets.get("/index.html"), nullptr);
    for (const auto& file : assets.all()) {
        SCOPED_TRACE(std::string(file.path));
        EXPECT_TRUE(file.path.starts_with("/"));
        // Data that does not compress can come out slightly larger than it went in, so the bound
        // leaves a few bytes of room, which tiny files need most.
        EXPECT_LT(file.brotli.size(), file.plain_size + 16);
        const auto plain = orvix_lib::shell::linux_gtk::embedded_file(assets, file.path);
        ASSERT_TRUE(plain);
        EXPECT_EQ(plain->size(), file.plain_size);
    }
    // An unknown path gives an empty result, which callers can tell apart from a file with no
    // content.
    EXPECT_FALSE(orvix_lib::shell::linux_gtk::embedded_file(assets, "/missing.js"));
    const auto page = orvix_lib::shell::linux_gtk::embedded_file(assets, "/index.html");
    EXPECT_NE(page->find("<html"), std::string::npos);
}

TEST(PageTable, FilesAreServedWithThePageTypes) {
    struct Case {
        const char* name;
        const char* type;
    };
    // The extension is matched without regard to case, as /clip.MP4 shows, and only in the last
    // path component: the dot in /dir.v2/file belongs to the folder, so the file gets the general
    // binary type.
    const Case cases[] = {
        {"/index.html", "text/html; charset=utf-8"}, {"/assets/app.js", "text/javascript; charset=utf-8"},
        {"/assets/index.css", "text/css; charset=utf-8"}, {"/clip.MP4", "video/mp4"},
        {"/still.jpeg", "image/jpeg"}, {"/logo.svg", "image/svg+xml"},
        {"/noext", "application/octet-stream"}, {"/dir.v2/file", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(orvix_lib::files::content_type_for(c.name), c.type);
    }
}

}  // namespace
