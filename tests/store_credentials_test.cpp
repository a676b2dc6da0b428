// The credentials store against a real Secret Service (the test command runs inside a private
// session with an unlocked keyring), its stored form and its reader.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <unistd.h>

#include <fmt/core.h>

#include "store/credentials.hpp"
#include "store/file_paths.hpp"
#include "store/secret_store.hpp"
#include "support/harness.hpp"
#include "support/temp_dir.hpp"

namespace {

using orvix_lib::StoredCredentials;
using orvix_test::Harness;
using orvix_test::read_file;
using orvix_test::ScopedEnv;
using orvix_test::TempDir;
using orvix_test::write_file;
namespace fs = std::filesystem;

// The stored form of a token without a fal key: two-space indent, an absent value written as null,
// no final line break. It serves as input for the reader and as the expected output of the writer,
// so both are held to the same text.
constexpr const char* kTokenOnly = "{\n  \"auth_token\": \"tok-1\",\n  \"fal_key\": null\n}";

// The reader takes an object with its keys in either order or an array of exactly two values,
// token first. A missing key and a null both give an empty optional, while "" stays a value; a
// duplicate counts only for the two known keys.
TEST(StoredCredentialsReader, AcceptedForms) {
    struct Case {
        const char* what;
        const char* text;
        StoredCredentials expected;
    };
    const Case cases[] = {
        {"stored form", kTokenOnly, {"tok-1", std::nullopt}},
        {"both keys", R"({"auth_token":"a","fal_key":"f"})", {"a", "f"}},
        {"keys in either order", R"({"fal_key":"f","auth_token":"a"})", {"a", "f"}},
        {"no keys", "{}", {}},
        {"nulls read as absent", R"({"auth_token":null,"fal_key":null})", {}},
        {"empty string is a value", R"({"auth_token":""})", {"", std::nullopt}},
        {"other keys ignored, whatever they hold",
         R"({"x":[1,{"auth_token":5}],"auth_token":"a","y":{"fal_key":true},"z":null})",
         {"a", std::nullopt}},
        {"another key given twice", R"({"x":1,"x":2,"fal_key":"f"})", {std::nullopt, "f"}},
        {"array form", R"(["a","f"])", {"a", "f"}},
        {"array form with nulls", R"([null,"f"])", {std::nullopt, "f"}},
        {"white space around", " \n\t{\"fal_key\":\"f\"}\r\n ", {std::nullopt, "f"}},
        {"escapes and non-ASCII", R"({"auth_token":"\"q\\\n\u00e9é😀"})", {"\"q\\\n\u00e9é😀", std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto read = orvix_lib::store::read_stored_credentials(c.text);
        // Stops here on a refused text, as the next line reads the value and there would be none.
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(*read, c.expected);
    }
}

// The position in a type error is that of the last character read when the problem showed. In
// {"auth_token":12 the key fills columns 2 to 13, the colon is 14 and the number ends at 16, so
// column 16 is reported. A wrong container is reported at its opening bracket, a wrong array
// length at the closing one, and a repeated key at its closing quote. Input that ends too early is
// reported one column past its last character.
TEST(StoredCredentialsReader, RefusedFormsNameTheProblemAndWhere) {
    struct Case {
        const char* what;
        const char* text;
        // The whole text is compared, so the wording and the position are both fixed by these
        // cases.
        const char* error;
    };
    const Case cases[] = {
        {"key given twice", "{\"auth_token\":\"a\",\n \"auth_token\":\"b\"}",
         "duplicate field `auth_token` at line 2, column 13"},
        {"second key given twice", R"({"fal_key":null,"fal_key":null})", "duplicate field `fal_key` at line 1, column 25"},
        {"number in place of a string", R"({"auth_token":12,"fal_key":null})",
         "invalid type: integer `12`, expected a string at line 1, column 16"},
        {"number at the very end", R"(["a",7])", "invalid type: integer `7`, expected a string at line 1, column 6"},
        {"float", R"({"fal_key":1.5})", "invalid type: floating point `1.5`, expected a string at line 1, column 14"},
        {"boolean", R"({"fal_key":true})", "invalid type: boolean `true`, expected a string at line 1, column 15"},
        {"object in place of a string", R"({"auth_token":{"a":1}})",
         "invalid type: map, expected a string at line 1, column 15"},
        {"array in place of a string", R"(["a",[1]])", "invalid type: sequence, expected a string at line 1, column 6"},
        {"array of one", R"(["a"])", "invalid length 1, expected struct StoredCredentials with 2 elements at line 1, column 5"},
        {"empty array", "[]", "invalid length 0, expected struct StoredCredentials with 2 elements at line 1, column 2"},
        {"array of three", R"(["a","b","c"])", "invalid length 3, expected fewer elements in array at line 1, column 13"},
        {"string", R"("text")", "invalid type: string \"text\", expected struct StoredCredentials at line 1, column 6"},
        {"null", "null", "invalid type: null, expected struct StoredCredentials at line 1, column 4"},
        {"number", "\n42 ", "invalid type: integer `42`, expected struct StoredCredentials at line 2, column 2"},
        {"empty text", "",
         "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; expected '[', "
         "'{', or a literal"},
        {"second value after the first", "{\"auth_token\":\"a\"}\n{}",
         "parse error at line 2, column 1: syntax error while parsing value - unexpected '{'; expected end of input"},
        {"text after the value", "{} x",
         "parse error at line 1, column 4: syntax error while parsing value - invalid literal; last read: '{} x'; "
         "expected end of input"},
        {"unterminated object", R"({"auth_token":"a")",
         "parse error at line 1, column 18: syntax error while parsing object - unexpected end of input; expected "
         "'}'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto read = orvix_lib::store::read_stored_credentials(c.text);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), c.error);
    }
}

// The compact form is what the load command answers, the indented one is what the credential store
// holds. Only the second comes back as a result that can fail, which is why it is dereferenced
// here.
TEST(StoredCredentialsWriters, CompactAnswerAndPrettyStoredForm) {
    const StoredCredentials both{"t\"\n", "é"};
    EXPECT_EQ(orvix_lib::store::to_json_text(both), R"({"auth_token":"t\"\n","fal_key":"é"})");
    // Empty braces are a value with neither key set; both members are still written, as null, so
    // the reader of the answer finds them in every case.
    EXPECT_EQ(orvix_lib::store::to_json_text({}), R"({"auth_token":null,"fal_key":null})");
    EXPECT_EQ(*orvix_lib::store::to_stored_text(both), "{\n  \"auth_token\": \"t\\\"\\n\",\n  \"fal_key\": \"é\"\n}");
    EXPECT_EQ(*orvix_lib::store::to_stored_text({"tok-1", std::nullopt}), kTokenOnly);

    // A secret is never stored altered: text that is not UTF-8 fails instead of being replaced.
    const auto bad = orvix_lib::store::to_stored_text({std::string("\xff"), std::nullopt});
    // 0xFF cannot occur anywhere in UTF-8, so a single byte is enough to make the writer fail; the
    // index in the message counts within the string.
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "invalid UTF-8 byte at index 0: 0xFF");
}

// Each test gets its own application identifier (so its own item, as the keyring is shared by all
// tests of the session) and its own data folder.
class CredentialsStore : public ::testing::Test {
protected:
    CredentialsStore() : data_env_("XDG_DATA_HOME", data_.str().c_str()), harness_(settings_with_own_identifier()) {}

    // Gives an identifier such as test.orvix.credentials.p4711.n1, then n2 for the next call. The
    // process number keeps test programs that share the keyring apart, the counter keeps the tests
    // and cases within one process apart.
    static orvix_lib::Settings settings_with_own_identifier() {
        static std::atomic<int> next{0};
        // A copy, so the changed identifier stays out of the built-in settings.
        auto settings = orvix_lib::Settings::builtin();
        settings.app_identifier = fmt::format("test.orvix.credentials.p{}.n{}", ::getpid(), ++next);
        return settings;
    }

    const std::string& identifier() const { return harness_.dispatcher.settings().app_identifier; }
    fs::path folder() const { return data_.path() / identifier(); }
    fs::path file() const { return folder() / "credentials.json"; }
    // Makes the folder first, because nothing else may have done so: saving does not create it,
    // only a load that finds no item does.
    void put_file(std::string_view text) const {
        fs::create_directories(folder());
        write_file(file(), text);
    }
    // Two layers are told apart here: a failed lookup is recorded as a test failure, while a
    // lookup that worked and found nothing gives an empty optional. A check that no item exists
    // therefore cannot pass just because the service did not answer.
    std::optional<std::string> item() const {
        auto found = orvix_lib::store::find_secret({identifier(), orvix_lib::store::kCredentialsAccount});
        EXPECT_TRUE(found) << found.error();
        return found ? *found : std::nullopt;
    }
    // Goes straight to the credential store, past the save command, so a test can place text that
    // a save would never write.
    void put_item(std::string_view text) const {
        auto stored =
            orvix_lib::store::store_secret({identifier(), orvix_lib::store::kCredentialsAccount}, identifier(), text);
        ASSERT_TRUE(stored) << stored.error();
    }

    // The items under this test's identifier, as a keyring tool lists them.
    size_t items_listed() const {
        // Both output streams of the tool are gathered, so the attribute lines are found on
        // whichever of them it prints.
        FILE* search = popen(fmt::format("secret-tool search --all service '{}' 2>&1", identifier()).c_str(), "r");
        // Zero makes the callers' check for exactly one item fail, so a tool that cannot be
        // started does not pass unnoticed.
        if (!search) return 0;
        std::string listing;
        char buffer[4096];
        while (const size_t n = fread(buffer, 1, sizeof buffer, search)) listing.append(buffer, n);
        pclose(search);
        size_t items = 0;
        // Counts one account line per item listed. Each search starts one character past the last
        // match, so the loop moves on and two items give two.
        for (size_t at = listing.find("attribute.account = credentials"); at != std::string::npos;
             at = listing.find("attribute.account = credentials", at + 1)) {
            ++items;
        }
        return items;
    }

    // The order of these members matters: they are built from top to bottom, so the folder exists
    // before the variable names it, and the variable is set before the harness starts. They are
    // torn down the other way round, so the harness ends while its folder is still there.
    TempDir data_;
    ScopedEnv data_env_;
    Harness harness_;
};

// A load that finds no item goes on to look for the file and makes the data folder on the way.
// Having neither is not a failure, and the load must not leave an empty item behind, which would
// from then on win over a file.
TEST_F(CredentialsStore, NothingStoredAnswersNullsAndCreatesOnlyTheFolder) {
    const auto answer = harness_.call("load_credentials");
    ASSERT_TRUE(answer.resolved) << answer.text;
    EXPECT_EQ(answer.text, R"({"auth_token":null,"fal_key":null})");
    EXPECT_TRUE(fs::is_directory(folder()));
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_FALSE(item());
}

// With no item present, a load reads the file, stores its values as the item and then removes the
// file. The item is written anew from the values that were read, so it has the stored form
// whatever the file looked like, and keys the reader ignores are lost.
TEST_F(CredentialsStore, FileIsTakenOverIntoTheItemAndThenRemoved) {
    struct Case {
        const char* what;
        const char* file_text;
        const char* answer;
        const char* item_text;
    };
    const Case cases[] = {
        {"token only", R"({"auth_token":"tok-1"})", R"({"auth_token":"tok-1","fal_key":null})", kTokenOnly},
        {"stored form", kTokenOnly, R"({"auth_token":"tok-1","fal_key":null})", kTokenOnly},
        {"extra keys are not carried over", R"({"other":1,"auth_token":"tok-1","more":{"fal_key":"x"}})",
         R"({"auth_token":"tok-1","fal_key":null})", kTokenOnly},
        {"array form", R"(["tok-1","fal-1"])", R"({"auth_token":"tok-1","fal_key":"fal-1"})",
         "{\n  \"auth_token\": \"tok-1\",\n  \"fal_key\": \"fal-1\"\n}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs an identifier of its own: the item made by the case before would
        // otherwise answer, and the new file would not be read at all.
        Harness harness(settings_with_own_identifier());
        const auto& id = harness.dispatcher.settings().app_identifier;
        const fs::path path = data_.path() / id / "credentials.json";
        fs::create_directories(path.parent_path());
        write_file(path, c.file_text);

        const auto answer = harness.call("load_credentials");
        ASSERT_TRUE(answer.resolved) << answer.text;
        EXPECT_EQ(answer.text, c.answer);
        EXPECT_EQ(orvix_lib::store::find_secret({id, orvix_lib::store::kCredentialsAccount}).value(), c.item_text);
        // Once the values are in the credential store, no copy stays in the clear.
        EXPECT_FALSE(fs::exists(path));

        // From now on the item answers, not the file.
        write_file(path, R"({"auth_token":"from-a-new-file"})");
        EXPECT_EQ(harness.call("load_credentials").text, c.answer);
        // The file is neither read nor removed once an item exists; the removal belongs to the
        // takeover alone.
        EXPECT_TRUE(fs::exists(path));
    }
}

// A file that cannot be read in full is left byte for byte as it was and makes no item, so nothing
// in it is lost. All cases can share one identifier for the same reason: an item made by one of
// them would answer for the next.
TEST_F(CredentialsStore, FileThatDoesNotReadFailsAndStaysWithoutAnItem) {
    struct Case {
        const char* what;
        std::string file_text;
        const char* error;
    };
    // The text is checked for UTF-8 before it is parsed, which is why the last case fails to read
    // and not to parse: \xc3 opens a sequence of two bytes and \x28 cannot continue it. In the
    // first case the closing bracket of ["tok-1"] is character 9, the column reported.
    const Case cases[] = {
        {"array of one", R"(["tok-1"])",
         "Failed to parse credentials: invalid length 1, expected struct StoredCredentials with 2 elements at line 1, "
         "column 9"},
        {"key given twice", R"({"auth_token":"a","auth_token":"b"})",
         "Failed to parse credentials: duplicate field `auth_token` at line 1, column 30"},
        {"number in place of a string", R"({"auth_token":5})",
         "Failed to parse credentials: invalid type: integer `5`, expected a string at line 1, column 15"},
        {"empty file", "",
         "Failed to parse credentials: parse error at line 1, column 1: syntax error while parsing value - unexpected "
         "end of input; expected '[', '{', or a literal"},
        {"second value", "{}{}",
         "Failed to parse credentials: parse error at line 1, column 3: syntax error while parsing value - unexpected "
         "'{'; expected end of input"},
        {"not UTF-8", "{\"auth_token\":\"\xc3\x28\"}", "Failed to read credentials: stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put_file(c.file_text);
        const auto answer = harness_.call("load_credentials");
        EXPECT_FALSE(answer.resolved);
        EXPECT_EQ(answer.error(), c.error);
        EXPECT_FALSE(item());
        EXPECT_EQ(read_file(file()), c.file_text);
    }

    fs::remove(file());
    // A folder under the file's name exists but cannot be read as a file, so it must give an error
    // and not pass for a missing file.
    fs::create_directory(file());
    EXPECT_EQ(harness_.call("load_credentials").error(), "Failed to read credentials: Is a directory");
}

// An item with two nulls is what a sign-out leaves. It must count as an answer, or an old file
// would bring the former token back on the next load.
TEST_F(CredentialsStore, ItemWinsOverTheFileEvenWhenItHoldsNulls) {
    // The command takes its arguments as authToken and falKey, while the answer and the stored
    // text use auth_token and fal_key.
    ASSERT_TRUE(harness_.call("save_credentials", std::string(R"({"authToken":null,"falKey":null})")).resolved);
    put_file(R"({"auth_token":"stale"})");
    EXPECT_EQ(harness_.call("load_credentials").text, R"({"auth_token":null,"fal_key":null})");
    EXPECT_EQ(read_file(file()), R"({"auth_token":"stale"})");
}

// The item goes through the same reader as the file, so a repeated key is refused even when both
// values agree. The second key ends at column 30, which the message names.
TEST_F(CredentialsStore, ItemThatDoesNotParseFails) {
    put_item("{\"auth_token\":\"a\",\"auth_token\":\"a\"}");
    EXPECT_EQ(harness_.call("load_credentials").error(),
              "Failed to parse credentials: duplicate field `auth_token` at line 1, column 30");
}

// A save writes both values as a whole and does not merge with what was there: a key left out
// becomes null. The cases run on one item in this order, so the empty arguments must clear the two
// values set just before.
TEST_F(CredentialsStore, SaveReplacesTheOneItemAndLoadAnswersExactlyWhatWasSaved) {
    struct Case {
        const char* what;
        const char* args;
        const char* answer;
    };
    const Case cases[] = {
        {"token with fal key left out", R"({"authToken":"tok-2"})", R"({"auth_token":"tok-2","fal_key":null})"},
        {"both values", R"({"authToken":"a\"b\\c\nd é😀","falKey":"fal"})",
         R"({"auth_token":"a\"b\\c\nd é😀","fal_key":"fal"})"},
        {"both left out (sign-out)", "{}", R"({"auth_token":null,"fal_key":null})"},
        {"empty strings", R"({"authToken":"","falKey":""})", R"({"auth_token":"","fal_key":""})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto saved = harness_.call("save_credentials", std::string(c.args));
        ASSERT_TRUE(saved.resolved) << saved.text;
        EXPECT_EQ(saved.text, "null");
        EXPECT_EQ(harness_.call("load_credentials").text, c.answer);
    }
    // The text left by the last case of the list, so a case added after it changes what is
    // expected here. Empty strings are stored as such and do not turn into null.
    EXPECT_EQ(item(), "{\n  \"auth_token\": \"\",\n  \"fal_key\": \"\"\n}");

    // One item only, however often it was saved.
    EXPECT_EQ(items_listed(), 1u);
}

// Sixteen saves are sent without waiting for their answers. Which token stays is left open; the
// test asks only that one item remains and that it holds the complete text of one save.
TEST_F(CredentialsStore, SavesAtTheSameTimeLeaveOneWholeItem) {
    constexpr int kSaves = 16;
    std::vector<std::future<bool>> answers;
    for (int i = 0; i < kSaves; ++i) {
        // Shared with the callback, because a promise cannot be copied and the answer may come
        // after this round of the loop has ended.
        auto answered = std::make_shared<std::promise<bool>>();
        answers.push_back(answered->get_future());
        harness_.dispatcher.dispatch_command(
            "save_credentials", fmt::format(R"({{"authToken":"token-{}"}})", i),
            [answered](bool resolved, std::string) { answered->set_value(resolved); });
    }
    // Waits for all the answers, so no save is still under way when the item is read below.
    for (auto& answer : answers) EXPECT_TRUE(answer.get());
    const auto loaded = orvix_lib::store::read_stored_credentials(*item());
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_TRUE(loaded->auth_token);
    EXPECT_TRUE(loaded->auth_token->starts_with("token-"));
    EXPECT_FALSE(loaded->fal_key);
    EXPECT_EQ(items_listed(), 1u);
}

// Saving works on the item alone. A file beside it stays even when it holds other values, which
// does no harm to a later load because the item is asked first.
TEST_F(CredentialsStore, SaveTouchesNeitherTheFolderNorTheFile) {
    ASSERT_TRUE(harness_.call("save_credentials", std::string(R"({"authToken":"t"})")).resolved);
    EXPECT_FALSE(fs::exists(folder()));
    put_file(R"({"auth_token":"file"})");
    ASSERT_TRUE(harness_.call("save_credentials", std::string(R"({"authToken":"t2"})")).resolved);
    EXPECT_EQ(read_file(file()), R"({"auth_token":"file"})");
}

TEST_F(CredentialsStore, DataFolderFailures) {
    // The data folder would have to be made inside a regular file.
    write_file(data_.path() / "plain", "x");
    // Takes effect although the harness is already running, as the folder is worked out anew for
    // each call. A path that leads through a regular file cannot be created.
    ScopedEnv blocked("XDG_DATA_HOME", (data_.path() / "plain" / "data").c_str());
    EXPECT_EQ(harness_.call("load_credentials").error(), "Failed to create config dir: Not a directory");
    // Saving needs no folder.
    EXPECT_TRUE(harness_.call("save_credentials", std::string(R"({"authToken":"t"})")).resolved);
    // The load that failed above now succeeds with the folder still blocked: the item is looked up
    // first, and the folder is needed only when there is none.
    EXPECT_EQ(harness_.call("load_credentials").text, R"({"auth_token":"t","fal_key":null})");

    // Asked directly with no base folder at all, the path function answers with an error and does
    // not fall back to a relative path.
    const auto no_home = orvix_lib::store::data_file_path(std::nullopt, "credentials.json");
    ASSERT_FALSE(no_home);
    EXPECT_EQ(no_home.error(), "Could not determine config directory");
}

TEST(CredentialsWithoutSecretService, BothCallsFailWithTheStoresOwnText) {
    // A separate process: libsecret keeps its connection for the life of a process.
    TempDir data;
    ScopedEnv data_env("XDG_DATA_HOME", data.str().c_str());
    // No socket exists at this path inside the empty temporary folder, so connecting fails at once
    // with the system's "No such file or directory", the tail of both expected messages.
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (data / "no-bus").string()).c_str());
    ScopedEnv display("DISPLAY", nullptr);
    struct Case {
        // The command's name, then its arguments as JSON text where it has any.
        std::vector<std::string> args;
        const char* error;
    };
    const Case cases[] = {
        {{"load_credentials"}, "Failed to read credentials from keychain: Could not connect: No such file or directory"},
        {{"save_credentials", R"({"authToken":"t"})"},
         "Failed to store credentials in keychain: Could not connect: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        const auto result = orvix_test::run_invoke(c.args);
        EXPECT_EQ(result.exit_code, 1) << result.err;
        // A failed call prints its error on standard output as a JSON string, with quotes and a
        // line break, and ends with status 1.
        EXPECT_EQ(result.out, nlohmann::json(c.error).dump() + "\n");
    }
    // Nothing falls back to a plain file.
    for (const auto& entry : fs::recursive_directory_iterator(data.path())) {
        // Folders may have been made on the way; only a regular file would mean that credentials
        // were written out.
        EXPECT_FALSE(entry.is_regular_file()) << entry.path();
    }
}

}  // namespace
