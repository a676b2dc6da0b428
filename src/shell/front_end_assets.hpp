#pragma once

#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvix_lib::shell {

// One file of the embedded front-end, stored compressed with Brotli.
struct EmbeddedAsset {
    std::string_view path{};  // begins with "/"
    std::string_view brotli{};
    std::size_t plain_size = 0;

    bool operator==(const EmbeddedAsset&) const = default;
};

// The embedded front-end as one read-only record: its files, the page-wide content-security
// hashes (policy sources such as "'sha256-...'") and the per-document hashes.
class FrontEndAssets {
public:
    // `files` must be sorted by path; they stay where they are, in the program's data.
    FrontEndAssets(std::span<const EmbeddedAsset> files, std::vector<std::string> csp_hashes,
                   std::map<std::string, std::vector<std::string>> document_hashes = {});

    // The front-end built into this program.
    static FrontEndAssets embedded();

    const EmbeddedAsset* get(std::string_view path) const;
    std::span<const EmbeddedAsset> all() const { return files_; }
    const std::vector<std::string>& csp_hashes() const { return csp_hashes_; }
    const std::map<std::string, std::vector<std::string>>& document_hashes() const { return document_hashes_; }

    bool operator==(const FrontEndAssets& other) const;

private:
    std::span<const EmbeddedAsset> files_;
    std::vector<std::string> csp_hashes_;
    std::map<std::string, std::vector<std::string>> document_hashes_;
};

}  // namespace orvix_lib::shell
