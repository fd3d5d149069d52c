#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velk::sim {

// What a banner picture shows: a dark sky in a hue, a planet, and a caption in block letters.
struct BannerArt {
    int width = 0;
    int height = 0;
    std::uint32_t hue = 0x5B4EFB; // 0xRRGGBB of the glow and the planet
    std::string caption;          // A-Z, 0-9, space and . : - ! ; anything else is left blank
    bool stripes = false;         // warning stripes along the bottom, for the maintenance picture
};

// The picture as a PNG file (8-bit RGB). Throws std::runtime_error when zlib fails.
std::string drawBannerPng(const BannerArt& art);

} // namespace velk::sim
