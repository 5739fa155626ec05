// SPDX-License-Identifier: Apache-2.0
// The map's state colours as people see them: every pair stays apart for
// normal vision and for eyes without red, green or blue cones (simulated), the
// ink of each state stands out on its colour, each state has a glyph and a
// mark of its own, and the terminal's 256-colour indices are the picture's
// very colours.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <set>
#include <string>

#include "cli/map.h"

namespace tq::cli {
namespace {

using Rgb = std::array<double, 3>;  // linear light, 0 to 1
using Matrix = std::array<std::array<double, 3>, 3>;

// How each vision sees linear RGB: Machado, Oliveira and Fernandes (2009), at
// full severity, as published.
struct Vision {
  const char* name;
  Matrix matrix;
};
constexpr Vision kVisions[] = {
    {"normal vision", {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}},
    {"protanopia",
     {{{0.152286, 1.052583, -0.204868}, {0.114503, 0.786281, 0.099216}, {-0.003882, -0.048116, 1.051998}}}},
    {"deuteranopia",
     {{{0.367322, 0.860646, -0.227968}, {0.280085, 0.672501, 0.047413}, {-0.011820, 0.042940, 0.968881}}}},
    {"tritanopia",
     {{{1.255528, -0.076749, -0.178779}, {-0.078411, 0.930809, 0.147602}, {0.004733, 0.691367, 0.303900}}}},
};

// Two state colours differ by at least this CIEDE2000 colour difference for
// every vision (10 is plainly different, 2 barely): the exception red and the
// amber of an unreadable label before them were 12.5 apart for deuteranopia.
constexpr double kLeastDifference = 20;
// A state's ink on its colour: WCAG's contrast for normal text.
constexpr double kLeastInkContrast = 4.5;

Rgb linear(const std::string& hex) {
  Rgb rgb{};
  for (std::size_t i = 0; i < 3; ++i) {
    const double c = std::stoi(hex.substr(1 + 2 * i, 2), nullptr, 16) / 255.0;
    rgb[i] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  }
  return rgb;
}

Rgb seenBy(const Vision& vision, const Rgb& rgb) {
  Rgb seen{};
  for (std::size_t i = 0; i < 3; ++i) {
    double sum = 0;
    for (std::size_t j = 0; j < 3; ++j) sum += vision.matrix[i][j] * rgb[j];
    seen[i] = std::clamp(sum, 0.0, 1.0);
  }
  return seen;
}

double luminance(const Rgb& rgb) { return 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2]; }

double contrast(const Rgb& a, const Rgb& b) {
  const double x = luminance(a), y = luminance(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

struct Lab {
  double l, a, b;
};

// CIELAB of linear sRGB, white point D65.
Lab labOf(const Rgb& rgb) {
  const double x = (0.4124564 * rgb[0] + 0.3575761 * rgb[1] + 0.1804375 * rgb[2]) / 0.95047;
  const double y = 0.2126729 * rgb[0] + 0.7151522 * rgb[1] + 0.0721750 * rgb[2];
  const double z = (0.0193339 * rgb[0] + 0.1191920 * rgb[1] + 0.9503041 * rgb[2]) / 1.08883;
  const auto f = [](double t) { return t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116; };
  return {116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
}

double radians(double degrees) { return degrees * M_PI / 180; }

double hueOf(double b, double a) {
  if (a == 0 && b == 0) return 0;
  const double h = std::atan2(b, a) * 180 / M_PI;
  return h < 0 ? h + 360 : h;
}

// CIEDE2000 (Sharma, Wu and Dalal 2005).
double difference(const Lab& x, const Lab& y) {
  const double c1 = std::hypot(x.a, x.b), c2 = std::hypot(y.a, y.b);
  const double mean7 = std::pow((c1 + c2) / 2, 7);
  const double g = 0.5 * (1 - std::sqrt(mean7 / (mean7 + std::pow(25, 7))));
  const double a1 = (1 + g) * x.a, a2 = (1 + g) * y.a;
  const double cp1 = std::hypot(a1, x.b), cp2 = std::hypot(a2, y.b);
  const double h1 = hueOf(x.b, a1), h2 = hueOf(y.b, a2);
  double dh = 0;
  if (cp1 * cp2 != 0) dh = h2 - h1 > 180 ? h2 - h1 - 360 : h2 - h1 < -180 ? h2 - h1 + 360 : h2 - h1;
  const double dL = y.l - x.l, dC = cp2 - cp1;
  const double dH = 2 * std::sqrt(cp1 * cp2) * std::sin(radians(dh / 2));
  const double lMean = (x.l + y.l) / 2, cMean = (cp1 + cp2) / 2;
  double hMean = h1 + h2;
  if (cp1 * cp2 != 0) hMean = std::abs(h1 - h2) > 180 ? (h1 + h2 + (h1 + h2 < 360 ? 360 : -360)) / 2 : (h1 + h2) / 2;
  const double t = 1 - 0.17 * std::cos(radians(hMean - 30)) + 0.24 * std::cos(radians(2 * hMean)) +
                   0.32 * std::cos(radians(3 * hMean + 6)) - 0.20 * std::cos(radians(4 * hMean - 63));
  const double rotation = 30 * std::exp(-std::pow((hMean - 275) / 25, 2));
  const double cMean7 = std::pow(cMean, 7);
  const double rc = 2 * std::sqrt(cMean7 / (cMean7 + std::pow(25, 7)));
  const double sl = 1 + 0.015 * std::pow(lMean - 50, 2) / std::sqrt(20 + std::pow(lMean - 50, 2));
  const double sc = 1 + 0.045 * cMean, sh = 1 + 0.015 * cMean * t;
  const double rt = -std::sin(radians(2 * rotation)) * rc;
  return std::sqrt(std::pow(dL / sl, 2) + std::pow(dC / sc, 2) + std::pow(dH / sh, 2) + rt * (dC / sc) * (dH / sh));
}

TEST(MapColours, TheColourDifferenceIsCiede2000) {
  // Pairs of Sharma, Wu and Dalal's test data, with their published differences.
  struct Pair {
    Lab x, y;
    double expected;
  };
  const Pair pairs[] = {
      {{50, 2.6772, -79.7751}, {50, 0, -82.7485}, 2.0425},
      {{50, -1.3802, -84.2814}, {50, 0, -82.7485}, 1.0000},
      {{50, 2.5, 0}, {58, 24, 15}, 19.4535},
      {{60.2574, -34.0099, 36.2677}, {60.4626, -34.1751, 39.4387}, 1.2644},
      {{2.0776, 0.0795, -1.1350}, {0.9033, -0.0636, -0.5514}, 0.9082},
  };
  for (const Pair& pair : pairs) {
    EXPECT_NEAR(difference(pair.x, pair.y), pair.expected, 1e-4) << pair.x.l << " " << pair.x.a << " " << pair.x.b;
  }
}

TEST(MapColours, EveryPairOfStatesStaysApartForEveryVision) {
  for (const Vision& vision : kVisions) {
    for (const StateStyle& one : kStateStyles) {
      for (const StateStyle& other : kStateStyles) {
        if (&one >= &other) continue;
        const double apart =
            difference(labOf(seenBy(vision, linear(one.rgb))), labOf(seenBy(vision, linear(other.rgb))));
        EXPECT_GE(apart, kLeastDifference) << one.meaning << " " << one.rgb << " and " << other.meaning << " "
                                           << other.rgb << " for " << vision.name;
      }
    }
  }
}

TEST(MapColours, EveryStatesInkStandsOutOnItsColour) {
  for (const Vision& vision : kVisions) {
    for (const StateStyle& style : kStateStyles) {
      EXPECT_GE(contrast(seenBy(vision, linear(style.rgb)), seenBy(vision, linear(style.ink))), kLeastInkContrast)
          << style.meaning << ": ink " << style.ink << " on " << style.rgb << " for " << vision.name;
    }
  }
}

// The colour of an index of the terminal's 256 above the 16 it lets the user
// choose: a 6x6x6 cube, then 24 greys.
std::string xtermColour(unsigned index) {
  constexpr unsigned kLevels[] = {0, 95, 135, 175, 215, 255};
  unsigned rgb[3];
  if (index >= 232) {
    rgb[0] = rgb[1] = rgb[2] = 8 + 10 * (index - 232);
  } else {
    const unsigned cube = index - 16;
    rgb[0] = kLevels[cube / 36], rgb[1] = kLevels[cube / 6 % 6], rgb[2] = kLevels[cube % 6];
  }
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
  return text;
}

TEST(MapColours, TheTerminalShowsThePicturesColoursAndEveryStateHasItsGlyphAndMark) {
  std::set<std::string> ascii, unicode, marks, names, ids;
  for (const StateStyle& style : kStateStyles) {
    EXPECT_GE(style.xterm, 16) << style.meaning << ": the first 16 colours are the user's to choose";
    EXPECT_EQ(xtermColour(style.xterm), style.rgb) << style.meaning;
    EXPECT_EQ(xtermColour(style.xtermInk), style.ink) << style.meaning;
    ascii.insert(style.ascii);
    unicode.insert(style.unicode);
    marks.insert(style.mark);
    names.insert(style.name);
    ids.insert(style.id);
    EXPECT_EQ(std::string(style.ascii).size(), 1u) << style.meaning;
  }
  const std::size_t states = std::size(kStateStyles);
  EXPECT_EQ(ascii.size(), states) << "an ASCII glyph each";
  EXPECT_EQ(unicode.size(), states) << "a glyph each";
  EXPECT_EQ(marks.size(), states) << "a mark each (the full cell's is none: it is solid)";
  EXPECT_EQ(names.size(), states);
  EXPECT_EQ(ids.size(), states);
}

}  // namespace
}  // namespace tq::cli
