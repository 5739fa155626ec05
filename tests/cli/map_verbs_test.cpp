// map end to end on simulated libraries: the terminal grid read back against
// status --json, the SVG drawn by a real renderer and its cells counted from the
// pixels, and the terminal behaviour (width, colour) under a real terminal.
#include <png.h>

#include <regex>

#include "cli/map.h"
#include "map_grid.h"
#include "tool.h"

namespace tq::cli::test {
namespace {

using nlohmann::json;

constexpr const char* kRenderer = "/usr/bin/rsvg-convert";

struct Library {
  const char* name;
  std::vector<std::vector<std::string>> setup;  // tqchanger commands, the first one creates it
};

void PrintTo(const Library& library, std::ostream* out) { *out << library.name; }

const Library kLibraries[] = {
    {"Small", {{"sim", "create", "--slots", "4", "--drives", "2", "--ie", "1", "--media", "3"}}},
    {"OddSizes",
     {{"sim", "create", "--slots", "37", "--drives", "3", "--ie", "0", "--media", "19"},
      {"move", "slot:4", "drive:2"}}},
    {"Exceptions",
     {{"sim", "create", "--slots", "23", "--ie", "2", "--media", "11"},
      {"sim", "load", "slot:15"},  // no label: unreadable
      {"sim", "load", "ie:1"},
      {"sim", "fault", "set", "exception", "slot:2", "0x30", "0x03"},
      {"sim", "fault", "set", "exception", "slot:20", "0x30", "0x03"}}},
    {"EmptyTypes", {{"sim", "create", "--slots", "12", "--drives", "0", "--ie", "0", "--media", "12"}}},
    {"NoBarCodes", {{"sim", "create", "--slots", "15", "--media", "7", "--no-barcodes"}}},
};

// The state a cell must show, from the status document: glyph and SVG class.
struct Expected {
  char glyph;
  const char* svgClass;
};

Expected expectedOf(const json& element) {
  if (!element["exception"].is_null()) {
    return element["exception"]["name"] == "ERROR_LABEL_UNREADABLE" ? Expected{'?', "label"}
                                                                     : Expected{'!', "exception"};
  }
  return element["full"] == true ? Expected{'#', "full"} : Expected{'.', "empty"};
}

class MapOfLibrary : public ToolTest, public ::testing::WithParamInterface<Library> {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    for (const auto& command : GetParam().setup) ok(command);
    status_ = jsonOf({"status"});
  }
  json status_;
};

TEST_P(MapOfLibrary, GridShowsEveryElementAsStatusReportsIt) {
  const std::string map = ok({"map", "--ascii"}).out;
  const std::vector<MapBlock> blocks = readMapGrid(map);
  ASSERT_EQ(blocks.size(), 4u) << map;
  for (const MapBlock& block : blocks) {
    EXPECT_EQ(block.count, status_["counts"][block.type]) << block.type;
    EXPECT_EQ(block.faults, std::vector<std::string>{}) << block.type;
    std::map<std::size_t, char> expected;
    for (const json& element : status_["elements"]) {
      if (element["type"] == block.type) expected[element["number"].get<std::size_t>()] = expectedOf(element).glyph;
    }
    EXPECT_EQ(block.cells, expected) << block.type << "\n" << map;
  }

  // Drives and import/export elements are listed with their tags and sources.
  for (const json& element : status_["elements"]) {
    if (element["type"] != "drive" && element["type"] != "ie") continue;
    std::string pattern = element["element"].get<std::string>() + " +" + (element["full"] == true ? "full" : "empty");
    if (element["volumeTag"].is_string()) pattern += " +" + element["volumeTag"].get<std::string>();
    if (element["source"].is_string()) pattern += " +" + element["source"].get<std::string>();
    EXPECT_TRUE(std::regex_search(map, std::regex("\n" + pattern + "( |\n)"))) << pattern << "\n" << map;
  }
}

// The picture as the renderer drew it, 8-bit RGBA.
struct Picture {
  std::size_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

std::optional<Picture> readPng(const std::filesystem::path& path, std::string& error) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
    error = image.message;
    return std::nullopt;
  }
  image.format = PNG_FORMAT_RGBA;
  Picture picture{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  if (png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr) == 0) {
    error = image.message;
    return std::nullopt;
  }
  return picture;
}

// The SVG class whose fill this pixel has, if any.
const char* classAt(const Picture& picture, std::size_t pixel) {
  const std::uint8_t* p = &picture.rgba[pixel * 4];
  for (const SvgColour& colour : kSvgColours) {
    const unsigned long rgb = std::stoul(colour.rgb + 1, nullptr, 16);
    if (p[0] == ((rgb >> 16) & 0xFF) && p[1] == ((rgb >> 8) & 0xFF) && p[2] == (rgb & 0xFF)) return colour.name;
  }
  return nullptr;
}

// Cells read back from the pixels: every area of one fill colour that is a
// whole cell-sized square, counted by colour.
std::map<std::string, std::size_t> cellsOf(const Picture& picture) {
  std::map<std::string, std::size_t> cells;
  std::vector<bool> seen(picture.width * picture.height);
  for (std::size_t start = 0; start < seen.size(); ++start) {
    const char* name = classAt(picture, start);
    if (seen[start] || name == nullptr) continue;
    std::size_t area = 0, left = picture.width, right = 0, top = picture.height, bottom = 0;
    std::vector<std::size_t> todo{start};
    seen[start] = true;
    while (!todo.empty()) {
      const std::size_t pixel = todo.back();
      todo.pop_back();
      const std::size_t x = pixel % picture.width, y = pixel / picture.width;
      ++area;
      left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
      const auto visit = [&](std::size_t next) {
        if (!seen[next] && classAt(picture, next) == name) {
          seen[next] = true;
          todo.push_back(next);
        }
      };
      if (x > 0) visit(pixel - 1);
      if (x + 1 < picture.width) visit(pixel + 1);
      if (y > 0) visit(pixel - picture.width);
      if (y + 1 < picture.height) visit(pixel + picture.width);
    }
    if (area == kSvgCell * kSvgCell && right - left + 1 == kSvgCell && bottom - top + 1 == kSvgCell) ++cells[name];
  }
  return cells;
}

TEST_P(MapOfLibrary, RenderedSvgHasOneCellOfTheRightColourPerElement) {
  ASSERT_TRUE(std::filesystem::exists(kRenderer)) << kRenderer << " is missing: install librsvg2-bin";
  const std::filesystem::path svg = directory_ / "map.svg";
  const std::filesystem::path png = directory_ / "map.png";
  ok({"map", "--svg", svg.string()});
  const ToolResult rendered = runProgram({kRenderer, "--output", png.string(), svg.string()}, directory_);
  ASSERT_EQ(rendered.exitCode, 0) << rendered.err;
  std::string error;
  const std::optional<Picture> picture = readPng(png, error);
  ASSERT_TRUE(picture) << error;

  // One swatch of each colour is the legend's.
  std::map<std::string, std::size_t> expected{{"full", 1}, {"empty", 1}, {"exception", 1}, {"label", 1}};
  for (const json& element : status_["elements"]) ++expected[expectedOf(element).svgClass];
  EXPECT_EQ(cellsOf(*picture), expected);

  // Each cell's tooltip names its element and volume tag.
  const std::string text = readFile(svg);
  for (const json& element : status_["elements"]) {
    std::string title = "<title>" + element["element"].get<std::string>() + " ";
    if (element["volumeTag"].is_string()) title += element["volumeTag"].get<std::string>();
    EXPECT_NE(text.find(title), std::string::npos) << title;
  }
}

INSTANTIATE_TEST_SUITE_P(Libraries, MapOfLibrary, ::testing::ValuesIn(kLibraries),
                         [](const auto& param) { return std::string(param.param.name); });

class MapVerb : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    ok({"sim", "create", "--slots", "137", "--media", "50"});
  }
  // The map as a terminal of this width shows it, line ends as the program wrote them.
  std::string onTerminal(const std::string& environment, const std::string& arguments, unsigned width) const {
    const std::string command = "stty cols " + std::to_string(width) + "; " + environment + " " + TQCHANGER_BINARY +
                                " --device 'sim:" + statePath_.string() + "' map " + arguments;
    const ToolResult result = runProgram({"/usr/bin/script", "-qec", command, "/dev/null"}, directory_);
    EXPECT_EQ(result.exitCode, 0) << result.out;
    return std::regex_replace(result.out, std::regex("\r\n"), "\n");
  }
};

TEST_F(MapVerb, RowsFitTheTerminalAndColourIsForTerminalsOnly) {
  if (!std::filesystem::exists("/usr/bin/script")) GTEST_SKIP() << "no /usr/bin/script to lend a terminal";
  const std::string colour = "\033[0;32m";
  struct Case {
    const char* name;
    std::string environment, arguments;
    unsigned width;
    const char* secondRow;  // the first element number of the second row of slots
    bool coloured;
  };
  const Case cases[] = {
      {"80 columns", "", "", 80, "\n   60  ", true},
      {"100 columns", "", "", 100, "\n   80  ", true},
      {"NO_COLOR", "NO_COLOR=1", "", 100, "\n   80  ", false},
      {"--ascii", "", "--ascii", 100, "\n   80  ", false},
  };
  for (const Case& c : cases) {
    const std::string map = onTerminal(c.environment, c.arguments, c.width);
    EXPECT_NE(map.find(c.secondRow), std::string::npos) << c.name << "\n" << map;
    EXPECT_EQ(map.find(colour) != std::string::npos, c.coloured) << c.name << "\n" << map;
  }
  const std::string piped = ok({"map"}).out;
  EXPECT_NE(piped.find("\n   60  "), std::string::npos) << "not a terminal: 80 columns\n" << piped;
  EXPECT_EQ(piped.find('\033'), std::string::npos) << "not a terminal: no colour";
}

TEST_F(MapVerb, SvgGoesToAFileOrStandardOutput) {
  const std::filesystem::path file = directory_ / "map.svg";
  const ToolResult written = ok({"map", "--svg", file.string()});
  EXPECT_EQ(written.out, file.string() + ": slots: 50 full, 87 empty; import/export elements: 0 full, 1 empty; "
                                         "drives: 0 full, 2 empty; transports: 0 full, 1 empty; exceptions: none\n");
  EXPECT_EQ(ok({"map", "--svg", "-"}).out, readFile(file));

  const json document = jsonOf({"map", "--svg", file.string()});
  EXPECT_EQ(document["command"], "map");
  EXPECT_EQ(document["svg"], file.string());
  EXPECT_EQ(document["types"]["slot"]["full"], 50);

  const ToolResult both = run({"--json", "map", "--svg", "-"});
  EXPECT_EQ(both.exitCode, 2) << both.err;
  const ToolResult unwritable = run({"map", "--svg", (directory_ / "missing" / "map.svg").string()});
  EXPECT_EQ(unwritable.exitCode, 2);
  EXPECT_NE(unwritable.err.find("cannot write " + (directory_ / "missing" / "map.svg").string()), std::string::npos)
      << unwritable.err;
}

}  // namespace
}  // namespace tq::cli::test
