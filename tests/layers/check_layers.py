#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Checks every #include of the source tree against the layer table of
docs/architecture.md, and names each line that breaks it.

    check_layers.py ROOT

The table's first column names folders, its last what their files may
include, in backticks, in items parted by semicolons:
  - a folder (`host/`): the headers of that folder's layer, which takes in its
    subfolders that have no row of their own;
  - a header (`host/transport.h`);
  - a system or library header (`<windows.h>`; `<nlohmann/…>`, every header
    under nlohmann/); one that the table names for some folder is refused
    wherever it is not named;
  - `-nostdinc`: kernel code, which includes no system header but those
    its row names;
  - "anything": every header.
An item that ends in "in `FILE`..." allows its headers in those files alone
(`<windows.h>` in `win32_*.cpp`). A file belongs to the deepest folder of the
table that holds it, and may always include the headers of its own layer.

The rows themselves must not allow a cycle: a folder whose row allows another
folder's headers (a folder, a header of it, or "anything") may not be allowed
back by that folder, directly or through a chain of rows.

Project headers are named by their folder from the root ("platform/changer.h");
kernel code alone names the headers of its own folder bare ("cdb.h").
"""

import fnmatch
import os
import re
import sys

TABLE = "docs/architecture.md"
TABLE_HEADING = "## Layers and what each folder may include"
SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cpp", ".S", ".h.in")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
TOKEN = re.compile(r"`([^`]+)`")
SYSTEM, PROJECT = "<", '"'  # the kinds of include


class Row:
    """What the files of one row's folders may include."""

    def __init__(self, folders, cell, line):
        self.folders = folders
        self.line = line  # in the table's file
        self.anything = "anything" in cell
        self.kernel = False
        self.paths = []  # (folder or header, the files it is allowed in, or None for all)
        self.system = []  # (header or prefix, the files it is allowed in, or None for all)
        self.words = {SYSTEM: [], PROJECT: []}  # the allowed tokens as written, by kind, for messages
        for item in cell.split(";"):
            allowed, _, where = item.partition(" in `")
            files = TOKEN.findall("`" + where) if where else None
            for token in TOKEN.findall(allowed):
                if token == "-nostdinc":
                    self.kernel = True
                    continue
                if token.startswith("<") and token.endswith(">"):
                    self.system.append((system_pattern(token), files))
                    kind = SYSTEM
                elif "/" in token:
                    self.paths.append((token, files))
                    kind = PROJECT
                else:
                    continue
                self.words[kind].append(token + (f" in {', '.join(files)}" if files else ""))

    def allowance(self, kind):
        """What a file of the row may include of one kind of header."""
        words = self.words[kind]
        if kind == SYSTEM:
            return ", ".join(words) if words else "no system header the table names"
        return "its own headers" + ("".join(", " + word for word in words) if words else " alone")


def system_pattern(token):
    """`<nlohmann/…>` covers nlohmann/ and below; `<windows.h>` that header."""
    name = token[1:-1]
    for ellipsis in ("…", "..."):
        if name.endswith(ellipsis):
            return name[: -len(ellipsis)]
    return name


def system_matches(pattern, header):
    return header.startswith(pattern) if pattern.endswith("/") else header == pattern


def read_table(root):
    """The rows of the layer table, by folder ("host/", "host/transports/")."""
    with open(os.path.join(root, TABLE), encoding="utf-8") as table:
        lines = table.read().split("\n")
    try:
        start = lines.index(TABLE_HEADING)
    except ValueError:
        sys.exit(f"check_layers.py: no \"{TABLE_HEADING}\" in {TABLE}")
    rows = {}
    in_table = False
    for number, line in enumerate(lines[start + 1 :], start=start + 2):
        if not line.startswith("|"):
            if in_table:
                break  # the table's end
            continue
        in_table = True
        if set(line) <= set("|- "):
            continue
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        folders = [token for token in TOKEN.findall(cells[0]) if token.endswith("/")]
        if not folders:
            continue  # the heading
        row = Row(folders, cells[-1], number)
        for folder in folders:
            rows[folder] = row
    if not rows:
        sys.exit(f"check_layers.py: the table under \"{TABLE_HEADING}\" in {TABLE} has no rows")
    for row in rows.values():
        for allowed, _ in row.paths:
            if allowed.endswith("/") and allowed not in rows:
                sys.exit(f"check_layers.py: {TABLE} allows `{allowed}`, a folder with no row of its own")
    return rows


def layer_of(path, rows):
    """The deepest folder of the table that holds `path`, or None."""
    best = None
    for folder in rows:
        if path.startswith(folder) and (best is None or len(folder) > len(best)):
            best = folder
    return best


def restricted_to(files, path):
    return files is None or any(fnmatch.fnmatch(os.path.basename(path), name) or path.endswith(name)
                                for name in files)


def sources(root):
    """Every source file of the tree, relative to the root."""
    found = []
    for directory, folders, files in os.walk(root):
        if directory != root and "CMakeCache.txt" in files:
            folders[:] = []  # a build tree, wherever it was made
            continue
        folders[:] = sorted(f for f in folders if not f.startswith(".") and f != "build")
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                found.append(os.path.relpath(os.path.join(directory, name), root).replace(os.sep, "/"))
    return found


def check_file(root, path, rows, guarded):
    """The problems of one file's includes, one line each."""
    own = layer_of(path, rows)
    if own is None:
        return [f"{path}: its folder has no row in the table of {TABLE}"]
    row = rows[own]
    problems = []
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
        lines = source.read().split("\n")
    for number, line in enumerate(lines, start=1):
        match = INCLUDE.match(line)
        if not match:
            continue
        where = f"{path}:{number}"
        kind, name = match.groups()
        if kind == SYSTEM:
            problem = check_system(path, name, row, own, guarded)
        else:
            problem = check_project(root, path, name, row, own, rows)
        if problem:
            problems.append(f"{where} {problem}")
    return problems


def check_system(path, name, row, own, guarded):
    if any(system_matches(pattern, name) and restricted_to(files, path) for pattern, files in row.system):
        return None
    if row.kernel:
        return f"includes <{name}>: kernel code includes no system header (-nostdinc)"
    if row.anything or not any(system_matches(pattern, name) for pattern in guarded):
        return None
    return f"includes <{name}>: not allowed ({own} may include {row.allowance(SYSTEM)})"


def check_project(root, path, name, row, own, rows):
    if ".." in name.split("/"):
        return f"includes \"{name}\": name it from the root, without .."
    if "/" not in name:
        if row.kernel and os.path.exists(os.path.join(root, os.path.dirname(path), name)):
            return None  # kernel code names its own folder's headers bare
        folder = next((f for f in sorted(rows) if os.path.exists(os.path.join(root, f, name))), None)
        hint = f" (\"{folder}{name}\")" if folder else ""
        return f"includes \"{name}\" by a bare name: name it with its folder{hint}"
    if row.anything:
        return None
    layer = layer_of(name, rows)
    if layer == own:
        return None
    for allowed, files in row.paths:
        if not restricted_to(files, path):
            continue
        if allowed == layer or allowed == name:
            return None
    return f"includes {name}: not allowed ({own} may include {row.allowance(PROJECT)})"


def allowed_layers(rows):
    """The other layers each folder's row allows, by folder."""
    graph = {}
    for folder, row in rows.items():
        if row.anything:
            layers = {other for other in rows if other not in row.folders}
        else:
            layers = {layer_of(allowed, rows) for allowed, _ in row.paths}
        graph[folder] = sorted(layers - {folder, None})
    return graph


def cycles(rows):
    """The cycles of layers the rows allow, each a list of folders that ends
    where it starts, found by a depth-first walk in the folders' order."""
    graph = allowed_layers(rows)
    walked, path, found = set(), [], []

    def walk(folder):
        walked.add(folder)
        path.append(folder)
        for layer in graph[folder]:
            if layer in path:
                found.append(path[path.index(layer):] + [layer])
            elif layer not in walked:
                walk(layer)
        path.pop()

    for folder in sorted(graph):
        if folder not in walked:
            walk(folder)
    return found


def cycle_problem(cycle, rows):
    chain = " -> ".join(f"{folder} (line {rows[folder].line})" for folder in cycle[:-1])
    return f"{TABLE}:{rows[cycle[0]].line} the rows allow a cycle of layers: {chain} -> {cycle[-1]}"


def check(root):
    rows = read_table(root)
    problems = [cycle_problem(cycle, rows) for cycle in cycles(rows)]
    # A kernel row's system headers are exceptions to -nostdinc, no restriction.
    guarded = [pattern for row in rows.values() if not row.kernel for pattern, _ in row.system]
    for path in sources(root):
        problems.extend(check_file(root, path, rows, guarded))
    return problems


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: check_layers.py ROOT")
    problems = check(sys.argv[1])
    for problem in problems:
        print(problem)
    if problems:
        print(f"check_layers.py: {len(problems)} problem(s) against the table of {TABLE}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
