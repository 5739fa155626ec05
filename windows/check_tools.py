#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Checks the Windows tools as a user's machine will load them.

usage: check_tools.py MACHINE EXE...

MACHINE is i386 (the i686 build) or amd64 (the x86_64 build). Each EXE must
be a console program for that machine that imports system DLLs alone: the
C++ run-time, libgcc and winpthreads are linked in, since no Windows machine
has MinGW's DLLs.
"""
import sys
from pathlib import Path

import pefile

from checks import run_checks

MACHINES = {
    "i386": (pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"], pefile.OPTIONAL_HEADER_MAGIC_PE),
    "amd64": (pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"], pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS),
}

# DLLs every Windows has; msvcrt.dll is the C run-time MinGW-w64 builds on.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "shell32.dll", "advapi32.dll", "user32.dll", "ntdll.dll"}

# MinGW's own run-time DLLs, named apart for a clearer message.
RUNTIME_PREFIXES = ("libstdc++", "libgcc_s_", "libwinpthread", "libssp", "libatomic")


def imported_dlls(pe):
    dlls = [entry.dll.decode().lower() for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])]
    dlls += [entry.dll.decode().lower() for entry in getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", [])]
    return dlls


# Each check returns None when it holds, or what is wrong.

def check_machine(pe, machine):
    expected_machine, expected_magic = MACHINES[machine]
    if pe.FILE_HEADER.Machine != expected_machine:
        found = pefile.MACHINE_TYPE.get(pe.FILE_HEADER.Machine, hex(pe.FILE_HEADER.Machine))
        return f"machine {found}, expected {machine}"
    if pe.OPTIONAL_HEADER.Magic != expected_magic:
        return f"optional header magic {pe.OPTIONAL_HEADER.Magic:#x} does not fit {machine}"
    return None


def check_console_subsystem(pe, _machine):
    subsystem = pe.OPTIONAL_HEADER.Subsystem
    if subsystem == pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_CUI"]:
        return None
    return f"subsystem {pefile.SUBSYSTEM_TYPE.get(subsystem, subsystem)}, not the console's"


def check_no_runtime_dll(pe, _machine):
    runtime = [dll for dll in imported_dlls(pe) if dll.startswith(RUNTIME_PREFIXES)]
    if runtime:
        return f"imports the MinGW run-time DLL {', '.join(runtime)}: link it statically"
    return None


def check_system_imports(pe, _machine):
    other = [dll for dll in imported_dlls(pe) if dll not in SYSTEM_DLLS]
    return f"imports {', '.join(other)}, not a system DLL" if other else None


CHECKS = [check_machine, check_console_subsystem, check_no_runtime_dll, check_system_imports]


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in MACHINES:
        sys.exit(__doc__)
    machine = sys.argv[1]
    programs = [(path.name, (pefile.PE(str(path), fast_load=False), machine)) for path in map(Path, sys.argv[2:])]
    return run_checks(CHECKS, programs)


if __name__ == "__main__":
    sys.exit(main())
