#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "result.hpp"

namespace orvix_lib::files {

// Which local paths the page may show (the configuration's local-file scope).
using PathScope = std::function<bool(std::string_view path)>;

// The one place where a local-file URL becomes a file: `url_path` is the path as it stands in
// the URL, still percent-encoded. The scope must allow both the decoded path as written and the
// file it really is (".." and symbolic links resolved), so neither an encoded dot, nor "..", nor a
// link into a hidden folder gets around it. Answers the resolved path of an existing file, or why
// it is refused.
Result<std::filesystem::path> resolve_shown_file(std::string_view url_path, const PathScope& scope);

// Percent-decodes a URL path; none for a malformed escape or an encoded NUL.
Result<std::string> percent_decode(std::string_view text);

}  // namespace orvix_lib::files
