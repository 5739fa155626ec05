// SPDX-License-Identifier: Apache-2.0
// map: the whole library at a glance, on the terminal or as an SVG file, from
// the same element status requests as status.
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>

#include "cli/console.h"
#include "cli/map.h"
#include "cli/output.h"
#include "cli/verbs/verbs.h"
#include "sim/utf8_path.h"

namespace tq::cli {
namespace {

constexpr const char* kStandardOutput = "-";

struct MapOptions {
  std::optional<std::string> svg;
  bool ascii = false;
};

// COLUMNS as a width; nullopt when it is unset or not a positive number.
std::optional<unsigned> columnsVariable() {
  const char* text = std::getenv("COLUMNS");
  if (text == nullptr) return std::nullopt;
  const char* end = text + std::strlen(text);
  unsigned columns = 0;
  const auto [at, error] = std::from_chars(text, end, columns);
  if (error != std::errc{} || at != end || columns == 0) return std::nullopt;
  return columns;
}

// The terminal's width when standard output is one; otherwise, or when the
// terminal does not tell, COLUMNS (a pager's or a page's), else 80. Block
// characters only where the locale takes UTF-8. Colour only on a terminal, and
// not when NO_COLOR is set to anything.
TerminalStyle terminalStyle(const MapOptions& options) {
  TerminalStyle style;
  style.ascii = options.ascii || !writesUtf8();
  const bool terminal = isTerminal(StandardStream::Output);
  if (const auto columns = terminal ? terminalColumns() : std::nullopt) {
    style.width = static_cast<unsigned>(*columns);
  } else if (const auto variable = columnsVariable()) {
    style.width = *variable;
  }
  if (!terminal) return style;
  const char* noColour = std::getenv("NO_COLOR");
  style.colour = !options.ascii && (noColour == nullptr || *noColour == '\0') && showsEscapes(StandardStream::Output);
  return style;
}

void writeSvg(const std::string& path, const std::string& svg) {
  std::ofstream file(sim::pathFromUtf8(path), std::ios::binary | std::ios::trunc);
  if (file) file.write(svg.data(), static_cast<std::streamsize>(svg.size()));
  if (file) file.close();
  if (!file) throw usageError("cannot write " + path + ": " + std::strerror(errno));
}

// The pictures draw an element where its number puts it: one the library
// numbers past the count it declares has no place there (a warning has named
// it), and is left out of a copy. Without any, the status itself.
const LibraryStatus& declaredOnly(const LibraryStatus& status, std::optional<LibraryStatus>& copy) {
  const auto undeclared = [&status](const CHANGER_ELEMENT_STATUS_EX& record) {
    return !declared(record, status.counts);
  };
  const bool all = std::none_of(status.types.begin(), status.types.end(), [&](const TypeStatus& type) {
    return std::any_of(type.records.begin(), type.records.end(), undeclared);
  });
  if (all) return status;
  copy = status;
  for (TypeStatus& type : copy->types) std::erase_if(type.records, undeclared);
  return *copy;
}

void runMap(const Context& context, const MapOptions& options) {
  const bool json = wantsJson(context.options);
  if (json && options.svg == kStandardOutput) {
    throw usageError("--svg - writes the picture to standard output and cannot be combined with --json");
  }
  const LibraryStatus status = readStatus(context.options, {});
  std::optional<LibraryStatus> copy;
  const LibraryStatus& drawn = declaredOnly(status, copy);
  if (options.svg == kStandardOutput) {
    printText(svgMap(drawn));
    return;
  }
  if (options.svg) writeSvg(*options.svg, svgMap(drawn));
  if (json) {
    JsonWriter out = jsonWriter();
    writeMapJson(out, status, options.svg);
  } else if (options.svg) {
    printText(shownOnOutput(*options.svg) + ": " + mapSummary(drawn) + "\n");
  } else {
    printText(terminalMap(drawn, terminalStyle(options)));
  }
}

}  // namespace

void addMapVerb(CLI::App& app, Context& context) {
  const char* summary = "Show the library as a grid: one cell per element, full, empty, exception or unreadable label";
  addVerb(app, "map", summary, [&context](CLI::App& verb) {
    auto options = std::make_shared<MapOptions>();
    verb.add_option("--svg", options->svg, "Write the map as an SVG picture to FILE instead (- for standard output)")
        ->type_name("FILE");
    verb.add_flag("--ascii", options->ascii, "Plain ASCII glyphs (# . ! % ?) and no colour");
    select(context, verb, [&context, options] { runMap(context, *options); });
  });
}

}  // namespace tq::cli
