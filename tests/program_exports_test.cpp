// What a program that hosts WebKit shows the system's libraries. Those libraries carry their own
// copies of the inline C++ functions they share with the program (JavaScriptCore has libstdc++'s
// shared_ptr release); any that the program exports, they call instead of their own. In the
// sanitizer build the program's copies are instrumented, and UBSan halts on JavaScriptCore's
// objects, which carry no RTTI.
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "shell/linux/glib_handle.hpp"

namespace {

using orvix_lib::shell::linux_gtk::GCharPtr;
using orvix_lib::shell::linux_gtk::GObjectPtr;

// The functions that a program defines in its dynamic symbol table, demangled. Data stays out:
// the libraries' own data that the program uses is copied into it and exported from there.
std::vector<std::string> exported_functions(const std::string& program) {
    const std::string command = "nm -D --defined-only -C '" + program + "'";
    FILE* out = popen(command.c_str(), "r");
    if (!out) return {"(nm could not run)"};
    std::vector<std::string> functions;
    char line[4096];
    while (std::fgets(line, sizeof line, out)) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        // "ADDRESS TYPE NAME": T is code, W weak code, i an indirect function.
        const auto type_at = text.find(' ');
        if (type_at == std::string::npos || type_at + 2 >= text.size()) continue;
        const char type = text[type_at + 1];
        if (type == 'T' || type == 'W' || type == 'i') functions.push_back(text.substr(type_at + 3));
    }
    if (pclose(out) != 0) return {"(nm failed on " + program + ")"};
    return functions;
}

TEST(ProgramExports, ProgramsThatHostWebKitExportNoFunctions) {
    const char* app = std::getenv("ORVIX_APP");
    ASSERT_NE(app, nullptr) << "ORVIX_APP is not set (run the test through ctest)";
    struct Case {
        const char* program;
        std::string path;
    };
    const Case cases[] = {
        {"the application", app},
        {"this test, linked as the application is", std::filesystem::read_symlink("/proc/self/exe").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        auto functions = exported_functions(c.path);
        // The shortest names read best; instantiations of the libraries' templates are among them.
        std::ranges::sort(functions, {}, &std::string::size);
        std::string shown;
        for (size_t i = 0; i < functions.size() && i < 12; ++i) shown += "\n  " + functions[i];
        EXPECT_TRUE(functions.empty()) << functions.size() << " functions exported, among them:" << shown;
    }
}

// The sanitizer build's report itself: a JavaScript context released in this process frees
// JavaScriptCore's shared counts, through this program's copy of the release if it exports one.
TEST(ProgramExports, AReleasedJavaScriptContextFreesItsCountsInItsOwnLibrary) {
    // A release of the program's own, so that the program holds an instrumented copy to export.
    auto held = std::make_shared<int>(1);
    std::weak_ptr<int> watcher = held;
    held.reset();
    ASSERT_TRUE(watcher.expired());

    GObjectPtr<JSCContext> context(jsc_context_new());
    GObjectPtr<JSCValue> value(jsc_context_evaluate(context.get(), "[1, 2, 3].map(n => n * 2).join()", -1));
    EXPECT_STREQ(GCharPtr(jsc_value_to_string(value.get())).get(), "2,4,6");
    value.reset();
    context.reset();
}

}  // namespace
