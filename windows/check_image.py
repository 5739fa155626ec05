#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Checks the built kernel image as the loader and a user will meet it.

usage: check_image.py BUILD_DIR

BUILD_DIR is the windows-x86 build directory. The package image is checked
for its headers, imports, sections and version resource; the linked image it
was stripped from supplies the routine symbols, the disassembly and the map.
"""
import re
import subprocess
import sys
from pathlib import Path

import pefile

from checks import run_checks

OBJDUMP = "i686-w64-mingw32-objdump"

IMAGE_BASE = 0x10000
FILE_ALIGNMENT = 0x200

SCN_CNT_CODE = 0x00000020
SCN_MEM_DISCARDABLE = 0x02000000
SCN_MEM_EXECUTE = 0x20000000
SCN_MEM_READ = 0x40000000
SCN_MEM_WRITE = 0x80000000
FILE_RELOCS_STRIPPED = 0x0001

EXPECTED_IMPORTS = {
    "ntoskrnl.exe": {"memset", "memmove", "RtlCompareMemory"},
    "mcd.sys": {"ChangerClassInitialize", "ChangerClassAllocatePool", "ChangerClassFreePool",
                "ChangerClassSendSrbSynchronous"},
}

VERSION = "7.7600.16385.1"
VERSION_FIXED = {
    "FileVersionMS": 0x00071DB0, "FileVersionLS": 0x40010001,
    "ProductVersionMS": 0x00071DB0, "ProductVersionLS": 0x40010001,
    "FileFlagsMask": 0x3F, "FileFlags": 0x8, "FileOS": 0x40004, "FileType": 3, "FileSubtype": 7,
}
VERSION_STRINGS = {
    "CompanyName": "Volmara",
    "FileDescription": "Volmara TQ media changer driver",
    "InternalName": "TQ",
    "FileVersion": VERSION,
    "ProductVersion": VERSION,
}
STRING_TABLE = "000004b0"
TRANSLATION = "0x0000 0x04b0"

RESIDENT = ("ChangerError", "ChangerAdditionalExtensionSize")
DISCARDED = ("DriverEntry",)
PAGEABLE = (
    "ChangerInitialize", "ChangerPerformDiagnostics", "ChangerGetParameters", "ChangerGetStatus",
    "ChangerGetProductData", "ChangerSetAccess", "ChangerGetElementStatus",
    "ChangerInitializeElementStatus", "ChangerSetPosition", "ChangerExchangeMedium",
    "ChangerMoveMedium", "ChangerNotSupported",
)
SECTION_OF = {**{name: ".text" for name in RESIDENT}, **{name: "INIT" for name in DISCARDED},
              **{name: "PAGE" for name in PAGEABLE}}

# The only archives the link may draw on: the driver and our import libraries.
ALLOWED_ARCHIVES = {"libtq_driver.a", "libntoskrnl.a", "libmcd.a"}


class Image:
    def __init__(self, build):
        self.package = pefile.PE(str(build / "package" / "tqchgr.sys"))
        self.linked_path = build / "windows" / "tqchgr_unstripped.sys"
        self.linked = pefile.PE(str(self.linked_path))
        self.map_text = (build / "windows" / "tqchgr.map").read_text()
        self.functions = disassemble(self.linked_path)

    def section_name(self, rva):
        section = self.package.get_section_by_rva(rva)
        return section.Name.rstrip(b"\0").decode() if section else None

    def routine(self, name):
        """The function whose symbol is this routine's (C, stdcall or C++ mangled)."""
        pattern = re.compile(rf"^_?{name}@\d+$|^__Z{len(name)}{name}[A-Zv]")
        found = [function for function in self.functions.values() if pattern.match(function.symbol)]
        return found[0] if len(found) == 1 else None


class Function:
    def __init__(self, address, symbol):
        self.address = address
        self.symbol = symbol
        self.targets = set()


BRANCH = re.compile(r"^\s*([0-9a-f]+):\s+(call|jmp|j[a-z]+)\s+([0-9a-f]+) <")
HEADER = re.compile(r"^([0-9a-f]+) <(.+)>:$")


def disassemble(path):
    """Functions of the code sections by address, with their direct branch targets."""
    listing = subprocess.run([OBJDUMP, "-d", "--no-show-raw-insn", str(path)], check=True,
                             capture_output=True, text=True).stdout
    functions = {}
    current = None
    for line in listing.splitlines():
        header = HEADER.match(line)
        if header:
            current = Function(int(header.group(1), 16), header.group(2))
            functions[current.address] = current
            continue
        branch = BRANCH.match(line)
        if branch and current:
            current.targets.add(int(branch.group(3), 16))
    return functions


def containing(functions, address):
    starts = [start for start in functions if start <= address]
    return functions[max(starts)] if starts else None


def section_flags(pe, name):
    for section in pe.sections:
        if section.Name.rstrip(b"\0").decode() == name:
            return section.Characteristics
    return None


# Each check returns None when it holds, or what is wrong.

def check_machine(image):
    pe = image.package
    if pe.FILE_HEADER.Machine != pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"]:
        return f"machine {pe.FILE_HEADER.Machine:#x}"
    if pe.OPTIONAL_HEADER.Magic != pefile.OPTIONAL_HEADER_MAGIC_PE:
        return "not a PE32 image"
    return None


def check_native_subsystem(image):
    subsystem = image.package.OPTIONAL_HEADER.Subsystem
    return None if subsystem == pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_NATIVE"] else f"subsystem {subsystem}"


def check_entry_point(image):
    if image.linked.FILE_HEADER.PointerToSymbolTable == 0:
        return "linked image has no symbols"
    entry = image.routine("DriverEntry")
    if entry is None or entry.symbol != "_DriverEntry@8":
        return f"no stdcall _DriverEntry@8 ({entry.symbol if entry else 'no symbol'})"
    expected = entry.address - IMAGE_BASE
    actual = image.package.OPTIONAL_HEADER.AddressOfEntryPoint
    return None if actual == expected else f"entry point {actual:#x}, DriverEntry at {expected:#x}"


def check_imports(image):
    pe = image.package
    imported = {}
    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        names = imported.setdefault(entry.dll.decode().lower(), set())
        for symbol in entry.imports:
            names.add(symbol.name.decode() if symbol.name else f"ordinal {symbol.ordinal}")
    if imported != EXPECTED_IMPORTS:
        return f"imports {imported}"
    if hasattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT"):
        return "delay imports present"
    return None


def check_layout(image):
    header = image.package.OPTIONAL_HEADER
    if header.ImageBase != IMAGE_BASE:
        return f"image base {header.ImageBase:#x}"
    if header.FileAlignment != FILE_ALIGNMENT:
        return f"file alignment {header.FileAlignment:#x}"
    if header.SectionAlignment < header.FileAlignment or header.SectionAlignment % 0x1000:
        return f"section alignment {header.SectionAlignment:#x}"
    return None


def check_relocations(image):
    pe = image.package
    if pe.FILE_HEADER.Characteristics & FILE_RELOCS_STRIPPED:
        return "relocations stripped"
    relocations = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]]
    return None if relocations.Size > 0 else "no base relocation table"


def check_checksum(image):
    pe = image.package
    stored, computed = pe.OPTIONAL_HEADER.CheckSum, pe.generate_checksum()
    return None if stored == computed else f"checksum {stored:#x}, computed {computed:#x}"


def check_version_resource(image):
    pe = image.package
    if not hasattr(pe, "VS_FIXEDFILEINFO"):
        return "no version resource"
    fixed = pe.VS_FIXEDFILEINFO[0]
    for field, value in VERSION_FIXED.items():
        if getattr(fixed, field) != value:
            return f"{field} {getattr(fixed, field):#x}, expected {value:#x}"
    tables, translations = [], []
    for info in pe.FileInfo[0]:
        tables += getattr(info, "StringTable", [])
        translations += [var.entry.get(b"Translation") for var in getattr(info, "Var", [])]
    if [table.LangID.decode().lower() for table in tables] != [STRING_TABLE]:
        return f"string tables {[table.LangID for table in tables]}"
    strings = {key.decode(): value.decode() for key, value in tables[0].entries.items()}
    for key, value in VERSION_STRINGS.items():
        if strings.get(key) != value:
            return f"{key} {strings.get(key)!r}, expected {value!r}"
    return None if translations == [TRANSLATION] else f"translations {translations}"


def check_no_writable_code(image):
    wrong = [section.Name.rstrip(b"\0").decode() for section in image.package.sections
             if section.Characteristics & SCN_MEM_WRITE and section.Characteristics & SCN_MEM_EXECUTE]
    return f"writable and executable: {wrong}" if wrong else None


def check_no_global_state(image):
    """Writable memory only where the loader writes: the import address table (and resources)."""
    pe = image.package
    allowed = set()
    for directory in ("IMAGE_DIRECTORY_ENTRY_IMPORT", "IMAGE_DIRECTORY_ENTRY_IAT", "IMAGE_DIRECTORY_ENTRY_RESOURCE"):
        entry = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY[directory]]
        if entry.Size:
            allowed.add(image.section_name(entry.VirtualAddress))
    wrong = [section.Name.rstrip(b"\0").decode() for section in pe.sections
             if section.Characteristics & SCN_MEM_WRITE
             and section.Name.rstrip(b"\0").decode() not in allowed]
    return f"writable data sections: {wrong}" if wrong else None


def check_section_characteristics(image):
    pe = image.package
    init, page = section_flags(pe, "INIT"), section_flags(pe, "PAGE")
    if init is None or page is None:
        return "INIT or PAGE missing"
    if not init & SCN_MEM_DISCARDABLE:
        return f"INIT not discardable ({init:#x})"
    code = SCN_CNT_CODE | SCN_MEM_EXECUTE | SCN_MEM_READ
    if page & code != code or page & SCN_MEM_DISCARDABLE:
        return f"PAGE characteristics {page:#x}"
    text = section_flags(pe, ".text")
    return f".text characteristics {text:#x}" if text is None or text & SCN_MEM_DISCARDABLE else None


def check_stripped_matches_linked(image):
    """The package image is the linked image less its symbols: same sections, same bytes."""
    def sections(pe):
        return [(s.Name, s.VirtualAddress, s.Misc_VirtualSize, s.get_data()) for s in pe.sections]
    if image.package.FILE_HEADER.PointerToSymbolTable != 0:
        return "package image carries a symbol table"
    return None if sections(image.package) == sections(image.linked) else "sections differ"


def check_placement(image):
    wrong = []
    for name, expected in SECTION_OF.items():
        function = image.routine(name)
        if function is None:
            wrong.append(f"{name}: no single symbol")
            continue
        actual = image.section_name(function.address - IMAGE_BASE)
        if actual != expected:
            wrong.append(f"{name} in {actual}, expected {expected}")
    return "; ".join(wrong) if wrong else None


def reachable(image, roots):
    seen, pending = {}, [image.routine(name) for name in roots]
    while pending:
        function = pending.pop()
        if function is None or function.address in seen:
            continue
        seen[function.address] = function
        for target in function.targets:
            callee = containing(image.functions, target)
            if callee is not None and callee is not function:
                pending.append(callee)
    return seen.values()


def check_resident_calls(image):
    """What the resident routines call must be resident too: they run at raised levels."""
    wrong = [f"{function.symbol} in {image.section_name(function.address - IMAGE_BASE)}"
             for function in reachable(image, RESIDENT)
             if image.section_name(function.address - IMAGE_BASE) != ".text"]
    return f"reached from resident code: {wrong}" if wrong else None


def check_init_only_from_init(image):
    """INIT is gone after DriverEntry returns: nothing outside it may branch into it."""
    wrong = []
    for function in image.functions.values():
        if image.section_name(function.address - IMAGE_BASE) == "INIT":
            continue
        for target in function.targets:
            if image.section_name(target - IMAGE_BASE) == "INIT":
                wrong.append(function.symbol)
    return f"branch into INIT from {wrong}" if wrong else None


def check_no_runtime_library(image):
    members = re.findall(r"^(\S+\.a)\(", image.map_text, re.MULTILINE)
    # The linker's own "LOAD dll stuff" line names no input.
    loaded = re.findall(r"^LOAD (\S+)$", image.map_text, re.MULTILINE)
    archives = {Path(path).name for path in members + loaded if path.endswith(".a")}
    objects = [path for path in loaded if not path.endswith((".a", ".res"))]
    if not members:
        return "map lists no archive members"
    if archives - ALLOWED_ARCHIVES or objects:
        return f"linked from {sorted(archives - ALLOWED_ARCHIVES) + objects}"
    return None


CHECKS = [
    check_machine, check_native_subsystem, check_entry_point, check_imports, check_layout,
    check_relocations, check_checksum, check_version_resource, check_no_writable_code,
    check_no_global_state, check_section_characteristics, check_stripped_matches_linked,
    check_placement, check_resident_calls, check_init_only_from_init, check_no_runtime_library,
]


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    return run_checks(CHECKS, [(None, (Image(Path(sys.argv[1])),))])


if __name__ == "__main__":
    sys.exit(main())
