/*
 * Exercises the updater from the version comparison to the swapped folder, with real minisign
 * signatures, tar archives and a loopback HTTP server. The fixture builds a signed release and an
 * installed folder; a test sets what the endpoint offers, runs check and hands the release found
 * to download_and_install. Some tests build the release by hand instead, to reach the install step
 * without a check. Refusals are told apart by their exact message, and the installed file's text
 * shows whether the application was replaced.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "net/http_client.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"
#include "update/folder_swap.hpp"
#include "update/minisign.hpp"
#include "update/updater.hpp"
#include "util/encoding.hpp"

namespace {

using orvix_test::LoopbackServer;
using orvix_test::read_file;
using orvix_test::TempDir;
using orvix_test::write_file;
namespace update = orvix_lib::update;

// Answers the raw status of std::system; 0 means that the command ran and succeeded.
int sh(const std::string& command) { return std::system(command.c_str()); }

// A key pair, an installed application folder and a signed release package built from a folder.
class UpdateFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // -W makes a key without a password, and the empty standard input keeps minisign from
        // waiting at a prompt.
        ASSERT_EQ(sh("cd '" + dir.str() + "' && minisign -G -W -p k.pub -s k.key </dev/null >/dev/null"), 0);
        ASSERT_EQ(sh("cd '" + dir.str() + "' && minisign -G -W -p other.pub -s other.key </dev/null >/dev/null"), 0);
        // The configured key is the whole public key file in base64, comment line included, not
        // just the key line in it.
        pubkey = orvix_lib::util::base64_encode(read_file(dir / "k.pub"));
        std::filesystem::create_directories(dir / "install/orvix");
        write_file(dir / "install/orvix/orvix", "old build");
        std::filesystem::create_directories(dir / "release");
        write_file(dir / "release/orvix", "new build");
        // Packing "." puts the files at the archive's root, without a folder around them.
        ASSERT_EQ(sh("tar -czf '" + (dir / "package.tar.gz").string() + "' -C '" + (dir / "release").string() + "' ."), 0);
        package = read_file(dir / "package.tar.gz");
        // One route whose answer each test sets, so a test can change what the endpoint offers.
        server.server().Get("/update/linux/x86_64/1.0.2", [this](const httplib::Request&, httplib::Response& response) {
            // Read when a request comes in, not when the route is set up, so a test can change the
            // offer between two checks.
            response.status = offered_status;
            response.set_content(offered, "application/json");
        });
        server.server().Get("/package.tar.gz", [this](const httplib::Request&, httplib::Response& response) {
            // Served from memory, apart from the file on disk that sign() signs. A test that
            // rewrites the file must reload `package`, and one that alters only `package` serves
            // something other than what was signed.
            response.set_content(package, "application/gzip");
        });
    }

    // `comment` is the trusted comment; empty leaves minisign's own (time stamp and file name).
    std::string sign(const std::string& flags, const std::string& key = "k.key",
                     const std::string& comment = "orvix 1.1.0") {
        // Without -t minisign writes a trusted comment of its own, which names no "orvix" version.
        const std::string trusted = comment.empty() ? "" : " -t '" + comment + "'";
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this
        // function must answer one.
        EXPECT_EQ(sh("cd '" + dir.str() + "' && minisign -S " + flags + " -s " + key + " -m package.tar.gz" + trusted +
                     " </dev/null >/dev/null"),
                  0);
        // The manifest carries the whole signature file in base64, with its comments, just as the
        // public key is configured.
        return orvix_lib::util::base64_encode(read_file(dir / "package.tar.gz.minisig"));
    }

    update::UpdaterConfig config() const {
        // The placeholders expand to the path that SetUp serves: /update/linux/x86_64/1.0.2.
        return {.endpoint = server.url("/update/{{target}}/{{arch}}/{{current_version}}"),
                .pubkey = pubkey,
                .current_version = "1.0.2",
                .target = "linux",
                .arch = "x86_64",
                .app_dir = dir / "install/orvix"};
    }

    void offer(const nlohmann::json& manifest, int status = 200) {
        // A null manifest gives an empty body, as a 204 answer needs.
        offered = manifest.is_null() ? std::string() : manifest.dump();
        offered_status = status;
    }

    nlohmann::json manifest(const std::string& signature, const std::string& version = "1.1.0") {
        // The platform key joins the configured target and arch with a hyphen.
        return {{"version", version},
                {"notes", "Faster"},
                {"pub_date", "2026-12-01T00:00:00Z"},
                {"platforms", {{"linux-x86_64", {{"url", server.url("/package.tar.gz")}, {"signature", signature}}}}}};
    }

    TempDir dir;
    LoopbackServer server;
    orvix_lib::net::Client client;
    std::string pubkey;
    std::string package;
    std::string offered;
    int offered_status = 200;
};

TEST(UpdaterVersions, ComparesSemanticVersions) {
    struct Case {
        const char* a;
        const char* b;
        std::optional<bool> newer;
    };
    // Numbers compare as numbers, so 1.0.10 is newer than 1.0.9 and rc.10 newer than rc.9. A
    // pre-release comes before its own release but after the release preceding it, build metadata
    // does not count, and a leading "v" is accepted. Text without three numeric parts gives no
    // answer instead of false.
    const Case cases[] = {
        {"1.0.3", "1.0.2", true},       {"1.0.2", "1.0.2", false},     {"1.0.10", "1.0.9", true},
        {"v2.0.0", "1.9.9", true},      {"1.0.2", "1.0.3", false},     {"1.0.3-beta.1", "1.0.2", true},
        {"1.0.3-beta.1", "1.0.3", false}, {"1.0.3", "1.0.3-rc.1", true}, {"1.0.3-rc.10", "1.0.3-rc.9", true},
        {"1.0.3+build.7", "1.0.3", false}, {"1.0", "1.0.2", std::nullopt}, {"x.y.z", "1.0.2", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(update::is_newer(c.a, c.b), c.newer);
    }
}

TEST_F(UpdateFixture, CheckAsksTheEndpointWithTargetArchAndVersion) {
    offer(manifest(sign("")));
    auto found = update::check(client, config());
    ASSERT_TRUE(found) << found.error();
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ(server.last().path, "/update/linux/x86_64/1.0.2");
    EXPECT_EQ((*found)->version, "1.1.0");
    // The page gets the version, notes and date only; the package's address and signature stay on
    // this side.
    EXPECT_EQ((*found)->page_value(),
              (nlohmann::json{{"version", "1.1.0"}, {"notes", "Faster"}, {"pub_date", "2026-12-01T00:00:00Z"}}));
}

TEST_F(UpdateFixture, CheckFindsNothingFor204OrAnOlderRelease) {
    offer(nullptr, 204);
    auto none = update::check(client, config());
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(none->has_value());

    // A manifest with the running version itself, 1.0.2, counts as no update and not as an error.
    offer(manifest(sign(""), "1.0.2"));
    auto same = update::check(client, config());
    ASSERT_TRUE(same) << same.error();
    EXPECT_FALSE(same->has_value());
}

TEST_F(UpdateFixture, CheckReadsATopLevelPackageAndReportsFailures) {
    // The address and signature may stand at the top level, without a platforms table. "sig" is no
    // real signature, yet check accepts it: verification belongs to the install step.
    offer({{"version", "1.2.0"}, {"url", server.url("/package.tar.gz")}, {"signature", "sig"}});
    auto top = update::check(client, config());
    ASSERT_TRUE(top && top->has_value());
    EXPECT_EQ((*top)->signature, "sig");

    offer("oops", 500);
    auto failed = update::check(client, config());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Could not fetch a valid release JSON from the remote: 500 Internal Server Error");

    // A newer version without a package for this platform is an error, unlike "no update", which
    // is a success holding no release.
    offer({{"version", "1.2.0"}, {"platforms", {{"darwin-x86_64", {{"url", "u"}, {"signature", "s"}}}}}});
    auto other = update::check(client, config());
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error(), "The release has no package for linux-x86_64");
}

TEST_F(UpdateFixture, InstallsAVerifiedPackageInPlaceOfTheApplicationFolder) {
    for (const std::string flags : {"", "-l"}) {  // prehashed and legacy signatures
        SCOPED_TRACE("minisign -S " + flags);
        // Put back in each round, since the round before has installed the new build; otherwise
        // the second round could pass without installing anything.
        write_file(dir / "install/orvix/orvix", "old build");
        offer(manifest(sign(flags)));
        auto found = update::check(client, config());
        ASSERT_TRUE(found && found->has_value());
        auto installed = update::download_and_install(client, config(), **found);
        ASSERT_TRUE(installed) << installed.error();
        EXPECT_EQ(read_file(dir / "install/orvix/orvix"), "new build");
        // Nothing is left beside the application folder.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "install"), {}), 1);
    }
}

TEST_F(UpdateFixture, APackageOfTheFolderItselfPutsTheFoldersContentsInPlace) {
    // Release tools pack the application folder under its own name.
    ASSERT_EQ(sh("tar -czf '" + (dir / "package.tar.gz").string() + "' -C '" + dir.str() + "' release"), 0);
    package = read_file(dir / "package.tar.gz");
    // Signed only after repacking, because the signature covers the archive file as it is on disk
    // at this moment.
    offer(manifest(sign("")));
    auto found = update::check(client, config());
    ASSERT_TRUE(found && found->has_value());
    auto installed = update::download_and_install(client, config(), **found);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(read_file(dir / "install/orvix/orvix"), "new build");
    // The archive's single top-level folder is taken as the application folder, so its name must
    // not show up inside the installed one.
    EXPECT_FALSE(std::filesystem::exists(dir / "install/orvix/release"));
}

TEST_F(UpdateFixture, RefusesATamperedPackageOrAnotherKeyAndLeavesTheApplicationAlone) {
    // `signature` is a function so that it runs inside the loop, after `package` has been
    // restored; the tampering case changes `package` as a side effect.
    struct Case {
        const char* name;
        std::function<std::string()> signature;
        std::string expected;
    };
    // The first case signs the intact file and then flips one bit in the middle of the served
    // copy. The file on disk stays whole, so the later cases sign a good package again.
    const Case cases[] = {
        {"tampered package", [&] { auto s = sign(""); package[package.size() / 2] ^= 1; return s; },
         "The update was refused: the update package's signature does not match"},
        {"other key", [&] { return sign("", "other.key"); }, "The update was refused: the update was signed with another key"},
        {"edited trusted comment",
         [&] {
             auto text = orvix_lib::util::base64_decode(sign("")).value();
             // "orvix 1.1.0" is 11 characters long. Only the trusted comment changes and the
             // package's own signature still holds, so the refusal must come from the separate
             // signature over that comment.
             text.replace(text.find("orvix 1.1.0"), 11, "orvix 9.9.9");
             return orvix_lib::util::base64_encode(text);
         },
         "The update was refused: the update signature's trusted comment does not match"},
    };
    const auto original = package;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        package = original;
        offer(manifest(c.signature()));
        auto found = update::check(client, config());
        ASSERT_TRUE(found && found->has_value());
        auto installed = update::download_and_install(client, config(), **found);
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error(), c.expected);
        EXPECT_EQ(read_file(dir / "install/orvix/orvix"), "old build");
        // One entry, the application folder itself: a refused update leaves no download or
        // half-unpacked folder beside it.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "install"), {}), 1);
    }
}

TEST_F(UpdateFixture, InstallsOnlyTheSignedVersionThatTheReleaseNamesWhenItIsNewer) {
    struct Case {
        const char* what;
        const char* manifest_version;
        const char* trusted_comment;  // empty: minisign's own
        const char* refusal;          // nullptr: installed
    };
    // The manifest is not signed, so the version in the signed trusted comment decides. In the
    // first case 9.9.9 passes check as newer than 1.0.2, but the signature names 1.0.0 and the
    // install is refused. Text after the version, such as the platform, is allowed.
    const Case cases[] = {
        {"an older signed package behind a newer manifest", "9.9.9", "orvix 1.0.0",
         "The update was refused: the signed package is version 1.0.0, not the release's 9.9.9"},
        {"the running version behind a newer manifest", "1.1.0", "orvix 1.0.2 linux-x86_64",
         "The update was refused: the signed package is version 1.0.2, not the release's 1.1.0"},
        {"no version in the signature", "1.1.0", "",
         "The update was refused: its signature names no version"},
        {"another program's package", "1.1.0", "other 1.1.0",
         "The update was refused: its signature names no version"},
        {"as the release tool signs", "1.1.0", "orvix 1.1.0 linux-x86_64", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(dir / "install/orvix/orvix", "old build");
        // An empty trusted comment makes sign() leave out -t, which gives the case without a
        // version.
        offer(manifest(sign("", "k.key", c.trusted_comment), c.manifest_version));
        auto found = update::check(client, config());
        ASSERT_TRUE(found && found->has_value());
        auto installed = update::download_and_install(client, config(), **found);
        if (c.refusal) {
            ASSERT_FALSE(installed);
            EXPECT_EQ(installed.error(), c.refusal);
            EXPECT_EQ(read_file(dir / "install/orvix/orvix"), "old build");
        } else {
            ASSERT_TRUE(installed) << installed.error();
            EXPECT_EQ(read_file(dir / "install/orvix/orvix"), "new build");
        }
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "install"), {}), 1);
    }

    // A release handed over without a check is held to the running version all the same.
    for (const char* version : {"1.0.1", "1.0.2"}) {
        SCOPED_TRACE(version);
        // The release and its signature name the same version, so the comparison between them
        // passes and only the one with the running 1.0.2 can refuse: 1.0.1 is older and 1.0.2 is
        // equal.
        update::Release release{.version = version, .notes = {}, .pub_date = {}, .url = server.url("/package.tar.gz"),
                                .signature = sign("", "k.key", std::string("orvix ") + version)};
        auto installed = update::download_and_install(client, config(), release);
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error(),
                  fmt::format("The update was refused: version {} is not newer than the running 1.0.2", version));
        // "new build" was left by the last case of the table above, the one that installs; these
        // refusals must not change it.
        EXPECT_EQ(read_file(dir / "install/orvix/orvix"), "new build");
    }
}

TEST_F(UpdateFixture, ADownloadThatFailsNamesTheStatus) {
    // The server has no route for /missing and so answers 404. The signature is a real one, which
    // leaves the download as the step that fails.
    update::Release release{.version = "1.1.0", .notes = {}, .pub_date = {}, .url = server.url("/missing"), .signature = sign("")};
    auto installed = update::download_and_install(client, config(), release);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "Download request failed with status: 404 Not Found");
}

TEST_F(UpdateFixture, ASignedPackageThatIsNoArchiveLeavesTheApplicationAlone) {
    write_file(dir / "package.tar.gz", "signed, but not a tar archive");
    package = read_file(dir / "package.tar.gz");
    // Signed after the file was rewritten, so verification passes and the failure comes from
    // unpacking, before the application folder is touched.
    update::Release release{.version = "1.1.0", .notes = {}, .pub_date = {}, .url = server.url("/package.tar.gz"),
                            .signature = sign("")};
    auto installed = update::download_and_install(client, config(), release);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "The update package cannot be unpacked");
    EXPECT_EQ(read_file(dir / "install/orvix/orvix"), "old build");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "install"), {}), 1);
}

// The two folders trade names, so each path afterwards shows the other's contents.
TEST(FolderSwap, ExchangesTwoFoldersOrNamesWhyNot) {
    TempDir dir;
    std::filesystem::create_directories(dir / "a");
    std::filesystem::create_directories(dir / "b");
    write_file(dir / "a/file", "from a");
    write_file(dir / "b/file", "from b");
    ASSERT_TRUE(update::exchange_folders(dir / "a", dir / "b"));
    EXPECT_EQ(read_file(dir / "a/file"), "from b");
    EXPECT_EQ(read_file(dir / "b/file"), "from a");

    // Both names must exist: a swap never leaves one of them missing.
    const auto missing = update::exchange_folders(dir / "a", dir / "missing");
    ASSERT_FALSE(missing);
    // The system's own text for a missing path, handed on without a prefix.
    EXPECT_EQ(missing.error(), "No such file or directory");
    // Still the result of the first, successful exchange: the failed one has moved nothing.
    EXPECT_EQ(read_file(dir / "a/file"), "from b");
}

}  // namespace
