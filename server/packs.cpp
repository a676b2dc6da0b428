#include "packs.hpp"

#include <algorithm>
#include <array>

namespace orvix_service {

namespace {

// Must match the packs, credits and prices that the Credits view shows.
constexpr std::array<Pack, 5> all_packs{{
    {"starter", "Starter", 5, 5},
    {"creator", "Creator", 12, 10},
    {"editor", "Editor", 28, 20},
    {"pro", "Pro", 80, 50},
    {"studio", "Studio", 170, 100},
}};

}  // namespace

std::span<const Pack> packs() { return all_packs; }

const Pack* find_pack(std::string_view id) {
    const auto it = std::find_if(all_packs.begin(), all_packs.end(), [&](const Pack& p) { return p.id == id; });
    return it == all_packs.end() ? nullptr : &*it;
}

}  // namespace orvix_service
