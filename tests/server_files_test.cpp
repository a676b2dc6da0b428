// The local web service's frame upload and the files it hands out.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/service_process.hpp"
#include "util/encoding.hpp"

using nlohmann::json;
using orvix_lib::util::base64_encode;
using orvix_test::bearer;
using orvix_test::expect_refusal;
using orvix_test::post_json;
using orvix_test::ServiceProcess;

namespace {

// Bytes that begin like real files of each format, with a size of 320x180 pixels where each
// format states it; the service reads the signature and that size only.
const std::string png_bytes = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\x01\x40\0\0\0\xb4", 24) + std::string("\x08\x02\0\0\0", 5) + "frm";
// The explicit length is needed because the bytes include zeros: without it the string would end
// at the first one. The same holds for the other literals here that are given a length, which must
// be kept in step when bytes are added or removed.
const std::string jpeg_bytes = std::string("\xff\xd8\xff\xe0\0\x04JF\xff\xc0\0\x11\x08\0\xb4\x01\x40\x03", 19) +
                               std::string(40, '\x11');
const std::string webp_bytes = std::string("RIFF\x24\0\0\0WEBPVP8L\x18\0\0\0\x2f\x3f\xc1\x2c\0", 25) + std::string(30, '\x22');
const std::string bmp_bytes = std::string("BM\0\0\0\0\0\0\0\0\0\0\0\0\x28\0\0\0\x40\x01\0\0\xb4\0\0\0", 26) + std::string(16, '\0');

// A header of each format stating the given size, and nothing behind it.
std::string png_of(std::uint32_t width, std::uint32_t height) {
    std::string bytes("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    // Width comes first, then height, each as four bytes with the highest first: 8193 is 0x2001
    // and becomes 00 00 20 01.
    for (std::uint32_t value : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((value >> shift) & 0xff);
    return bytes + "\x08\x02";
}

// JPEG states the height before the width, the reverse of the parameters, in two bytes each with
// the high one first. For 9000x100 the bytes are 00 64 and then 23 28.
std::string jpeg_of(std::uint16_t width, std::uint16_t height) {
    return std::string("\xff\xd8\xff\xc2\0\x11\x08", 7) + static_cast<char>(height >> 8) + static_cast<char>(height & 0xff) +
           static_cast<char>(width >> 8) + static_cast<char>(width & 0xff) + std::string(12, '\x01');
}

// The extended WebP header stores each side less one, in three bytes with the lowest first: 10000
// becomes 9999, or 0x270f, written 0f 27 00. A side of 0 would wrap round to ff ff ff, so pass at
// least 1.
std::string webp_extended_of(std::uint32_t width, std::uint32_t height) {
    std::string bytes("RIFF\x24\0\0\0WEBPVP8X\x0a\0\0\0\0\0\0\0", 24);
    for (std::uint32_t value : {width - 1, height - 1})
        for (int shift = 0; shift < 24; shift += 8) bytes += static_cast<char>((value >> shift) & 0xff);
    return bytes;
}

// The sides are signed because a BMP stored from the top row down has a negative height. The cast
// to unsigned gives the two's complement bytes, lowest first: -9000 becomes d8 dc ff ff.
std::string bmp_of(std::int32_t width, std::int32_t height) {
    std::string bytes("BM\0\0\0\0\0\0\0\0\0\0\0\0\x28\0\0\0", 18);
    for (std::int32_t value : {width, height})
        for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>((static_cast<std::uint32_t>(value) >> shift) & 0xff);
    return bytes + std::string(16, '\0');
}

// The declared type and the bytes are independent, which lets tests label a picture as something
// it is not.
std::string data_uri(const std::string& type, const std::string& bytes) {
    return "data:" + type + ";base64," + base64_encode(bytes);
}

// Hands back the raw result, so that a caller can check a refusal as well as a success.
httplib::Result upload(const ServiceProcess& service, const std::string& token, const std::string& uri) {
    return post_json(service, "/upload-frame", json{{"frame_base64", uri}}.dump(), bearer(token));
}

}  // namespace

TEST(ServiceFiles, EachImageFormatIsStoredAndServedBackWithRanges) {
    struct Case {
        const char* declared;
        const std::string* bytes;
        const char* extension;
        const char* content_type;
    };
    const Case cases[] = {
        {"image/png", &png_bytes, ".png", "image/png"},
        {"image/jpeg", &jpeg_bytes, ".jpg", "image/jpeg"},
        {"image/webp", &webp_bytes, ".webp", "image/webp"},
        {"image/bmp", &bmp_bytes, ".bmp", "image/bmp"},
        // The application labels by file extension; the bytes decide what is stored.
        {"image/jpeg", &png_bytes, ".png", "image/png"},
    };
    ServiceProcess service;
    const std::string token = service.sign_in("frames@example.com");
    // Collects the URLs over all cases. The PNG bytes are uploaded twice, so a name made from the
    // content alone would repeat and fail the insert.
    std::set<std::string> urls;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        auto res = upload(service, token, data_uri(c.declared, *c.bytes));
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200) << res->body;
        const std::string url = json::parse(res->body).at("url");
        ASSERT_TRUE(url.starts_with(service.url() + "/files/")) << url;
        EXPECT_TRUE(url.ends_with(c.extension)) << url;
        EXPECT_TRUE(urls.insert(url).second) << "every upload gets its own URL";

        // The client is already bound to the service's address and takes a path, so the address is
        // cut off the URL.
        const std::string path = url.substr(service.url().size());
        auto whole = service.client().Get(path);
        ASSERT_TRUE(whole);
        EXPECT_EQ(whole->status, 200);
        EXPECT_EQ(whole->body, *c.bytes);
        EXPECT_EQ(whole->get_header_value("Content-Type"), c.content_type);
        EXPECT_EQ(whole->get_header_value("Accept-Ranges"), "bytes");

        // Both ends of a byte range are included, so 2-9 is 8 bytes.
        auto part = service.client().Get(path, {{"Range", "bytes=2-9"}});
        ASSERT_TRUE(part);
        EXPECT_EQ(part->status, 206);
        EXPECT_EQ(part->body, c.bytes->substr(2, 8));
        EXPECT_EQ(part->get_header_value("Content-Range"),
                  "bytes 2-9/" + std::to_string(c.bytes->size()));
        // A range without a start counts from the end: the last 4 bytes.
        auto tail = service.client().Get(path, {{"Range", "bytes=-4"}});
        ASSERT_TRUE(tail);
        EXPECT_EQ(tail->body, c.bytes->substr(c.bytes->size() - 4));
    }
}

TEST(ServiceFiles, ByteRangesAreAnsweredExactly) {
    ServiceProcess service;
    const std::string token = service.sign_in("ranges@example.com");
    const std::string bytes = png_bytes;  // 32 bytes
    // The offsets and headers in the table are written out for 32 bytes; this stops the test if
    // the sample picture changes length.
    ASSERT_EQ(bytes.size(), 32u);
    auto res = upload(service, token, data_uri("image/png", bytes));
    ASSERT_TRUE(res);
    const std::string path = json::parse(res->body).at("url").get<std::string>().substr(service.url().size());

    struct Case {
        const char* range;
        int status;
        size_t offset, length;     // of the body, for 200 and 206
        const char* content_range;  // expected header, empty for none
    };
    // A suffix of 5 starts at 32 - 5 = 27, and one longer than the file gives all of it. An end
    // beyond the file is cut to 31, so 10-1000 is 22 bytes. A start at 32 is already past the last
    // byte, which is a 416, as is a suffix of no bytes.
    const Case cases[] = {
        {"bytes=0-0", 206, 0, 1, "bytes 0-0/32"},
        {"bytes=30-", 206, 30, 2, "bytes 30-31/32"},
        {"bytes=-5", 206, 27, 5, "bytes 27-31/32"},
        {"bytes=-100", 206, 0, 32, "bytes 0-31/32"},
        {"bytes=10-1000", 206, 10, 22, "bytes 10-31/32"},
        {"bytes=32-40", 416, 0, 0, "bytes */32"},
        {"bytes=-0", 416, 0, 0, "bytes */32"},
        {"bytes=0-1,4-5", 200, 0, 32, ""},  // several ranges: the whole file
        // Another unit, or a header that is not a range set, is ignored: the whole file.
        {"items=0-5", 200, 0, 32, ""},
        {"bytes=abc", 200, 0, 32, ""},
        {"bytes=5-2", 200, 0, 32, ""},
        {"bytes=", 200, 0, 32, ""},
        {"bytes 0-5", 200, 0, 32, ""},
        {"bytes=-", 200, 0, 32, ""},
        {"bytes=1-2-3", 200, 0, 32, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        auto part = service.client().Get(path, {{"Range", c.range}});
        ASSERT_TRUE(part);
        EXPECT_EQ(part->status, c.status);
        // The client gives an empty string for a header that is absent, so the empty entries also
        // check that a plain 200 carries no Content-Range.
        EXPECT_EQ(part->get_header_value("Content-Range"), c.content_range);
        if (c.status == 416) expect_refusal(part, 416);
        else EXPECT_EQ(part->body, bytes.substr(c.offset, c.length));
    }
}

TEST(ServiceFiles, UploadRefusesWhatIsNotASupportedImage) {
    ServiceProcess service;
    const std::string token = service.sign_in("careless@example.com");
    const std::string gif = "GIF89a" + std::string(30, '\0');
    // Complete request bodies, so that a missing field, a wrong JSON type and text that is not
    // JSON fit the same table. The GIF appears under its own type and under PNG's: the first has a
    // declared type that is refused, the second has bytes that do not match an accepted one.
    const std::pair<const char*, std::string> cases[] = {
        {"plain text", json{{"frame_base64", "hello"}}.dump()},
        {"not base64 encoded", json{{"frame_base64", "data:image/png,IHDR rest of a frame"}}.dump()},
        {"gif type", json{{"frame_base64", data_uri("image/gif", gif)}}.dump()},
        {"gif bytes as png", json{{"frame_base64", data_uri("image/png", gif)}}.dump()},
        {"text type", json{{"frame_base64", data_uri("text/plain", png_bytes)}}.dump()},
        {"broken base64", json{{"frame_base64", "data:image/png;base64,iVBOR!!w0KGgo="}}.dump()},
        {"no bytes", json{{"frame_base64", "data:image/png;base64,"}}.dump()},
        {"truncated png", json{{"frame_base64", data_uri("image/png", png_bytes.substr(0, 4))}}.dump()},
        {"frame is a number", R"({"frame_base64":42})"},
        {"no frame", "{}"},
        {"not JSON", "data:image/png;base64,AAAA"},
    };
    for (const auto& [name, body] : cases) {
        SCOPED_TRACE(name);
        expect_refusal(post_json(service, "/upload-frame", body, bearer(token)), 400);
    }
    // Storing a frame would have created this folder, so its absence shows that none of the
    // refused uploads reached the disk.
    EXPECT_FALSE(std::filesystem::exists(service.data_dir() / "files" / "frames"));
}

TEST(ServiceFiles, FramesOfTooManyPixelsAreRefusedByTheirHeader) {
    ServiceProcess service;
    const std::string token = service.sign_in("huge@example.com");
    struct Case {
        const char* name;
        std::string bytes;
        int status;
    };
    // The cases sit on both sides of two limits. 8193 is one over the longest side. With a side of
    // 8192 the area decides: 8192 x 4882 is 39,993,344 pixels and passes, while 8192 x 4883 is
    // 40,001,536 and is refused. The last entries have a recognised signature but no usable size,
    // and are refused instead of being stored unmeasured.
    const Case cases[] = {
        {"png 12000x12000", png_of(12000, 12000), 400},
        {"png 8193 wide", png_of(8193, 100), 400},
        {"png 8193 high", png_of(100, 8193), 400},
        {"png over 40 megapixels", png_of(8192, 4883), 400},
        {"png of 8192 sides", png_of(8192, 4882), 200},
        {"png of 7680x4320", png_of(7680, 4320), 200},
        {"jpeg 9000x100", jpeg_of(9000, 100), 400},
        {"jpeg 3840x2160", jpeg_of(3840, 2160), 200},
        {"webp canvas 10000x10000", webp_extended_of(10000, 10000), 400},
        {"bmp 20000 wide", bmp_of(20000, 10), 400},
        {"bmp stored top-down, 9000 high", bmp_of(10, -9000), 400},
        {"png stating no size", png_of(0, 180), 400},
        {"png without its header", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(40, 'Z'), 400},
        {"jpeg without a frame", std::string("\xff\xd8\xff\xda\0\x08", 6) + std::string(40, '\x11'), 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All are declared as PNG, whatever their bytes are; the size has to be read by the format
        // that the bytes show.
        auto res = upload(service, token, data_uri("image/png", c.bytes));
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status) << res->body;
        if (c.status != 400) continue;
        expect_refusal(res, 400);
        const std::string error = json::parse(res->body).at("error");
        // Two wordings are accepted: one states the limits, the other says that the size could not
        // be read from the header.
        EXPECT_TRUE(error.find("8192 pixels") != std::string::npos || error.find("header") != std::string::npos) << error;
    }
    // Gives the error text of one upload, or an empty string when the answer has none, which then
    // fails the comparison with the expected text.
    const auto error_of = [&](const std::string& bytes) {
        return json::parse(upload(service, token, data_uri("image/png", bytes))->body).value("error", "");
    };
    EXPECT_EQ(error_of(png_of(12000, 12000)),
              "Frame is 12000x12000 pixels; frames may be at most 8192 pixels on a side and 40 megapixels");
}

TEST(ServiceFiles, OversizeFramesAndBodiesAreRefused) {
    ServiceProcess service;
    const std::string token = service.sign_in("big@example.com");
    // Padded with zeros to 20,971,521 bytes, one more than 20 MiB. The picture's header stays
    // small and valid, so the byte count is the reason for the refusal, not the pixels.
    std::string just_over = png_bytes + std::string(20 * 1024 * 1024 + 1 - png_bytes.size(), '\0');
    expect_refusal(upload(service, token, data_uri("image/png", just_over)), 413);

    just_over.pop_back();  // exactly the limit is fine
    // In base64 this frame takes 27,962,028 characters, about 26.7 MiB. The limit on whole bodies
    // has to stay above that, or a frame of the permitted size could not be uploaded; the 29 MiB
    // body below lies beyond it.
    auto at_limit = upload(service, token, data_uri("image/png", just_over));
    ASSERT_TRUE(at_limit);
    EXPECT_EQ(at_limit->status, 200);

    // A body beyond any frame is refused before it is read whole, still with an error text.
    expect_refusal(post_json(service, "/auth/login", std::string(29 * 1024 * 1024, ' ')), 413);
}

TEST(ServiceFiles, EachUsersStoredFramesHaveAQuota) {
    ServiceProcess service({"--frame-quota", "1"});
    const std::string owner = service.sign_in("hoarder@example.com");
    const std::string other = service.sign_in("neighbour@example.com");
    // 32 + 409,600 = 409,632 bytes. Two make 819,264 and fit into the 1 MB quota; a third would
    // bring the owner to 1,228,896.
    const std::string frame = data_uri("image/png", png_bytes + std::string(400 * 1024, '\0'));
    for (int i = 0; i < 2; ++i) EXPECT_EQ(upload(service, owner, frame)->status, 200) << i;
    auto refused = upload(service, owner, frame);
    expect_refusal(refused, 413);
    EXPECT_NE(json::parse(refused->body).at("error").get<std::string>().find("quota of 1 MB"), std::string::npos)
        << refused->body;
    EXPECT_EQ(upload(service, other, frame)->status, 200) << "another user has a quota of their own";
    size_t stored = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(service.data_dir() / "files" / "frames"))
        ++stored;
    // Two frames of the owner and one of the other user.
    EXPECT_EQ(stored, 3u) << "a refused frame leaves no file";
}

TEST(ServiceFiles, FramesThatNoJobNeedsAreRemovedAfterTheRetention) {
    orvix_test::TempDir work;
    // Stands in for ffmpeg: a render that lasts as long as the service, so its job keeps waiting.
    std::filesystem::create_directories(work / "bin");
    orvix_test::write_file(work / "bin" / "ffmpeg", "#!/bin/sh\nwhile kill -0 \"$PPID\" 2>/dev/null; do sleep 0.05; done\nexit 1\n");
    std::filesystem::permissions(work / "bin" / "ffmpeg", std::filesystem::perms::owner_all);
    const std::string path = (work / "bin").string() + ":" + std::getenv("PATH");
    // Has to be set before the service is started, since a process receives its environment at its
    // start.
    orvix_test::ScopedEnv env("PATH", path.c_str());
    ServiceProcess service({"--frame-retention", "1", "--workers", "1"});
    const std::string token = service.sign_in("forgetful@example.com");
    // Gives the stored frame's URL, or an empty string if the upload failed, which the assertion
    // below turns into an early end.
    auto stored_path = [&](const std::string& bytes) {
        auto res = upload(service, token, data_uri("image/png", bytes));
        return res && res->status == 200 ? json::parse(res->body).at("url").get<std::string>() : std::string();
    };
    const std::string first = stored_path(png_bytes), last = stored_path(png_bytes), spare = stored_path(png_bytes);
    ASSERT_FALSE(first.empty() || last.empty() || spare.empty());
    // A frame that an older service stored, without a record of its owner.
    const auto legacy = service.data_dir() / "files" / "frames" / "legacy.png";
    orvix_test::write_file(legacy, png_bytes);
    // Set two hours back, so that by its file time the frame is already past the retention when
    // the service next looks.
    std::filesystem::last_write_time(legacy, std::filesystem::file_time_type::clock::now() - std::chrono::hours(2));

    // The two frame fields carry the URLs of stored frames instead of encoded pictures. This is
    // what ties first and last to the job, while spare is named nowhere.
    const json body = {{"aspect_ratio", "16:9"}, {"cfg_scale", nullptr},   {"duration", "5"},
                       {"first_frame_base64", first}, {"last_frame_base64", last}, {"model", "fast"},
                       {"negative_prompt", nullptr},  {"prompt", "p"}};
    auto queued = post_json(service, "/generate", body.dump(), bearer(token));
    ASSERT_TRUE(queued);
    ASSERT_EQ(queued->status, 200) << queued->body;

    auto status_of = [&](const std::string& url) { return service.client().Get(url.substr(service.url().size()))->status; };
    // Waits up to 15 s (150 rounds of 100 ms) and stops as soon as both frames are gone. If time
    // runs out, the checks below report which one stayed.
    for (int i = 0; i < 150 && (status_of(spare) != 404 || std::filesystem::exists(legacy)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(status_of(spare), 404) << "a frame that no job names is removed";
    EXPECT_FALSE(std::filesystem::exists(legacy));
    // Both were uploaded before spare, which is gone by now, so age alone would have removed them
    // too; the waiting job is what keeps them.
    EXPECT_EQ(status_of(first), 200) << "the frames of a job still running stay";
    EXPECT_EQ(status_of(last), 200);
}

TEST(ServiceFiles, NoRequestPathLeavesTheFilesFolder) {
    ServiceProcess service;
    const auto data = service.data_dir();
    // Lies in the data folder but outside files/, the part that is served. Its text is the mark
    // that the loop looks for in the answers.
    orvix_test::write_file(data / "secret.txt", "database neighbour");
    std::filesystem::create_directories(data / "files" / "frames");
    orvix_test::write_file(data / "files" / ".hidden", "hidden");
    // A link with an ordinary picture name inside the served folder: its path looks right, and the
    // refusal has to come from where it leads.
    std::filesystem::create_symlink(data / "secret.txt", data / "files" / "frames" / "link.png");
    std::filesystem::create_directories(data / "files" / "frames" / "sub");

    // Parent steps written plainly, percent-encoded and with an encoded backslash, then a hidden
    // file, absolute paths, the link, a folder in place of a file, and a name that does not exist.
    const char* paths[] = {
        "/files/../secret.txt",
        "/files/%2e%2e/secret.txt",
        "/files/frames/../../secret.txt",
        "/files/frames/%2e%2e%2f%2e%2e%2fsecret.txt",
        "/files/frames%2f..%2f..%2fsecret.txt",
        "/files/..%5csecret.txt",
        "/files/.hidden",
        "/files//etc/passwd",
        "/files/%2fetc%2fpasswd",
        "/files/frames/link.png",
        "/files/frames/sub",
        "/files/frames/missing.png",
        "/files/",
    };
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        auto res = service.client().Get(path);
        ASSERT_TRUE(res);
        // The same 404 for all of them, so an answer does not tell a file that exists elsewhere
        // from one that is missing.
        EXPECT_EQ(res->status, 404);
        EXPECT_EQ(res->body.find("neighbour"), std::string::npos);
        // "root:" is how an entry of /etc/passwd begins, so this checks the two absolute paths as
        // "neighbour" does for the secret file.
        EXPECT_EQ(res->body.find("root:"), std::string::npos);
    }
}

TEST(ServiceFiles, FfmpegArchivesAreServedOncePlaced) {
    ServiceProcess service;
    for (const char* name : {"ffmpeg7intel.zip", "ffprobe7intel.zip"}) {
        SCOPED_TRACE(name);
        const std::string path = std::string("/") + name;
        // Asked for before the file is there, then again after it is placed with the service still
        // running: the earlier 404 must not be remembered, and no restart is needed.
        expect_refusal(service.client().Get(path), 404);
        // The name is part of the content, so that answering with the other archive would fail the
        // comparison of the body.
        orvix_test::write_file(service.data_dir() / "downloads" / name, std::string("PK\3\4") + name);
        auto res = service.client().Get(path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->body, std::string("PK\3\4") + name);
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/zip");
    }
}
