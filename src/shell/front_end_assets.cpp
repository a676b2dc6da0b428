/*
 * Finds embedded files by path in a sorted table that it only views, and compares two front-ends
 * by content.
 */
#include "shell/front_end_assets.hpp"

#include <algorithm>

namespace orvix_lib::shell {

FrontEndAssets::FrontEndAssets(std::span<const EmbeddedAsset> files, std::vector<std::string> csp_hashes,
                               std::map<std::string, std::vector<std::string>> document_hashes)
    : files_(files), csp_hashes_(std::move(csp_hashes)), document_hashes_(std::move(document_hashes)) {}

const EmbeddedAsset* FrontEndAssets::get(std::string_view path) const {
    // Binary search, which is why the table must be sorted. It yields the first path not less than
    // the wanted one, so equality is still to be checked.
    const auto it = std::ranges::lower_bound(files_, path, {}, &EmbeddedAsset::path);
    return it != files_.end() && it->path == path ? &*it : nullptr;
}

bool FrontEndAssets::operator==(const FrontEndAssets& other) const {
    return std::ranges::equal(files_, other.files_) && csp_hashes_ == other.csp_hashes_ &&
           document_hashes_ == other.document_hashes_;
}

}  // namespace orvix_lib::shell
