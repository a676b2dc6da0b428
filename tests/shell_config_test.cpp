// The built-in configuration, package identity and window icon.
#include <gtest/gtest.h>

#include "settings/settings.hpp"
#include "shell/app_config.hpp"
#include "shell/package_identity.hpp"
#include "util/semver.hpp"
#include "util/url.hpp"
#include "shell/window_icon.hpp"
#include "util/encoding.hpp"

using namespace orvix_lib::shell;
using namespace orvix_lib::util;

namespace {

// Gives the tests the configuration built from the default settings, by value. The error text is
// read only when the check fails, since googletest evaluates the streamed part on failure alone.
AppConfiguration config() {
    auto built = build_app_configuration();
    EXPECT_TRUE(built.has_value()) << built.error();
    return *built;
}

// All the conditions are worked out while the table is built, then checked one by one with EXPECT,
// so a single run reports each setting that is off, under its description.
TEST(ShellConfig, OneMainWindowWithItsSizeAndSwitches) {
    const auto configuration = config();
    // The next line indexes the first window, so a wrong count must end the test here.
    ASSERT_EQ(configuration.windows.size(), 1u);
    const auto& w = configuration.windows[0];
    struct Case {
        const char* what;
        bool holds;
    };
    const Case cases[] = {
        {"label main", w.label == "main"},
        {"page index.html", w.page == "index.html"},
        {"title Orvix", w.title == "Orvix"},
        {"1200 by 800", w.width == 1200 && w.height == 800},
        {"at least 900 by 600", w.min_width == 900.0 && w.min_height == 600.0},
        {"no upper size limit", !w.max_width && !w.max_height},
        {"resizable, maximizable, minimizable, closable",
         w.resizable && w.maximizable && w.minimizable && w.closable},
        {"created at start, visible, focused", w.create && w.visible && w.focus && w.focusable},
        {"drag-and-drop reaches the shell", w.drag_drop_enabled},
        {"system frame and shadow", w.decorations && w.shadow && !w.transparent},
        {"no position, not centred", !w.x && !w.y && !w.center},
        {"opens as a normal window", !w.fullscreen && !w.maximized && !w.always_on_top},
        {"follows the system theme", !w.theme},
        {"persistent web data", !w.incognito && !w.data_directory},
        {"page scripts run, no zoom keys", !w.javascript_disabled && !w.zoom_hotkeys_enabled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(c.holds);
    }
}

// The version appears in two forms that have to move together: plain text in the configuration and
// a parsed SemanticVersion in the package identity. A release that changes one without the other
// fails here.
TEST(ShellConfig, IdentityValues) {
    const auto configuration = config();
    auto identity = build_package_identity();
    ASSERT_TRUE(identity.has_value()) << identity.error();
    EXPECT_EQ(configuration.product_name, "Orvix");
    EXPECT_EQ(configuration.version, "1.0.2");
    // Compared with the built-in settings instead of a literal, so the identifier has one source
    // and the configuration must follow it.
    EXPECT_EQ(configuration.identifier, orvix_lib::Settings::builtin().app_identifier);
    EXPECT_FALSE(configuration.tray_icon);
    EXPECT_FALSE(configuration.global_page_interface);
    EXPECT_EQ(configuration.build.dev_url.port, 1420);
    EXPECT_EQ(configuration.build.dev_url.scheme, "http");
    EXPECT_EQ(configuration.build.frontend_dist, "../dist");
    EXPECT_EQ(configuration.bundle_icons,
              (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                        "icons/icon.icns", "icons/icon.ico"}));

    EXPECT_EQ(identity->product_name, "Orvix");
    EXPECT_EQ(identity->version, (SemanticVersion{.major = 1, .minor = 0, .patch = 2}));
    EXPECT_EQ(identity->authors, "Quillmere");
    EXPECT_EQ(identity->description, "AI-powered video transitions \u2014 a Quillmere product");
    EXPECT_EQ(identity->package_name, "orvix");
}

// Pins the page's security settings to their empty state, with the asset scope as the one entry
// that opens anything.
TEST(ShellConfig, SecuritySettingsAddNothingToThePage) {
    const auto security = config().security;
    EXPECT_FALSE(security.csp);
    EXPECT_FALSE(security.dev_csp);
    EXPECT_FALSE(security.freeze_prototype);
    EXPECT_FALSE(security.isolation_frame);
    EXPECT_TRUE(security.inline_capabilities.empty());
    EXPECT_TRUE(security.headers.empty());
    EXPECT_EQ(security.asset_scope.allow, std::vector<std::string>{"**"});
    EXPECT_TRUE(security.asset_scope.deny.empty());
    // This checks that the switch is unset, which differs from being set to false. The glob tests
    // show the difference: this scope refuses paths below /home/u/.config, while a scope with an
    // explicit false admits /home/.x.
    EXPECT_FALSE(security.asset_scope.require_literal_leading_dot);
}

// Passes its own settings in, which shows that the updater's address is built from
// service_base_url and its key is taken from update_pubkey. The expected values are parsed JSON,
// so key order does not matter.
TEST(ShellConfig, PluginSettingsOfDeepLinksAndUpdater) {
    orvix_lib::Settings settings = orvix_lib::Settings::builtin();
    settings.service_base_url = "https://api.orvix.test";
    settings.update_pubkey = "KEY";
    auto configuration = build_app_configuration(settings);
    ASSERT_TRUE(configuration.has_value());
    const auto& plugins = configuration->plugins;
    ASSERT_EQ(plugins.size(), 2u);
    EXPECT_EQ(plugins.at("deep-link"), nlohmann::json::parse(R"({"desktop":{"schemes":["orvix"]}})"));
    // The double-brace placeholders must still be in the stored address; fill_update_endpoint
    // replaces them later, as the next test shows.
    EXPECT_EQ(plugins.at("updater"), nlohmann::json::parse(R"({
        "endpoints": ["https://api.orvix.test/update/{{target}}/{{arch}}/{{current_version}}"],
        "pubkey": "KEY"})"));
}

// Follows the address from the stored plugin settings to its final form. With this build's target
// and architecture the tail /update/{{target}}/{{arch}}/{{current_version}} becomes
// /update/linux/x86_64/1.0.2.
TEST(ShellConfig, UpdateEndpointFilledForThisBuild) {
    const auto endpoint = config().plugins.at("updater").at("endpoints").at(0).get<std::string>();
    EXPECT_EQ(fill_update_endpoint(endpoint, kUpdateTarget, kUpdateArch, "1.0.2"),
              orvix_lib::Settings::builtin().service_base_url + "/update/linux/x86_64/1.0.2");
    // Every occurrence of a placeholder is replaced, not just the first, and text without
    // placeholders such as "x/" stays as it is.
    EXPECT_EQ(fill_update_endpoint("x/{{arch}}/{{arch}}", "t", "a", "v"), "x/a/a");
}

// The key setting is base64 around a small text file, whose second line is base64 again. The test
// peels both layers and checks lengths and fixed prefixes, so a truncated or wrongly pasted key is
// noticed without verifying any signature.
TEST(ShellConfig, BuiltInUpdateKeyIsAMinisignPublicKeyFile) {
    const auto& key = orvix_lib::Settings::builtin().update_pubkey;
    ASSERT_EQ(key.size(), 152u);
    const auto file = orvix_lib::util::base64_decode(key);
    ASSERT_TRUE(file.has_value());
    const auto newline = file->find('\n');
    ASSERT_NE(newline, std::string::npos);
    EXPECT_TRUE(file->starts_with("untrusted comment: "));
    // Starts just past the newline, so the comment line is skipped. 56 base64 characters without
    // padding decode to 56 / 4 * 3 = 42 bytes, the size checked below.
    const auto key_line = orvix_lib::util::base64_decode(file->substr(newline + 1, 56));
    ASSERT_TRUE(key_line.has_value());
    EXPECT_EQ(key_line->size(), 42u);  // "Ed", key id, Ed25519 key
    EXPECT_EQ(key_line->substr(0, 2), "Ed");
}

// Checks the picture by its properties instead of a stored copy: opaque everywhere, plain indigo
// outside a central square, and both white and blended pixels inside it.
TEST(ShellConfig, WindowIconIsIndigoWithAWhiteMarkInTheMiddle) {
    const auto icon = default_window_icon();
    ASSERT_EQ(icon.width, 32u);
    ASSERT_EQ(icon.height, 32u);
    // 32 * 32 pixels of four bytes each make 4096. The pixel loop relies on this size for its
    // indexing, hence ASSERT.
    ASSERT_EQ(icon.rgba.size(), 4096u);
    EXPECT_EQ(default_window_icon().rgba.data(), icon.rgba.data()) << "the pixels are used in place";

    bool has_white = false;
    bool has_blend = false;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            // Rows are stored one after another from the top, four bytes per pixel in red, green,
            // blue, alpha order. Pixel 9,9 starts at (9 * 32 + 9) * 4 = 1188.
            const auto* p = &icon.rgba[(y * 32 + x) * 4];
            SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y);
            ASSERT_EQ(p[3], 0xFF);
            const bool indigo = p[0] == 0x63 && p[1] == 0x66 && p[2] == 0xF1;
            // The bounds are half-open, so the mark may use columns and rows 9 to 22. That
            // 14-pixel square leaves a margin of 9 on each side of the 32.
            const bool inside_mark = x >= 9 && x < 23 && y >= 9 && y < 23;
            if (!inside_mark) {
                ASSERT_TRUE(indigo);
            }
            has_white = has_white || (p[0] == 0xFF && p[1] == 0xFF && p[2] == 0xFF);
            // A pixel that is neither indigo nor full in red counts as a mix of the two colours.
            // The flags only ever turn true, so one such pixel anywhere is enough.
            has_blend = has_blend || (!indigo && p[0] != 0xFF);
        }
    }
    EXPECT_TRUE(has_white);
    EXPECT_TRUE(has_blend) << "the mark's edge is anti-aliased";
}

// Covers which texts parse, that a parsed version prints back unchanged, and how versions are
// ordered.
TEST(ShellConfig, SemanticVersions) {
    struct Case {
        const char* text;
        bool valid;
    };
    // Refusals include leading zeros, both in a main number (01.0.2) and in a numeric pre-release
    // part (1.0.2-01), empty pre-release parts, and a number too large for 64 bits.
    const Case cases[] = {
        {"1.0.2", true},        {"0.0.0", true},         {"1.0.0-alpha.1", true}, {"1.0.0+build.5", true},
        {"1.0.0-x-y.0+b", true}, {"1.0", false},          {"1.0.2.3", false},      {"01.0.2", false},
        {"1.0.2-", false},      {"1.0.2-01", false},     {"1.0.2-a..b", false},   {"v1.0.2", false},
        {"", false},            {"1.0.99999999999999999999", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto version = SemanticVersion::parse(c.text);
        EXPECT_EQ(version.has_value(), c.valid);
        if (version) {
            EXPECT_EQ(version->text(), c.text);
        }
    }

    // Listed from lowest to highest. Numeric parts compare as numbers, so beta.2 comes before
    // beta.11 and 1.0.2 before 1.10.0, which a plain text comparison would reverse for the beta
    // pair. A pre-release comes before its release.
    const char* ascending[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                               "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.2", "1.10.0"};
    // Compares neighbours only: ten versions give nine pairs, and the bound i + 1 keeps the second
    // of each pair inside the array.
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        SCOPED_TRACE(ascending[i]);
        EXPECT_TRUE(compare_precedence(*SemanticVersion::parse(ascending[i]),
                                       *SemanticVersion::parse(ascending[i + 1])) < 0);
    }
    // Build metadata takes no part in precedence, so versions that differ only after the plus sign
    // rank as equal.
    EXPECT_TRUE(compare_precedence(*SemanticVersion::parse("1.0.2+a"), *SemanticVersion::parse("1.0.2+b")) == 0);
}

TEST(ShellConfig, Urls) {
    struct Case {
        const char* text;
        const char* canonical;  // nullptr: refused
    };
    const Case cases[] = {
        {"http://127.0.0.1:1420/", "http://127.0.0.1:1420/"},
        {"HTTP://LocalHost:1420", "http://localhost:1420/"},
        {"https://example.com/a?b#c", "https://example.com/a?b#c"},
        {"https://example.com?q", "https://example.com/?q"},
        {"http://host:99999/", nullptr},
        {"http://host:/", nullptr},
        {"http:///path", nullptr},
        {"1http://host/", nullptr},
        {"no scheme", nullptr},
        {"http://ho st/", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto url = Url::parse(c.text);
        // ASSERT guards the comparison below, which would otherwise be given a null canonical text
        // when a URL that should be refused parses.
        ASSERT_EQ(url.has_value(), c.canonical != nullptr);
        if (url) {
            EXPECT_EQ(url->text(), c.canonical);
        }
    }
}

}  // namespace
