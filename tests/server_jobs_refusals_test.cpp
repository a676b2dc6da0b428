// What the service's job routes refuse, and that a refusal charges nothing and fetches nothing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/harness.hpp"
#include "support/job_fixtures.hpp"
#include "support/loopback_server.hpp"
#include "support/service_process.hpp"
#include "support/temp_dir.hpp"
#include "support/video_probe.hpp"

using nlohmann::json;
using namespace orvix_test;

namespace {

// One row of a refusal table: a body to post and the reply it must draw. Rows are written as
// aggregates, so one that leaves off the last member is sent with the caller's bearer token.
struct Refusal {
    const char* name;
    json body;
    int status;
    std::string error;  // a part of the reply's `error`
    bool with_bearer = true;
};

// Posts the rows in order and checks both the status and a fragment of the `error` text, so a
// refusal for the wrong reason fails even when its status is right. The ASSERT returns from this
// helper alone: the rows after it are skipped, but the calling test goes on.
void expect_refusals(const ServiceProcess& service, const std::string& token, const std::string& path,
                     const std::vector<Refusal>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto res = post_json(service, path, c.body.dump(), c.with_bearer ? bearer(token) : httplib::Headers{});
        expect_refusal(res, c.status);
        ASSERT_TRUE(res);
        EXPECT_NE(json::parse(res->body).value("error", "").find(c.error), std::string::npos) << res->body;
    }
}

// Takes the body by value, so the shared good body stays as it was and calls can nest, as in
// with(with(good, "model", "cinematic"), "duration", "10").
json with(json body, const std::string& key, json value) {
    // A discarded value has to be caught here, since assigning it would make dump() write text
    // that is not JSON.
    if (value.is_discarded()) body.erase(key);
    else body[key] = std::move(value);
    return body;
}

// Marks a key to be erased. Null would not do, because it is a JSON value that a body may really
// carry. Keep the parentheses: with braces, the library may wrap the value in a one-element array,
// and is_discarded() would then be false.
const json removed = json(json::value_t::discarded);

// Every test gets its own service and a newly signed-in owner, so balances start at five credits
// and no test sees the jobs or files of another.
class ServiceJobRefusals : public ::testing::Test {
protected:
    void SetUp() override {
        token = service.sign_in("owner@example.com");
        make_picture(work / "first.png", "testsrc=size=320x180");
        make_picture(work / "last.png", "smptebars=size=320x180");
        first = upload_frame(service, token, read_file(work / "first.png"));
        last = upload_frame(service, token, read_file(work / "last.png"));
    }

    // Throws on a refusal, so a test stops here instead of going on to poll a job that does not
    // exist.
    json generate(const std::string& as, const json& body) {
        auto res = post_json(service, "/generate", body.dump(), bearer(as));
        if (!res || res->status != 200) throw std::runtime_error("generate refused");
        return json::parse(res->body);
    }

    // Leaves the HTTP status unchecked: a refusal comes back as its JSON body, and no reply at all
    // as null.
    json poll(const std::string& as, const std::string& id) {
        auto res = post_json(service, "/generate/poll", json{{"generation_id", id}}.dump(), bearer(as));
        return res ? json::parse(res->body) : json();
    }

    ServiceProcess service;
    TempDir work;
    std::string token;
    std::string first;
    std::string last;
};

}  // namespace

// All rows share one balance. Had any of them been charged, the later rows that expect "have 5"
// would fail as well as the balance check at the end.
TEST_F(ServiceJobRefusals, BadGenerationBodiesChargeNothingAndFetchNothing) {
    LoopbackServer elsewhere;
    // The name of a frame that does exist, so the rows that use it are wrong only in their host or
    // folder.
    const std::string frame_name = first.substr(first.rfind('/') + 1);
    const json good = generation_body(first, last);
    const std::string foreign_host = "http://localhost:" + service.url().substr(service.url().rfind(':') + 1);
    // Nearly every row spoils one field of a body that is otherwise good, so the error can be
    // traced to that field. The "not JSON" row really sends a quoted string, which parses but is
    // no object. For frames, 400 means a URL of the wrong form or place, and 404 one that names no
    // frame to be had.
    expect_refusals(service, token, "/generate", {
        {"no bearer", good, 401, "Unauthorized", false},
        {"not JSON", json("text"), 400, "JSON object"},
        {"unknown model", with(good, "model", "ultra"), 400, "Unknown model: ultra"},
        {"model missing", with(good, "model", removed), 400, "`model`"},
        {"duration not offered", with(good, "duration", "7"), 400, "`duration`"},
        {"duration as a number", with(good, "duration", 5), 400, "`duration` must be a string"},
        {"aspect ratio not offered", with(good, "aspect_ratio", "4:3"), 400, "`aspect_ratio`"},
        {"prompt missing", with(good, "prompt", removed), 400, "`prompt`"},
        {"prompt not a string", with(good, "prompt", 42), 400, "`prompt`"},
        {"negative prompt not a string", with(good, "negative_prompt", json::array()), 400, "`negative_prompt`"},
        {"cfg scale not a number", with(good, "cfg_scale", "high"), 400, "`cfg_scale`"},
        {"frame on another server", with(good, "first_frame_base64", elsewhere.url("/files/frames/" + frame_name)),
         400, "`first_frame_base64`"},
        {"frame under another host name", with(good, "last_frame_base64", foreign_host + "/files/frames/" + frame_name),
         400, "`last_frame_base64`"},
        {"frame as a data URI", with(good, "first_frame_base64", png_data_uri(read_file(work / "first.png"))), 400,
         "`first_frame_base64`"},
        {"frame path climbing out", with(good, "first_frame_base64", service.url() + "/files/frames/../../orvix.db"),
         400, "`first_frame_base64`"},
        {"hidden name in the frames folder", with(good, "first_frame_base64", service.url() + "/files/frames/..%2f.."),
         404, "Frame not found"},
        {"frame never uploaded", with(good, "last_frame_base64", service.url() + "/files/frames/none.png"), 404,
         "Frame not found"},
        {"a file that is not a frame", with(good, "first_frame_base64", service.url() + "/files/videos/" + frame_name),
         400, "`first_frame_base64`"},
        {"balance short", with(good, "model", "cinematic-pro"), 402, "Insufficient credits: need 6, have 5"},
        {"balance short for ten seconds", with(with(good, "model", "cinematic"), "duration", "10"), 402,
         "Insufficient credits: need 6, have 5"},
    });
    EXPECT_EQ(elsewhere.count(), 0u) << "the service never fetches a URL that a client names";
    EXPECT_EQ(elsewhere.connections(), 0u);
    EXPECT_EQ(service_balance(service, token), 5);

    // The page sees the service's words through its command.
    Harness app(pointed_at(service));
    const auto answer = app.call("server_generate",
                                 json{{"authToken", token}, {"request", with(good, "model", "cinematic-pro")}});
    EXPECT_FALSE(answer.resolved);
    // Compared whole, not by fragment, so the command may add nothing to the service's message.
    EXPECT_EQ(answer.error(), "Insufficient credits: need 6, have 5");
}

// The steps build on each other: a finished generation supplies the video URL for the upscale
// bodies, and an accepted upscale supplies the handles for the poll rows.
TEST_F(ServiceJobRefusals, JobsAndVideosAreTheirOwnersAlone) {
    const std::string stranger = service.sign_in("stranger@example.com");
    const std::string id = generate(token, generation_body(first, last)).at("generation_id");
    const json done = poll_to_end([&] { return poll(token, id); });
    ASSERT_EQ(done.at("status"), "completed") << done.dump();
    const std::string video = done.at("video_url");

    // The first entry spells out std::tuple because the list's type is deduced from it; the bare
    // braces after it are then converted to that type. A stranger gets the same status for a real
    // job as the owner gets for an unknown one.
    for (const auto& [who, as, asked] : {std::tuple{"a stranger", stranger, id}, {"an unknown id", token, "no-such-job"},
                                          {"an empty id", token, ""}}) {
        SCOPED_TRACE(who);
        auto res = post_json(service, "/generate/poll", json{{"generation_id", asked}}.dump(), bearer(as));
        expect_refusal(res, 404);
    }
    // The page's poll takes the refusal as a reply without a status: still running, never a result.
    Harness app(pointed_at(service));
    const auto foreign = app.call("server_poll", json{{"authToken", stranger}, {"generationId", id}});
    ASSERT_TRUE(foreign.resolved) << foreign.text;
    EXPECT_EQ(foreign.json(), json({{"error", "Generation not found"}}));

    // The owner posts this same body with success further down, so the stranger's 404 can come
    // only from who is asking.
    const json upscale = {{"target", "2k"}, {"upscaler", "crystal"}, {"video_url", video}};
    expect_refusals(service, stranger, "/upscale", {
        {"another user's video", upscale, 404, "Video not found"},
    });
    LoopbackServer elsewhere;
    const std::string name = video.substr(video.rfind('/') + 1);
    expect_refusals(service, token, "/upscale", {
        {"unknown upscaler", with(upscale, "upscaler", "waifu"), 400, "Unknown upscaler: waifu"},
        {"unknown target", with(upscale, "target", "8k"), 400, "Unknown target: 8k"},
        {"target missing", with(upscale, "target", removed), 400, "`target`"},
        {"video on another server", with(upscale, "video_url", elsewhere.url("/files/videos/" + name)), 400,
         "`video_url`"},
        {"a frame, not a video", with(upscale, "video_url", first), 400, "`video_url`"},
        {"a video that was never made", with(upscale, "video_url", service.url() + "/files/videos/none.mp4"), 404,
         "Video not found"},
    });
    EXPECT_EQ(elsewhere.count(), 0u);
    EXPECT_EQ(service_balance(service, stranger), 5);
    // Read before the upscale is accepted, so the generation's two credits are the only charge it
    // can show.
    EXPECT_EQ(service_balance(service, token), 5 - 2);

    auto submitted = post_json(service, "/upscale", upscale.dump(), bearer(token));
    ASSERT_TRUE(submitted);
    ASSERT_EQ(submitted->status, 200) << submitted->body;
    const json handles = json::parse(submitted->body);
    const std::string status_url = handles.at("status_url");
    const std::string response_url = handles.at("response_url");
    // Puts the generation's id into a handle written by hand, to show that a job of one kind
    // cannot be polled as the other.
    const std::string generation_handle = service.url() + "/upscale/jobs/" + id;
    expect_refusals(service, stranger, "/upscale/poll", {
        {"a stranger's poll", {{"response_url", response_url}, {"status_url", status_url}}, 404, "not found"},
    });
    expect_refusals(service, token, "/upscale/poll", {
        {"handles swapped", {{"response_url", status_url}, {"status_url", response_url}}, 404, "not found"},
        {"handles of two jobs", {{"response_url", response_url}, {"status_url", generation_handle + "/status"}}, 404,
         "not found"},
        {"a generation's id as an upscale", {{"response_url", generation_handle}, {"status_url", generation_handle + "/status"}},
         404, "not found"},
        {"handles of another host", {{"response_url", elsewhere.url(response_url.substr(service.url().size()))},
                                     {"status_url", elsewhere.url(status_url.substr(service.url().size()))}},
         404, "not found"},
        {"status URL missing", {{"response_url", response_url}}, 400, "`status_url`"},
    });
    // The right handles still lead the owner to a finished job after all the refused polls.
    const json upscaled = poll_to_end([&] {
        auto res = post_json(service, "/upscale/poll", json{{"response_url", response_url}, {"status_url", status_url}}.dump(),
                             bearer(token));
        return res ? json::parse(res->body) : json();
    });
    EXPECT_EQ(upscaled.at("status"), "completed") << upscaled.dump();
    EXPECT_EQ(elsewhere.count(), 0u);
}

// The broken frame is built with an explicit length, since its zero bytes would end a plain string
// literal early.
TEST_F(ServiceJobRefusals, AFrameThatCannotBeDecodedFailsTheJobAndRefundsItOnce) {
    // The bytes pass the upload's PNG checks (signature and header size), but no decoder makes a
    // picture of them.
    const std::string broken = upload_frame(
        service, token, std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\x01\x40\0\0\0\xb4", 24) + std::string(4000, '\x5a'));
    const auto videos = service.data_dir() / "files" / "videos";
    // The job must be accepted first, as generate() throws otherwise; the failure therefore comes
    // after the charge, and there is something to refund.
    const std::string id = generate(token, generation_body(first, broken)).at("generation_id");
    const json done = poll_to_end([&] { return poll(token, id); });
    ASSERT_EQ(done.at("status"), "failed") << done.dump();
    EXPECT_TRUE(done.at("video_url").is_null());
    // Asserted before the next line, where get<std::string>() would throw on any other type.
    ASSERT_TRUE(done.at("error").is_string());
    EXPECT_FALSE(done.at("error").get<std::string>().empty());
    EXPECT_EQ(service_balance(service, token), 5) << "refunded";
    EXPECT_EQ(poll(token, id), done) << "a failed job stays failed";
    // Read again after another poll: a refund repeated on polling would show 5 + 2 = 7.
    EXPECT_EQ(service_balance(service, token), 5) << "refunded once";
    // is_empty counts names that start with a dot too, so a hidden partial file would fail this.
    // It throws if the folder itself is missing.
    EXPECT_TRUE(std::filesystem::is_empty(videos)) << "no file, whole or partial, is left behind";
}
