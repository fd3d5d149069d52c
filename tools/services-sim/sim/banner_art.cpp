/*
 * Paints a banner picture in memory and returns it as the bytes of a PNG. The layers go onto one
 * Canvas from back to front: sky, planet, hills, optional stripes, caption. The sky has to come
 * first because it overwrites every pixel, while the later layers cover or blend with what is
 * already there. Positions and sizes are mostly fractions of the canvas, with separate proportions
 * for pictures taller than wide. Colours stay floating point until encodePng rounds them to bytes.
 */
#include "sim/banner_art.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <stdexcept>
#include <tuple>
#include <vector>

#include <zlib.h>

namespace velk::sim {

namespace {

// Channels run from 0 to 255 but are kept as doubles, so that several blends over one pixel do not
// add up rounding errors.
struct Rgb {
    double r = 0;
    double g = 0;
    double b = 0;
};

// Takes 0xRRGGBB and ignores the top eight bits: 0xF2A33A gives 242, 163, 58.
Rgb rgbOf(std::uint32_t value)
{
    return {static_cast<double>((value >> 16) & 0xFF), static_cast<double>((value >> 8) & 0xFF),
            static_cast<double>(value & 0xFF)};
}

// Moves from a towards b by the share t, so 0 gives a and 1 gives b. The clamp keeps a share
// outside that range from overshooting either colour.
Rgb mix(const Rgb& a, const Rgb& b, double t)
{
    t = std::clamp(t, 0.0, 1.0);
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Block letters, 5 by 7, '#' set.
struct Glyph {
    char letter;
    // Top row first. Each string needs five characters, because drawCaption reads columns 0 to 4
    // without checking the length.
    std::array<const char*, 7> rows;
};

constexpr Glyph kGlyphs[] = {
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'B', {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."}},
    {'C', {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."}},
    {'D', {"####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'F', {"#####", "#....", "#....", "####.", "#....", "#....", "#...."}},
    {'G', {".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"}},
    {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'I', {".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'J', {"..###", "...#.", "...#.", "...#.", "...#.", "#..#.", ".##.."}},
    {'K', {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"}},
    {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
    {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
    {'N', {"#...#", "#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#"}},
    {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
    {'Q', {".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'V', {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
    {'W', {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "#.#.#", ".#.#."}},
    {'X', {"#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"}},
    {'Y', {"#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."}},
    {'Z', {"#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"}},
    {'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}},
    {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
    {'3', {"#####", "...#.", "..#..", "...#.", "....#", "#...#", ".###."}},
    {'4', {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}},
    {'5', {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."}},
    {'6', {"..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."}},
    {'7', {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}},
    {'8', {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."}},
    {'9', {".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."}},
    {'.', {".....", ".....", ".....", ".....", ".....", ".##..", ".##.."}},
    {':', {".....", ".##..", ".##..", ".....", ".##..", ".##..", "....."}},
    {'-', {".....", ".....", ".....", "#####", ".....", ".....", "....."}},
    {'!', {"..#..", "..#..", "..#..", "..#..", "..#..", ".....", "..#.."}},
};

// Returns null for a character without a glyph, such as a space or a lower-case letter. The
// pointer leads into the constant table, so it stays valid.
const Glyph* glyphOf(char letter)
{
    for (const Glyph& glyph : kGlyphs) {
        if (glyph.letter == letter) {
            return &glyph;
        }
    }
    return nullptr;
}

// Pixels lie row by row, so (x, y) is at y * width + x. They start black. Only blend and fillRect
// respect the edges; at() does no check, so its callers must stay inside.
class Canvas {
public:
    Canvas(int width, int height)
        : m_width(width)
        , m_height(height)
        , m_pixels(static_cast<std::size_t>(width) * height)
    {
    }

    int width() const { return m_width; }
    int height() const { return m_height; }

    void blend(int x, int y, const Rgb& colour, double alpha)
    {
        // Dropping pixels outside the canvas lets a shape hang over the edge. On a 600 by 700
        // canvas the planet's centre is at y = 168 with a radius of 192, so its top is cut off
        // here.
        if (x < 0 || y < 0 || x >= m_width || y >= m_height) {
            return;
        }
        Rgb& pixel = m_pixels[static_cast<std::size_t>(y) * m_width + x];
        pixel = mix(pixel, colour, alpha);
    }

    void fillRect(int left, int top, int width, int height, const Rgb& colour, double alpha = 1.0)
    {
        // The rectangle is clipped before the loops, so parts outside the canvas cost nothing and
        // an empty size draws nothing.
        for (int y = std::max(0, top); y < std::min(m_height, top + height); ++y) {
            for (int x = std::max(0, left); x < std::min(m_width, left + width); ++x) {
                blend(x, y, colour, alpha);
            }
        }
    }

    const Rgb& at(int x, int y) const { return m_pixels[static_cast<std::size_t>(y) * m_width + x]; }
    Rgb& at(int x, int y) { return m_pixels[static_cast<std::size_t>(y) * m_width + x]; }

private:
    int m_width;
    int m_height;
    std::vector<Rgb> m_pixels;
};

void drawSky(Canvas& canvas, const Rgb& hue)
{
    const Rgb top = rgbOf(0x1B1F45);
    const Rgb bottom = rgbOf(0x0C0E1C);
    const double glowX = canvas.width() * 0.3;
    const double glowY = canvas.height() * 0.3;
    const double glowRadius = std::max(canvas.width(), canvas.height()) * 0.55;
    for (int y = 0; y < canvas.height(); ++y) {
        const Rgb row = mix(top, bottom, static_cast<double>(y) / canvas.height());
        for (int x = 0; x < canvas.width(); ++x) {
            const double distance = std::hypot(x - glowX, y - glowY) / glowRadius;
            // The glow adds 35% of the hue at its centre and fades evenly to none at glowRadius.
            // On a 1000 by 500 canvas the centre is (300, 150) and the radius 550, so a pixel at
            // (575, 150) gets half of that, 17.5%.
            canvas.at(x, y) = mix(row, hue, std::max(0.0, 1.0 - distance) * 0.35);
        }
    }
    // The same stars for the same picture: a small generator of our own, not the library's.
    std::uint32_t seed = static_cast<std::uint32_t>(canvas.width() * 7919 + canvas.height());
    // One star for every 3000 pixels: 166 on a 1000 by 500 canvas, none below 3000 pixels.
    const int stars = canvas.width() * canvas.height() / 3000;
    for (int i = 0; i < stars; ++i) {
        // The product is meant to wrap at 32 bits, which is well defined for unsigned arithmetic
        // only.
        seed = seed * 1664525u + 1013904223u;
        const int x = static_cast<int>(seed % static_cast<std::uint32_t>(canvas.width()));
        seed = seed * 1664525u + 1013904223u;
        // Keeps the stars to roughly the upper two thirds. The + 1 keeps the divisor from being
        // zero on a canvas one pixel high.
        const int y = static_cast<int>(seed % static_cast<std::uint32_t>(canvas.height() * 2 / 3 + 1));
        // The top four bits give 0 to 15, so the opacity runs from 0.35 to about 0.82.
        canvas.blend(x, y, rgbOf(0xFFFFFF), 0.35 + (seed >> 28) / 32.0);
    }
}

void drawPlanet(Canvas& canvas, const Rgb& hue)
{
    const bool tall = canvas.height() > canvas.width();
    const double cx = canvas.width() * (tall ? 0.55 : 0.76);
    const double cy = canvas.height() * (tall ? 0.24 : 0.36);
    const double radius = std::min(canvas.width(), canvas.height()) * (tall ? 0.32 : 0.2);
    const Rgb light = mix(hue, rgbOf(0xFFFFFF), 0.35);
    const Rgb shade = mix(hue, rgbOf(0x05060F), 0.7);
    // The two extra pixels on each side leave room for the soft edge, which reaches half a pixel
    // beyond the radius.
    for (int y = static_cast<int>(cy - radius - 2); y <= static_cast<int>(cy + radius + 2); ++y) {
        for (int x = static_cast<int>(cx - radius - 2); x <= static_cast<int>(cx + radius + 2); ++x) {
            const double distance = std::hypot(x - cx, y - cy);
            // Smooths the rim over one pixel: with a radius of 100, a distance of 99.5 is fully
            // covered, 100 half and 100.5 not at all.
            const double coverage = std::clamp(radius - distance + 0.5, 0.0, 1.0);
            if (coverage <= 0) {
                continue;
            }
            // Lit from the upper left.
            const double lit =
                std::hypot(x - (cx - radius * 0.45), y - (cy - radius * 0.45)) / (radius * 1.7);
            // lit grows with the distance from a point up and left of the centre. It is about 0.37
            // at the centre and near 0.96 at the lower right rim, where the shade is deepest.
            canvas.blend(x, y, mix(light, shade, lit), coverage);
        }
    }
}

void drawHills(Canvas& canvas)
{
    const Rgb near = rgbOf(0x14162B);
    const Rgb far = rgbOf(0x2A2E55);
    // The far ridge goes first so that the near one, which sits lower, covers it. The different
    // phase keeps the two from running in parallel.
    for (const auto& [level, colour, phase] : {std::tuple{0.72, far, 0.0}, std::tuple{0.82, near, 1.7}}) {
        for (int x = 0; x < canvas.width(); ++x) {
            const double t = static_cast<double>(x) / canvas.width();
            // The waves add at most 0.065 either way, so the far ridge stays between 0.655 and
            // 0.785 of the height. Because t is a share of the width, every width shows the same
            // number of waves.
            const double ridge = canvas.height() * (level + 0.04 * std::sin(t * 9.0 + phase) +
                                                    0.025 * std::sin(t * 23.0 + phase * 2));
            for (int y = std::max(0, static_cast<int>(ridge)); y < canvas.height(); ++y) {
                canvas.blend(x, y, colour, 0.92);
            }
        }
    }
}

void drawStripes(Canvas& canvas)
{
    const int band = canvas.height() / 9;
    const int top = canvas.height() - band;
    const Rgb amber = rgbOf(0xF2A33A);
    const Rgb dark = rgbOf(0x1A1D35);
    // The minimum of 8 keeps period / 2 above zero; a band one pixel high would otherwise have no
    // amber at all.
    const int period = std::max(8, band);
    for (int y = top; y < canvas.height(); ++y) {
        for (int x = 0; x < canvas.width(); ++x) {
            // x + y is constant along a diagonal, so the stripes rise to the right. With a height
            // of 450 the band and the period are 50: 25 pixels of amber, then 25 dark.
            canvas.at(x, y) = ((x + y) % period) < period / 2 ? amber : dark;
        }
    }
}

void drawCaption(Canvas& canvas, const std::string& caption)
{
    // Starts with one line, so an empty caption still has one to measure. A line break at the end
    // adds an empty line that counts towards the height.
    std::vector<std::string> lines(1);
    for (const char c : caption) {
        if (c == '\n') {
            lines.emplace_back();
        } else {
            // std::toupper is undefined for negative values, hence the cast to unsigned char
            // first.
            lines.back() += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    // Starting at 1 keeps columns positive for an empty caption, where it would otherwise be -1.
    std::size_t longest = 1;
    for (const std::string& line : lines) {
        longest = std::max(longest, line.size());
    }
    const bool tall = canvas.height() > canvas.width();
    const int columns = static_cast<int>(longest) * 6 - 1;
    const int rows = static_cast<int>(lines.size()) * 9 - 2;
    // The largest whole scale that fits both limits. Ten letters on 800 by 450 allow 640 / 59 = 10
    // across and 108 / 7 = 15 down, so 10 is used. The minimum of 1 can exceed a tiny canvas, and
    // fillRect then clips the text.
    const int scale = std::max(1, std::min(static_cast<int>(canvas.width() * 0.8 / columns),
                                           static_cast<int>(canvas.height() * (tall ? 0.3 : 0.24) / rows)));
    const int blockTop = static_cast<int>(canvas.height() * (tall ? 0.56 : 0.5)) - rows * scale / 2;
    const int shadow = std::max(1, scale / 3);
    for (std::size_t lineIndex = 0; lineIndex < lines.size(); ++lineIndex) {
        const std::string& line = lines[lineIndex];
        const int lineWidth = (static_cast<int>(line.size()) * 6 - 1) * scale;
        const int left = tall ? (canvas.width() - lineWidth) / 2 : static_cast<int>(canvas.width() * 0.07);
        const int top = blockTop + static_cast<int>(lineIndex) * 9 * scale;
        for (std::size_t i = 0; i < line.size(); ++i) {
            const Glyph* glyph = glyphOf(line[i]);
            // A character without a glyph still uses up its cell, since x comes from the index i;
            // this is how spaces appear.
            if (!glyph) {
                continue;
            }
            for (int row = 0; row < 7; ++row) {
                for (int column = 0; column < 5; ++column) {
                    if (glyph->rows[row][column] != '#') {
                        continue;
                    }
                    const int x = left + (static_cast<int>(i) * 6 + column) * scale;
                    const int y = top + row * scale;
                    // The shadow reaches only this cell and those to its right and below. They are
                    // painted later, so no shadow darkens a white cell that is already finished.
                    canvas.fillRect(x + shadow, y + shadow, scale, scale, rgbOf(0x05060F), 0.6);
                    canvas.fillRect(x, y, scale, scale, rgbOf(0xFFFFFF));
                }
            }
        }
    }
}

// Writes the length, type, data and checksum, with numbers high byte first. The length counts the
// data alone, but the CRC covers the type as well. The type must have four characters.
void appendChunk(std::string& png, const char* type, const std::string& data)
{
    const auto appendNumber = [&png](std::uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            png += static_cast<char>((value >> shift) & 0xFF);
        }
    };
    appendNumber(static_cast<std::uint32_t>(data.size()));
    const std::string typed = std::string(type, 4) + data;
    png += typed;
    appendNumber(static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
}

std::string encodePng(const Canvas& canvas)
{
    // Each row is one filter byte followed by three bytes per pixel, so 1000 by 500 gives 500 *
    // 3001 = 1500500 bytes.
    std::string raw;
    raw.reserve(static_cast<std::size_t>(canvas.height()) * (canvas.width() * 3 + 1));
    for (int y = 0; y < canvas.height(); ++y) {
        raw += '\0'; // no filter
        for (int x = 0; x < canvas.width(); ++x) {
            const Rgb& pixel = canvas.at(x, y);
            for (const double channel : {pixel.r, pixel.g, pixel.b}) {
                raw += static_cast<char>(std::lround(std::clamp(channel, 0.0, 255.0)));
            }
        }
    }
    // compressBound gives the worst case, so the buffer is large enough. compress2 then puts the
    // real length into size, and the resize below cuts off the unused tail.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string compressed(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(compressed.data()), &size,
                  reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()), 6) != Z_OK) {
        throw std::runtime_error("zlib could not compress a banner picture");
    }
    compressed.resize(size);

    std::string header;
    for (const std::uint32_t value :
         {static_cast<std::uint32_t>(canvas.width()), static_cast<std::uint32_t>(canvas.height())}) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            header += static_cast<char>((value >> shift) & 0xFF);
        }
    }
    // The explicit length is needed because the string holds zero bytes, and the plain constructor
    // would stop at the first.
    header += std::string("\x08\x02\x00\x00\x00", 5); // 8 bits per channel, RGB, no interlace
    std::string png = "\x89PNG\r\n\x1a\n";
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", compressed);
    appendChunk(png, "IEND", {});
    return png;
}

} // namespace

std::string drawBannerPng(const BannerArt& art)
{
    // Checked before the Canvas exists: a negative size would turn into a huge pixel count, and
    // drawSky takes remainders by the width.
    if (art.width <= 0 || art.height <= 0) {
        throw std::invalid_argument("a banner picture needs a size");
    }
    Canvas canvas(art.width, art.height);
    const Rgb hue = rgbOf(art.hue);
    drawSky(canvas, hue);
    drawPlanet(canvas, hue);
    drawHills(canvas);
    if (art.stripes) {
        drawStripes(canvas);
    }
    drawCaption(canvas, art.caption);
    return encodePng(canvas);
}

} // namespace velk::sim
