// The local web service's error reports (called from the page's origin) and its update endpoint.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "support/service_process.hpp"
#include "util/encoding.hpp"

using nlohmann::json;
using orvix_test::expect_refusal;
using orvix_test::post_json;
using orvix_test::ServiceProcess;

namespace {

constexpr const char* page_origin = "orvix-app://localhost";

// A release folder as publish-release leaves it, without a real package behind it.
void shelve(const ServiceProcess& service, const std::string& version, const json& manifest) {
    // The tests shelve releases while the service is already running, so an update request has to
    // see folders added after the start.
    const auto folder = service.data_dir() / "releases" / version;
    std::filesystem::create_directories(folder);
    orvix_test::write_file(folder / "manifest.json", manifest.dump());
}

// Nested pairs of a string and a value become JSON objects here. The package URL is a bare file
// name, and the update test expects the service to answer with an absolute URL in its place.
json linux_manifest(const std::string& version) {
    return {{"version", version},
            {"notes", "notes of " + version},
            {"pub_date", "2026-12-01T00:00:00Z"},
            {"platforms",
             {{"linux-x86_64", {{"signature", "c2ln"}, {"url", "orvix_" + version + ".tar.gz"}}}}}};
}

// Runs a shell command with its output thrown away. The result is the raw status of std::system,
// so callers compare it only with 0, which means the command ran and succeeded.
int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

}  // namespace

// A page of another origin that posts JSON makes the browser ask first with an OPTIONS request.
// The test plays both steps, and both replies must name the page's origin or the browser would
// block the call or hide its result.
TEST(ServiceReports, ThePageOriginMayPostReports) {
    ServiceProcess service;
    auto preflight = service.client().Options(
        "/telemetry/error", {{"Origin", page_origin},
                             {"Access-Control-Request-Method", "POST"},
                             {"Access-Control-Request-Headers", "content-type"}});
    ASSERT_TRUE(preflight);
    EXPECT_EQ(preflight->status, 204);
    EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Origin"), page_origin);
    // Searched for, not compared whole, since the header may list further methods.
    EXPECT_NE(preflight->get_header_value("Access-Control-Allow-Methods").find("POST"), std::string::npos);
    EXPECT_NE(preflight->get_header_value("Access-Control-Allow-Headers").find("Content-Type"), std::string::npos);

    // The user id may be a number, a string or absent; these three bodies cover each form.
    const char* reports[] = {
        R"({"message":"Generation failed","step":"generating","user_id":1})",
        R"({"message":"Failed to parse response: x","step":"extracting"})",
        R"({"message":"m","step":"downloading","user_id":"u-1"})",
    };
    for (const char* body : reports) {
        SCOPED_TRACE(body);
        auto res = post_json(service, "/telemetry/error", body, {{"Origin", page_origin}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 204);
        EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), page_origin);
    }
}

TEST(ServiceReports, BadReportsAreRefused) {
    ServiceProcess service;
    const std::pair<const char*, std::string> cases[] = {
        {"not JSON", "{"},
        {"not an object", R"(["message"])"},
        {"no message", R"({"step":"generating"})"},
        {"message is a number", R"({"message":5,"step":"generating"})"},
        {"step is an object", R"({"message":"m","step":{}})"},
        {"user id is a list", R"({"message":"m","step":"s","user_id":[1]})"},
    };
    // Each body breaks one rule, and the trace names the row that failed.
    for (const auto& [name, body] : cases) {
        SCOPED_TRACE(name);
        expect_refusal(post_json(service, "/telemetry/error", body), 400);
    }
    // The report is well formed apart from its length, so the size alone must cause the refusal,
    // and with 413 instead of the 400 used for bad content.
    const std::string huge = json{{"message", std::string(20000, 'x')}, {"step", "generating"}}.dump();
    expect_refusal(post_json(service, "/telemetry/error", huge), 413);
}

// A fresh service starts with no reports counted, so exactly 20 pass and the following ones get
// 429. Changing the service's limit means changing the first loop's bound as well.
TEST(ServiceReports, OneClientSendsALimitedNumberOfReports) {
    ServiceProcess service;
    const std::string report = R"({"message":"Generation failed","step":"generating","user_id":1})";
    for (int i = 0; i < 20; ++i) {
        auto res = post_json(service, "/telemetry/error", report, {{"Origin", page_origin}});
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 204) << i;
    }
    for (int i = 0; i < 3; ++i) {
        auto res = post_json(service, "/telemetry/error", report, {{"Origin", page_origin}});
        expect_refusal(res, 429);
        // A refusal needs the origin header too, otherwise the browser would keep the status and
        // text from the page.
        EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), page_origin) << "the page can read why";
    }
}

// Releases are ordered by semantic version precedence and filtered by platform. Client 1.0.2 gets
// 1.1.0-beta.2 over 1.0.3. Client 1.1.0-beta.10 gets nothing, because 10 and 2 compare as numbers,
// and neither does 1.1.0, which ranks above its own betas.
TEST(ServiceUpdates, TheNewestHigherReleaseForThePlatformIsOffered) {
    ServiceProcess service;
    shelve(service, "1.0.3", linux_manifest("1.0.3"));
    shelve(service, "1.1.0-beta.2", linux_manifest("1.1.0-beta.2"));
    // The highest version of all has only a darwin package, so Linux clients must be offered a
    // lower release and not this one.
    json mac_only = linux_manifest("9.0.0");
    mac_only["platforms"] = {{"darwin-x86_64", {{"signature", "c2ln"}, {"url", "mac.tar.gz"}}}};
    shelve(service, "9.0.0", mac_only);
    // Dumping a string writes a quoted JSON string, so this manifest parses but is no object, and
    // the folder name is no version either. Such a folder must not spoil the answers for the good
    // releases.
    shelve(service, "broken", "not a manifest");

    struct Case {
        const char* path;
        int status;
        const char* version;  // offered release, if any
    };
    // 204 means that nothing newer exists for that platform, as for aarch64, which has no package.
    // 400 is for a client version that is malformed: a missing third number, a leading zero or a
    // plain word.
    const Case cases[] = {
        {"/update/linux/x86_64/1.0.2", 200, "1.1.0-beta.2"},
        {"/update/linux/x86_64/1.1.0-beta.1", 200, "1.1.0-beta.2"},
        {"/update/linux/x86_64/1.1.0-beta.10", 204, nullptr},
        {"/update/linux/x86_64/1.1.0", 204, nullptr},
        {"/update/linux/x86_64/2.0.0", 204, nullptr},
        {"/update/linux/aarch64/1.0.2", 204, nullptr},
        {"/update/darwin/x86_64/1.0.2", 200, "9.0.0"},
        {"/update/linux/x86_64/1.0", 400, nullptr},
        {"/update/linux/x86_64/01.0.2", 400, nullptr},
        {"/update/linux/x86_64/latest", 400, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto res = service.client().Get(c.path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        if (c.status == 400) expect_refusal(res, 400);
        // Rows without a version expect no manifest, so there is no body to parse.
        if (!c.version) continue;
        const auto manifest = json::parse(res->body);
        EXPECT_EQ(manifest.at("version"), c.version);
        EXPECT_TRUE(manifest.at("notes").is_string());
        EXPECT_TRUE(manifest.at("pub_date").is_string());
        // The bare file name from the shelved manifest must come back as a full URL below the
        // folder of the offered version.
        for (const auto& [platform, package] : manifest.at("platforms").items())
            EXPECT_TRUE(package.at("url").get<std::string>().starts_with(service.url() + "/releases/" + c.version + "/"))
                << package;
    }
}

// Follows a release from the publish script through the update endpoint to the unpacked program:
// make a key pair, publish, ask for the update, download, verify the signature, unpack. Each step
// uses files or values from the one before.
TEST(ServiceUpdates, APublishedReleaseIsOfferedSignedAndDownloadable) {
    const char* script = std::getenv("ORVIX_PUBLISH_RELEASE");
    // Stops here when the variable is unset, because building a std::string from a null pointer
    // below would be undefined.
    ASSERT_NE(script, nullptr);
    ServiceProcess service;
    orvix_test::TempDir work;
    const auto key = work / "orvix.key", pub = work / "orvix.pub";
    // -W makes a key without a password, and the empty standard input keeps the tool from waiting
    // for an answer.
    ASSERT_EQ(run("minisign -G -W -p " + pub.string() + " -s " + key.string() + " </dev/null"), 0);
    std::filesystem::create_directories(work / "Orvix" / "bin");
    orvix_test::write_file(work / "Orvix" / "bin" / "orvix", "the new program");

    // The same request gives 204 now and 200 after publishing, which shows that the running
    // service picks up the release without a restart.
    EXPECT_EQ(service.client().Get("/update/linux/x86_64/1.0.2")->status, 204);
    // The single quotes carry the inner double quotes through the shell. They must then survive
    // the JSON manifest, which the check on the notes proves.
    ASSERT_EQ(run(std::string(script) + " --data-dir " + service.data_dir().string() + " --version 1.0.3 --app-dir " +
                  (work / "Orvix").string() + " --key " + key.string() + " --notes 'Faster \"uploads\"' </dev/null"),
              0);

    auto res = service.client().Get("/update/linux/x86_64/1.0.2");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    const auto manifest = json::parse(res->body);
    EXPECT_EQ(manifest.at("version"), "1.0.3");
    EXPECT_EQ(manifest.at("notes"), "Faster \"uploads\"");
    const auto& package = manifest.at("platforms").at("linux-x86_64");
    const std::string url = package.at("url");
    ASSERT_TRUE(url.starts_with(service.url()));
    // A client already at 1.0.3, or beyond it, is offered nothing.
    EXPECT_EQ(service.client().Get("/update/linux/x86_64/1.0.3")->status, 204);
    EXPECT_EQ(service.client().Get("/update/linux/x86_64/1.0.4")->status, 204);

    // The client is already bound to the service's address and takes a path, so the base URL is
    // cut off; the assertion above guarantees that it is there.
    auto download = service.client().Get(url.substr(service.url().size()));
    ASSERT_TRUE(download);
    ASSERT_EQ(download->status, 200);
    EXPECT_EQ(download->get_header_value("Content-Type"), "application/gzip");
    orvix_test::write_file(work / "package.tar.gz", download->body);
    // The manifest carries the signature file in base64. It is decoded and written out because
    // minisign reads the signature from a file.
    const auto signature = orvix_lib::util::base64_decode(package.at("signature").get<std::string>());
    ASSERT_TRUE(signature);
    orvix_test::write_file(work / "package.minisig", *signature);
    // Checks the bytes as downloaded, so a package changed in publishing or serving would fail
    // here.
    EXPECT_EQ(run("minisign -V -p " + pub.string() + " -m " + (work / "package.tar.gz").string() + " -x " +
                  (work / "package.minisig").string()),
              0);
    std::filesystem::create_directories(work / "unpacked");
    ASSERT_EQ(run("tar -xzf " + (work / "package.tar.gz").string() + " -C " + (work / "unpacked").string()), 0);
    // The archive keeps the application folder as its top entry, and the program inside must equal
    // the one handed to the script.
    EXPECT_EQ(orvix_test::read_file(work / "unpacked" / "Orvix" / "bin" / "orvix"), "the new program");
}
