// SPDX-License-Identifier: Apache-2.0
// map end to end on simulated libraries: the terminal grid, the SVG's grids,
// boxes and exceptions read back against status; the SVG drawn by a real
// renderer, its cells counted and its boxes' text found by colour in the
// pixels; the terminal behaviour (width, colour, glyphs) with and without a
// real terminal; the JSON document beside the status one.
#include <png.h>

#include <regex>
#include <set>
#include <tuple>

#include "cli/map.h"
#include "tests/cli/map_grid.h"
#include "tests/cli/map_svg.h"
#include "tests/cli/tool.h"

namespace tq::cli::test {
namespace {

using nlohmann::json;

constexpr const char* kRenderer = "/usr/bin/rsvg-convert";

struct Library {
  const char* name;
  std::vector<std::vector<std::string>> setup;  // tqchanger commands, the first one creates it
};

void PrintTo(const Library& library, std::ostream* out) { *out << library.name; }

// More exceptions than the lists show: media without labels are unreadable.
std::vector<std::vector<std::string>> manyUnreadableLabels() {
  std::vector<std::vector<std::string>> setup{{"sim", "create", "--slots", "40", "--media", "10"}};
  for (int slot = 12; slot < 35; ++slot) setup.push_back({"sim", "load", "slot:" + std::to_string(slot)});
  return setup;
}

const Library kLibraries[] = {
    {"Small", {{"sim", "create", "--slots", "4", "--drives", "2", "--ie", "1", "--media", "3"}}},
    {"OddSizes",
     {{"sim", "create", "--slots", "37", "--drives", "3", "--ie", "0", "--media", "19"},
      {"move", "slot:4", "drive:2"}}},
    {"Exceptions",
     {{"sim", "create", "--slots", "23", "--ie", "2", "--media", "11"},
      {"sim", "load", "slot:15"},  // no label: unreadable
      {"sim", "load", "ie:1"},
      {"sim", "load", "slot:22", "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"},  // the longest tag there is
      {"move", "slot:22", "drive:0"},
      {"sim", "fault", "set", "exception", "slot:2", "0x30", "0x03"},
      {"sim", "fault", "set", "exception", "slot:20", "0x30", "0x03"},
      {"sim", "fault", "set", "exception", "drive:1", "0x3b", "0x12"},
      {"sim", "fault", "set", "exception", "ie:0", "0x83", "0x00"}}},
    {"ManyExceptions", manyUnreadableLabels()},
    {"EmptyTypes", {{"sim", "create", "--slots", "12", "--drives", "0", "--ie", "0", "--media", "12"}}},
    {"NoBarCodes", {{"sim", "create", "--slots", "15", "--media", "7", "--no-barcodes"}}},
};

// The state a cell must show, from the status document: glyph and SVG class.
struct Expected {
  char glyph;
  const char* svgClass;
};

Expected expectedOf(const json& element) {
  const bool full = element["full"] == true;
  if (!element["exception"].is_null()) {
    if (element["exception"]["name"] == "ERROR_LABEL_UNREADABLE") return {'?', "label"};
    return full ? Expected{'%', "full-exception"} : Expected{'!', "exception"};
  }
  // Every library of these tests reports the ACCESS bit.
  if (element["accessible"] == false && element["type"] != "transport") return {'x', "inaccessible"};
  return full ? Expected{'#', "full"} : Expected{'.', "empty"};
}

std::string textOf(const json& value) { return value.is_string() ? value.get<std::string>() : ""; }

// The elements of a status document in the order the map lists them.
std::vector<json> inMapOrder(const json& status) {
  std::vector<json> ordered;
  for (const char* type : {"slot", "ie", "drive", "transport"}) {
    for (const json& element : status["elements"]) {
      if (element["type"] == type) ordered.push_back(element);
    }
  }
  return ordered;
}

// The lines of a table of the output from its heading (the line that starts
// with the text) up to the blank line below it; none without it.
std::vector<std::string> tableLines(const std::string& output, const std::string& heading) {
  std::vector<std::string> table = lines(output);
  table.erase(table.begin(), std::find_if(table.begin(), table.end(),
                                          [&](const std::string& line) { return line.starts_with(heading); }));
  table.erase(std::find(table.begin(), table.end(), ""), table.end());
  return table;
}

// A line of a table cut at the heading's columns, the blanks after each cell removed.
std::vector<std::string> cellsOf(const std::string& heading, const std::string& line) {
  std::vector<std::size_t> starts{0};
  for (std::size_t at = heading.find("  "); at != std::string::npos; at = heading.find("  ", at)) {
    at = heading.find_first_not_of(' ', at);
    starts.push_back(at);
  }
  std::vector<std::string> cells;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : line.size();
    std::string cell = starts[i] < line.size() ? line.substr(starts[i], end - starts[i]) : "";
    cell.erase(cell.find_last_not_of(' ') + 1);
    cells.push_back(cell);
  }
  return cells;
}

constexpr const char* kExceptionHeading = "ELEMENT  STATE  VOLUME TAG  EXCEPTION";

class MapOfLibrary : public ToolTest, public ::testing::WithParamInterface<Library> {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    for (const auto& command : GetParam().setup) ok(command);
    status_ = jsonOf({"status"});
    // The reason status gives for each exception: the first of the table's notes.
    const std::vector<std::string> table = tableLines(ok({"status"}).out, "ELEMENT ");
    for (std::size_t i = 1; i < table.size(); ++i) {
      const std::vector<std::string> cells = cellsOf(table[0], table[i]);
      reasons_[cells.at(0)] = cells.at(4).substr(0, cells.at(4).find(';'));
    }
  }
  std::string reasonOf(const json& element) const { return reasons_.at(element["element"]); }

  json status_;
  std::map<std::string, std::string> reasons_;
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

  // The exceptions, the first ones of them, with their reasons as status gives them.
  std::vector<std::vector<std::string>> expected;
  std::size_t exceptions = 0;
  for (const json& element : inMapOrder(status_)) {
    if (element["exception"].is_null() || ++exceptions > kMapExceptions) continue;
    expected.push_back({element["element"], element["full"] == true ? "full" : "empty", textOf(element["volumeTag"]),
                        element["exception"]["name"], reasonOf(element)});
  }
  std::vector<std::string> table = tableLines(map, kExceptionHeading);
  if (exceptions > kMapExceptions) {
    EXPECT_EQ(table.back(),
              "and " + std::to_string(exceptions - kMapExceptions) + " more: tqchanger status lists them all");
    table.pop_back();
  }
  std::vector<std::vector<std::string>> listed;
  for (std::size_t i = 1; i < table.size(); ++i) listed.push_back(cellsOf(table[0], table[i]));
  EXPECT_EQ(listed, expected) << map;
}

TEST_P(MapOfLibrary, SvgShowsEveryElementAsStatusReportsIt) {
  const std::filesystem::path file = directory_ / "map.svg";
  ok({"map", "--svg", file.string()});
  const SvgMap map = readSvgMap(readFile(file));
  EXPECT_EQ(map.faults, std::vector<std::string>{});

  // The slots and transports in grids, every cell under its ruler label, with its state, a tooltip that
  // names its element and medium, and, these libraries being small, the volume tag as text in the cell.
  ASSERT_EQ(map.grids.size(), 2u);
  for (const SvgGrid& grid : map.grids) {
    EXPECT_EQ(grid.count, status_["counts"][grid.type]) << grid.type;
    std::map<std::size_t, std::tuple<std::string, std::string, std::string>> expected, drawn;
    for (const json& element : status_["elements"]) {
      if (element["type"] != grid.type) continue;
      const std::string medium = element["volumeTag"].is_string() ? element["volumeTag"].get<std::string>()
                                 : element["full"] == true        ? "full"
                                                                  : "empty";
      expected[element["number"]] = {expectedOf(element).svgClass,
                                     element["element"].get<std::string>() + " " + medium, textOf(element["volumeTag"])};
    }
    for (const auto& [number, cell] : grid.cells) {
      drawn[number] = {cell.state, cell.title.substr(0, std::get<1>(expected[number]).size()), cell.text};
    }
    EXPECT_EQ(drawn, expected) << grid.type;
  }

  // The drives, then the import/export elements, as boxes: element and state, then the volume tag, the source
  // and the serial number as visible text.
  std::vector<std::vector<std::string>> boxes, shown;
  for (const char* type : {"drive", "ie"}) {
    for (const json& element : status_["elements"]) {
      if (element["type"] != type) continue;
      std::string state = element["full"] == true ? "full" : "empty";
      if (!element["exception"].is_null()) state += ", " + reasonOf(element);
      std::vector<std::string> text{element["element"].get<std::string>() + " " + state};
      if (element["volumeTag"].is_string()) text.push_back(element["volumeTag"]);
      if (element["source"].is_string()) text.push_back("from " + element["source"].get<std::string>());
      if (element["identity"].is_object()) text.push_back("serial " + element["identity"]["serial"].get<std::string>());
      boxes.push_back(text);
    }
  }
  for (const SvgBox& box : map.boxes) shown.push_back(box.lines);
  EXPECT_EQ(shown, boxes);

  // Every exception, in the terminal's columns; the terminal's list, which the
  // test above checks against status, is the first of them.
  std::vector<std::string> terminal = tableLines(ok({"map", "--ascii"}).out, kExceptionHeading);
  if (!terminal.empty() && terminal.back().starts_with("and ")) terminal.pop_back();
  std::vector<std::string> listed, exceptions;
  for (const std::string& line : map.exceptions) listed.push_back(line.substr(0, line.find(' ')));
  for (const json& element : inMapOrder(status_)) {
    if (!element["exception"].is_null()) exceptions.push_back(element["element"]);
  }
  if (!exceptions.empty()) exceptions.insert(exceptions.begin(), "ELEMENT");
  EXPECT_EQ(listed, exceptions);
  ASSERT_GE(map.exceptions.size(), terminal.size());
  for (std::size_t i = 1; i < terminal.size(); ++i) {
    EXPECT_EQ(cellsOf(map.exceptions[0], map.exceptions[i]), cellsOf(terminal[0], terminal[i]));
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

bool hasColour(const Picture& picture, std::size_t pixel, const char* rgb) {
  const std::uint8_t* p = &picture.rgba[pixel * 4];
  const unsigned long value = std::stoul(rgb + 1, nullptr, 16);
  return p[0] == ((value >> 16) & 0xFF) && p[1] == ((value >> 8) & 0xFF) && p[2] == (value & 0xFF);
}

// The SVG class whose fill this pixel has, if any.
const char* classAt(const Picture& picture, std::size_t pixel) {
  for (const StateStyle& style : kStateStyles) {
    if (hasColour(picture, pixel, style.rgb)) return style.name;
  }
  return nullptr;
}

// Cells read back from the pixels: every area of one fill colour that spans a
// whole cell of one of these sizes, around the mark and text drawn on it,
// counted by colour.
std::map<std::string, std::size_t> cellsOf(const Picture& picture,
                                           const std::set<std::pair<std::size_t, std::size_t>>& sizes) {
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
    const std::pair<std::size_t, std::size_t> size{right - left + 1, bottom - top + 1};
    if (sizes.contains(size) && area * 2 >= size.first * size.second) ++cells[name];
  }
  return cells;
}

// Where the pixels of a colour are: in each box (by its index) or outside all of them (-1).
std::map<int, std::size_t> pixelsByBox(const Picture& picture, const std::vector<SvgBox>& boxes, const char* rgb) {
  std::map<int, std::size_t> found;
  for (std::size_t pixel = 0; pixel < picture.width * picture.height; ++pixel) {
    if (!hasColour(picture, pixel, rgb)) continue;
    const std::size_t x = pixel % picture.width, y = pixel / picture.width;
    const auto box = std::find_if(boxes.begin(), boxes.end(), [&](const SvgBox& b) {
      return x >= b.x && x < b.x + b.width && y >= b.y && y < b.y + b.height;
    });
    ++found[box == boxes.end() ? -1 : static_cast<int>(box - boxes.begin())];
  }
  return found;
}

TEST_P(MapOfLibrary, RenderedSvgShowsEveryCellAndTheBoxesText) {
  ASSERT_TRUE(std::filesystem::exists(kRenderer)) << kRenderer << " is missing: install librsvg2-bin";
  const std::filesystem::path svg = directory_ / "map.svg";
  const std::filesystem::path png = directory_ / "map.png";
  ok({"map", "--svg", svg.string()});
  const ToolResult rendered = runProgram({kRenderer, "--output", png.string(), svg.string()}, directory_);
  ASSERT_EQ(rendered.exitCode, 0) << rendered.err;
  std::string error;
  const std::optional<Picture> picture = readPng(png, error);
  ASSERT_TRUE(picture) << error;

  // A cell for each slot and transport; one swatch of each colour is the legend's.
  std::map<std::string, std::size_t> expected;
  for (const StateStyle& style : kStateStyles) expected[style.name] = 1;
  for (const json& element : status_["elements"]) {
    if (element["type"] == "slot" || element["type"] == "transport") ++expected[expectedOf(element).svgClass];
  }
  const SvgMap map = readSvgMap(readFile(svg));
  std::set<std::pair<std::size_t, std::size_t>> sizes;
  for (const auto& [id, cell] : map.definitions) sizes.insert({cell.width, cell.height});
  EXPECT_EQ(cellsOf(*picture, sizes), expected);

  // The volume tag, and the source and serial number, drawn inside the box of
  // the element that has them, and nowhere else.
  const std::vector<SvgBox>& boxes = map.boxes;
  std::map<int, bool> tags, details;
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const json& element = *std::find_if(status_["elements"].begin(), status_["elements"].end(), [&](const json& e) {
      return boxes[i].title.starts_with(e["element"].get<std::string>() + " ");
    });
    if (element["volumeTag"].is_string()) tags[static_cast<int>(i)] = true;
    if (element["source"].is_string() || element["identity"].is_object()) details[static_cast<int>(i)] = true;
  }
  const auto boxesWith = [](const std::map<int, std::size_t>& pixels) {
    std::map<int, bool> with;
    for (const auto& [box, count] : pixels) with[box] = count > 0;
    return with;
  };
  EXPECT_EQ(boxesWith(pixelsByBox(*picture, boxes, kSvgTagText)), tags)
      << "the boxes (by number; -1: outside all of them) with volume tags drawn";
  EXPECT_EQ(boxesWith(pixelsByBox(*picture, boxes, kSvgDetailText)), details)
      << "the boxes (by number; -1: outside all of them) with a source or serial number drawn";

  // The title, alone on the top lines, ends before the right edge.
  std::size_t right = 0;
  for (std::size_t pixel = 0; pixel < picture->width * 40; ++pixel) {
    if (!hasColour(*picture, pixel, "#ffffff")) right = std::max(right, pixel % picture->width);
  }
  EXPECT_LT(right + 8, picture->width) << "the title runs to the edge";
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
  const std::string colour = "\033[0;38;5;69;48;5;16m";  // a full cell's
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
  const std::string piped = run({"map"}, {{"COLUMNS", std::nullopt}}).out;
  EXPECT_NE(piped.find("\n   60  "), std::string::npos) << "not a terminal: 80 columns\n" << piped;
  EXPECT_EQ(piped.find('\033'), std::string::npos) << "not a terminal: no colour";
  // The terminal's own width over COLUMNS, which a shell may not have kept up to date.
  EXPECT_NE(onTerminal("COLUMNS=60", "", 100).find("\n   80  "), std::string::npos);
}

// The lines of the summary: those after the last blank line.
std::vector<std::string> summaryOf(const std::string& map) {
  const std::vector<std::string> all = lines(map);
  return std::vector<std::string>(std::find(all.rbegin(), all.rend(), "").base(), all.end());
}

TEST_F(MapVerb, PipedOutputIsAsWideAsColumnsSays) {
  struct Case {
    const char* name;
    std::optional<std::string> columns;
    const char* secondRow;  // the first element number of the second row of slots
    std::size_t width;
  };
  const Case cases[] = {
      {"unset", std::nullopt, "\n   60  ", 80},
      {"100", "100", "\n   80  ", 100},
      {"40", "40", "\n   30  ", 40},
      {"not a number", "wide", "\n   60  ", 80},
      {"zero", "0", "\n   60  ", 80},
      {"a number and more", "100x", "\n   60  ", 80},
  };
  for (const Case& c : cases) {
    const std::string map = run({"map"}, {{"COLUMNS", c.columns}}).out;
    EXPECT_NE(map.find(c.secondRow), std::string::npos) << "COLUMNS " << c.name << "\n" << map;
    const std::vector<std::string> summary = summaryOf(map);
    EXPECT_GT(summary.size(), 1u) << "COLUMNS " << c.name << ": the summary is wrapped\n" << map;
    for (const std::string& line : summary) EXPECT_LE(line.size(), c.width) << "COLUMNS " << c.name << ": " << line;
  }
}

TEST_F(MapVerb, GlyphsAreAsciiUnlessTheLocaleIsUtf8) {
  struct Case {
    const char* name;
    Environment environment;
    bool blocks;
  };
  const Environment none{{"LC_ALL", std::nullopt}, {"LC_CTYPE", std::nullopt}, {"LANG", std::nullopt}};
  const auto with = [&none](const Environment& set) {
    Environment environment = none;
    for (const auto& [name, value] : set) environment[name] = value;
    return environment;
  };
  const Case cases[] = {
      {"no locale", none, false},
      {"LANG=C.UTF-8", with({{"LANG", "C.UTF-8"}}), true},
      {"LC_ALL=C over LANG", with({{"LANG", "C.UTF-8"}, {"LC_ALL", "C"}}), false},
      {"LC_CTYPE=POSIX over LANG", with({{"LANG", "C.UTF-8"}, {"LC_CTYPE", "POSIX"}}), false},
      {"LC_CTYPE=C.UTF-8", with({{"LANG", "C"}, {"LC_CTYPE", "C.UTF-8"}}), true},
  };
  for (const Case& c : cases) {
    const std::string map = run({"map"}, c.environment).out;
    EXPECT_EQ(map.find("\u2588") != std::string::npos, c.blocks) << c.name << "\n" << map;
    EXPECT_EQ(map.find("  0  ###") != std::string::npos, !c.blocks) << c.name << "\n" << map;
  }
}

TEST_F(MapVerb, SvgGoesToAFileOrStandardOutput) {
  const std::filesystem::path file = directory_ / "map.svg";
  const ToolResult written = ok({"map", "--svg", file.string()});
  EXPECT_EQ(written.out, file.string() +
                             ": slots: 50 full, 87 empty; import/export elements: 0 full, 1 empty; "
                             "drives: 0 full, 2 empty; transports: 0 full, 1 empty; exceptions: none\n");
  EXPECT_EQ(ok({"map", "--svg", "-"}).out, readFile(file));

  // With --json, the status document with the file and the counts of each type.
  json document = jsonOf({"map", "--svg", file.string()});
  EXPECT_EQ(document["command"], "map");
  EXPECT_EQ(document["svg"], file.string());
  EXPECT_EQ(document["types"]["slot"],
            json({{"elements", 137}, {"full", 50}, {"empty", 87}, {"exceptions", 0}, {"unreadableLabels", 0}}));
  document.erase("svg");
  document.erase("types");
  document["command"] = "status";
  EXPECT_EQ(document, jsonOf({"status"}));

  const ToolResult both = run({"--json", "map", "--svg", "-"});
  EXPECT_EQ(both.exitCode, 2) << both.err;
  const ToolResult unwritable = run({"map", "--svg", (directory_ / "missing" / "map.svg").string()});
  EXPECT_EQ(unwritable.exitCode, 2);
  EXPECT_NE(unwritable.err.find("cannot write " + (directory_ / "missing" / "map.svg").string()), std::string::npos)
      << unwritable.err;
}

}  // namespace
}  // namespace tq::cli::test
