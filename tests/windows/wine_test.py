#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The Windows build of tqchanger and tqmtx, run under Wine beside the Linux build.

Where the two platforms must agree, each command runs on both, on copies of one
simulated library, and their exit codes, standard output, standard error and
the state files they leave are compared byte for byte. The base library is
made by the Windows tool and read by the Linux one, and the other way round,
so the state file format is shown to be portable; a file in the library's place
that is none, or a damaged one, is refused or replaced alike. Then what is Windows' own:
--help, the changer devices (none under Wine, so list finds none), a Z:\\ path,
the library lock between Windows processes.

    wine_test.py --linux DIR --windows LABEL=DIR [--windows LABEL=DIR ...]

DIR holds tqchanger and tqmtx (Linux) or tqchanger.exe and tqmtx.exe. Every
Windows build is run in one throwaway Wine prefix under a temporary directory,
which is removed afterwards with everything else the run made; no display is
needed and none is used. Every process is bounded by a time-out.
"""

import argparse
import difflib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path, PureWindowsPath

# A fresh prefix takes a few seconds to boot; give a slow shared machine room.
BOOT_TIMEOUT = 300
COMMAND_TIMEOUT = 120
SERVER_TIMEOUT = 30

LIBRARY = "lib.json"
# The only names a library's directory may hold after a command: the state
# file and its lock file. A temporary file of the atomic save would be a third.
LIBRARY_FILES = {LIBRARY, LIBRARY + ".tqchanger-lock"}
BASE_LIBRARY = ["sim", "create", "--media", "20"]
DEVICE = ["-d", "sim:" + LIBRARY]

# Commands that must behave alike on both platforms: (case, tool, arguments),
# each run on its own copy of the base library.
SAME_ON_BOTH = [
    ("--version", "tqchanger", ["--version"]),
    ("tqmtx --version", "tqmtx", ["--version"]),
    ("status", "tqchanger", DEVICE + ["status"]),
    ("status --json", "tqchanger", DEVICE + ["status", "--json"]),
    ("status --format mtx", "tqchanger", DEVICE + ["--format", "mtx", "status"]),
    ("status of drives without tags", "tqchanger", DEVICE + ["status", "-t", "drive", "--no-tags"]),
    ("params --json", "tqchanger", DEVICE + ["--json", "params"]),
    ("info", "tqchanger", DEVICE + ["info"]),
    ("move", "tqchanger", DEVICE + ["move", "slot:0", "drive:0"]),
    ("move --json", "tqchanger", DEVICE + ["--json", "move", "slot:1", "ie:0"]),
    ("exchange", "tqchanger", DEVICE + ["exchange", "slot:2", "slot:3"]),
    ("move from an empty slot", "tqchanger", DEVICE + ["move", "slot:23", "drive:0"]),
    ("move to a slot the library lacks", "tqchanger", DEVICE + ["move", "slot:0", "slot:24"]),
    ("move --json that fails", "tqchanger", DEVICE + ["--json", "move", "slot:23", "drive:1"]),
    ("sim load", "tqchanger", DEVICE + ["sim", "load", "slot:23", "NEW001"]),
    ("sim fault, then status", "tqchanger", DEVICE + ["sim", "fault", "set", "exception", "slot:4", "0x83", "0"]),
    ("sim show --json", "tqchanger", DEVICE + ["sim", "show", "--json"]),
    # The block characters follow the locale on Linux only: the ASCII map is the same everywhere.
    ("map --ascii", "tqchanger", DEVICE + ["map", "--ascii"]),
    ("map --json", "tqchanger", DEVICE + ["--json", "map"]),
    ("map --svg -", "tqchanger", DEVICE + ["map", "--svg", "-"]),
    ("unknown verb", "tqchanger", DEVICE + ["frobnicate"]),
    ("no library at sim:FILE", "tqchanger", ["-d", "sim:missing.json", "status"]),
    ("tqmtx status", "tqmtx", ["-f", "sim:" + LIBRARY, "status"]),
    ("tqmtx load and status", "tqmtx", ["-f", "sim:" + LIBRARY, "load", "3", "0", "status"]),
    ("tqmtx unload of an empty drive", "tqmtx", ["-f", "sim:" + LIBRARY, "unload", "1", "1"]),
    ("tqchanger mtx", "tqchanger", DEVICE + ["mtx", "inquiry"]),
]

# Files in the library's place that are not a library, or a library with an
# earlier version's lock file beside it: (case, the file's bytes or None for a
# copy of the base library, a file put beside it, arguments, the names the
# directory holds afterwards). Each must behave alike on both platforms.
DAMAGED = b'{"format": "tqchanger simulated library",\n  "version": 1,,\n}\n'
EARLIER_LOCK = LIBRARY + ".lock"
OTHER_FILES = [
    ("another program's file", b"my notes\n", None, DEVICE + ["status"], {LIBRARY}),
    ("another program's file, sim create --force", b"my notes\n", None, DEVICE + ["sim", "create", "--force"],
     {LIBRARY}),
    ("a damaged state file", DAMAGED, None, DEVICE + ["status"], {LIBRARY}),
    ("a damaged state file, sim reset", DAMAGED, None, DEVICE + ["sim", "reset"], LIBRARY_FILES),
    ("the lock file of an earlier version", None, EARLIER_LOCK, DEVICE + ["move", "slot:0", "drive:0"],
     LIBRARY_FILES | {EARLIER_LOCK}),
]

# The platform's changer devices: Wine has none, so each is refused with one
# line naming the device and what to try (its driver, list): by tqchanger as a
# transport failure (exit code 6), by tqmtx with mtx's exit code 1.
# (case, tool, arguments, exit code)
CHANGER_NAME = "\\\\.\\Changer0"
CHANGER_HINT = "is the changer's driver installed? tqchanger list shows the changers this machine has"
CHANGER_DEVICES = [
    ("\\\\.\\Changer0 status", "tqchanger", ["-d", CHANGER_NAME, "status"], 6),
    ("\\\\.\\Changer0 status --json", "tqchanger", ["-d", CHANGER_NAME, "status", "--json"], 6),
    ("changer:0 status", "tqchanger", ["-d", "changer:0", "status"], 6),
    ("changer:0 --json status", "tqchanger", ["--json", "-d", "changer:0", "status"], 6),
    ("\\\\.\\Changer0 move", "tqchanger", ["--device", CHANGER_NAME, "move", "slot:0", "drive:0"], 6),
    ("tqmtx -f \\\\.\\Changer0 status", "tqmtx", ["-f", CHANGER_NAME, "status"], 1),
]

# Moves between distinct elements, started together on one library of their
# own: with the lock, every one of them is in the final state, whatever order
# they ran in. The more of them, the more they overlap.
CONCURRENT_MEDIA = 24
CONCURRENT_LIBRARY = ["sim", "create", "--slots", str(2 * CONCURRENT_MEDIA), "--media", str(CONCURRENT_MEDIA)]
CONCURRENT_MOVES = [(f"slot:{n}", f"slot:{CONCURRENT_MEDIA + n}") for n in range(CONCURRENT_MEDIA)]


class Result:
    def __init__(self, argv, returncode, stdout, stderr):
        self.argv = argv
        self.returncode = returncode
        self.stdout = stdout
        self.stderr = stderr

    def command_line(self):
        return " ".join(self.argv)


class Failures:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, case, ok, *details):
        if ok:
            self.passed += 1
            return True
        self.failed += 1
        print(f"FAIL {case}")
        for line in details:
            print("  " + line)
        return False


def show(data):
    """Output for a failure message: the text with its line ends visible."""
    text = data.decode("utf-8", "backslashreplace")
    return repr(text) if len(text) < 200 else repr(text[:200]) + f"... ({len(data)} bytes)"


def differences(expected, actual, what):
    """Lines that tell how ACTUAL differs from EXPECTED, or [] when equal."""
    if expected == actual:
        return []
    diff = difflib.unified_diff(expected.decode("utf-8", "backslashreplace").splitlines(keepends=True),
                                actual.decode("utf-8", "backslashreplace").splitlines(keepends=True),
                                "linux", "windows", n=1)
    lines = [f"{what} differs (linux {len(expected)} bytes, windows {len(actual)} bytes):"]
    lines += [repr(line) for line in list(diff)[:20]]
    return lines


class Platform:
    """One build of the tools, and how to run them."""

    def __init__(self, label, tools, env, launcher=()):
        self.label = label
        self.tools = tools
        self.env = env
        self.launcher = list(launcher)

    def argv(self, tool, args):
        return self.launcher + [str(self.tools[tool])] + args

    def start(self, tool, args, cwd):
        return subprocess.Popen(self.argv(tool, args), cwd=cwd, env=self.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def run(self, tool, args, cwd):
        process = self.start(tool, args, cwd)
        return finish(process, self.argv(tool, args))


def finish(process, argv):
    try:
        stdout, stderr = process.communicate(timeout=COMMAND_TIMEOUT)
    except subprocess.TimeoutExpired:
        process.kill()
        stdout, stderr = process.communicate()
        stderr += f"\n(killed after {COMMAND_TIMEOUT} s)".encode()
        return Result(argv, None, stdout, stderr)
    return Result(argv, process.returncode, stdout, stderr)


class Wine:
    """A throwaway Wine prefix, booted once for every Windows build of the run."""

    def __init__(self, root):
        home = root / "home"
        home.mkdir()
        self.env = quiet_environment(home)
        self.env.update({
            "WINEPREFIX": str(root / "prefix"),
            # Debug channels off; no Mono or Gecko installer and no menu
            # entries written for the user's desktop.
            "WINEDEBUG": "-all",
            "WINEDLLOVERRIDES": "mscoree,mshtml,winemenubuilder.exe=d",
        })
        self.log = root / "wineboot.log"

    def boot(self):
        """A fresh prefix, and a server that stays up with Wine's own services
        running until stop(). Left to itself the server ends with the last
        process, and the next command would start it and the services again,
        which inherit that command's output pipes and hold them open for a
        second or two after it exits."""
        started = time.monotonic()
        # The server is made persistent as it starts: a running one cannot be.
        Path(self.env["WINEPREFIX"]).mkdir()
        with open(self.log, "wb") as log:
            for argv in (["wineserver", "--persistent"], ["wineboot", "--init"], ["wine", "cmd.exe", "/c", "exit"]):
                try:
                    code = subprocess.run(argv, env=self.env, stdin=subprocess.DEVNULL, stdout=log,
                                          stderr=subprocess.STDOUT, timeout=BOOT_TIMEOUT).returncode
                except subprocess.TimeoutExpired:
                    code = f"no answer within {BOOT_TIMEOUT} s"
                if code != 0:
                    sys.stdout.write(self.log.read_text(errors="replace"))
                    raise SystemExit(f"wine_test: {' '.join(argv)} failed ({code}); its output is above")
        print(f"wine_test: booted a fresh Wine prefix in {time.monotonic() - started:.1f} s")

    def stop(self):
        for argument in ("-k", "-w"):
            try:
                subprocess.run(["wineserver", argument], env=self.env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=SERVER_TIMEOUT)
            except subprocess.TimeoutExpired:
                print(f"wine_test: wineserver {argument} did not return within {SERVER_TIMEOUT} s")


def quiet_environment(home):
    """The caller's environment, less what would lead a tool elsewhere:
    the mtx device variables, the user's own directories, a display."""
    env = dict(os.environ)
    for name in ("CHANGER", "TAPE", "DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"):
        env.pop(name, None)
    env.update({
        "HOME": str(home),
        "XDG_CONFIG_HOME": str(home / ".config"),
        "XDG_DATA_HOME": str(home / ".local/share"),
        "XDG_STATE_HOME": str(home / ".local/state"),
        "XDG_CACHE_HOME": str(home / ".cache"),
    })
    return env


def wine_path(path):
    """PATH as Wine's programs see it: on drive Z:, the root of the Unix tree."""
    return str(PureWindowsPath("Z:\\", *Path(path).parts[1:]))


def stray_files(directory):
    return sorted(set(os.listdir(directory)) - LIBRARY_FILES)


def check_same(failures, case, linux, windows):
    """The Windows result against the Linux one: exit code, output, errors."""
    problems = []
    if linux.returncode != windows.returncode:
        problems.append(f"exit code: linux {linux.returncode}, windows {windows.returncode}")
    problems += differences(linux.stdout, windows.stdout, "standard output")
    problems += differences(linux.stderr, windows.stderr, "standard error")
    return failures.check(case, not problems, "windows: " + windows.command_line(),
                          "linux:   " + linux.command_line(), *problems)


def check_no_stray_files(failures, case, directory):
    stray = stray_files(directory)
    failures.check(f"{case}: no file left beside the library", not stray,
                   f"{directory} holds {', '.join(stray)} beside {', '.join(sorted(LIBRARY_FILES))}")


class Suite:
    def __init__(self, failures, linux, windows, scratch):
        self.failures = failures
        self.linux = linux
        self.windows = windows
        self.scratch = scratch
        self.base = None

    def directory(self, *parts):
        path = self.scratch.joinpath(*parts)
        path.mkdir(parents=True)
        return path

    def library_for(self, platform, case):
        directory = self.directory(platform.label, case.replace(" ", "_").replace("\\", "_"))
        shutil.copyfile(self.base, directory / LIBRARY)
        return directory

    def must_succeed(self, case, result):
        return self.failures.check(case, result.returncode == 0, "command: " + result.command_line(),
                                   f"expected exit code 0, got {result.returncode}",
                                   "standard error: " + show(result.stderr))

    def base_library(self):
        """The base library made by each platform's sim create: the same bytes."""
        made = {}
        for platform in (self.windows, self.linux):
            directory = self.directory(platform.label, "base")
            result = platform.run("tqchanger", DEVICE + BASE_LIBRARY, directory)
            self.must_succeed(f"{platform.label} sim create", result)
            made[platform.label] = (directory / LIBRARY).read_bytes() if (directory / LIBRARY).exists() else b""
            check_no_stray_files(self.failures, f"{platform.label} sim create", directory)
        self.failures.check("state file of sim create", made[self.windows.label] == made[self.linux.label],
                            *differences(made[self.linux.label], made[self.windows.label], "the state file"))
        self.base = self.scratch / self.windows.label / "base" / LIBRARY
        return self.base.exists() and made[self.windows.label] != b""

    def same_on_both(self):
        for case, tool, args in SAME_ON_BOTH:
            directories = {}
            results = {}
            for platform in (self.linux, self.windows):
                directories[platform.label] = self.library_for(platform, case)
                results[platform.label] = platform.run(tool, args, directories[platform.label])
            linux_dir, windows_dir = directories[self.linux.label], directories[self.windows.label]
            check_same(self.failures, case, results[self.linux.label], results[self.windows.label])
            saved = {label: (directory / LIBRARY).read_bytes() for label, directory in directories.items()}
            self.failures.check(f"{case}: state file", saved[self.linux.label] == saved[self.windows.label],
                                *differences(saved[self.linux.label], saved[self.windows.label], "the state file"))
            check_no_stray_files(self.failures, case, windows_dir)
            # Each reads what the other saved.
            self.crossed_status(case, linux_dir, windows_dir)

    def other_files(self):
        for case, content, beside, args, names in OTHER_FILES:
            directories = {}
            results = {}
            for platform in (self.linux, self.windows):
                directory = self.directory(platform.label, case.replace(" ", "_").replace("'", ""))
                if content is None:
                    shutil.copyfile(self.base, directory / LIBRARY)
                else:
                    (directory / LIBRARY).write_bytes(content)
                if beside:
                    (directory / beside).write_bytes(b"")
                directories[platform.label] = directory
                results[platform.label] = platform.run("tqchanger", args, directory)
            check_same(self.failures, case, results[self.linux.label], results[self.windows.label])
            saved = {label: (directory / LIBRARY).read_bytes() for label, directory in directories.items()}
            self.failures.check(f"{case}: the file", saved[self.linux.label] == saved[self.windows.label],
                                *differences(saved[self.linux.label], saved[self.windows.label], "the file"))
            held = set(os.listdir(directories[self.windows.label]))
            self.failures.check(f"{case}: the files in the directory", held == names,
                                f"expected {', '.join(sorted(names))}, found {', '.join(sorted(held))}")

    def crossed_status(self, case, linux_dir, windows_dir):
        linux = self.linux.run("tqchanger", DEVICE + ["status"], windows_dir)
        windows = self.windows.run("tqchanger", DEVICE + ["status"], linux_dir)
        check_same(self.failures, f"{case}: each platform's status of the other's state file", linux, windows)

    def help(self):
        linux = self.linux.run("tqchanger", ["--help"], self.scratch)
        windows = self.windows.run("tqchanger", ["--help"], self.scratch)
        case = "--help"
        if not self.must_succeed(case, windows):
            return
        text = windows.stdout.decode("utf-8", "replace")
        for wanted in ("\\\\.\\ChangerN", "changer:N", "sim:FILE", "iSCSI"):
            self.failures.check(f"{case} names {wanted}", wanted in text,
                                "command: " + windows.command_line(), "output: " + show(windows.stdout))
        # No manual pages on Windows: both tools name the package's windows.md instead.
        for tool in ("tqchanger", "tqmtx"):
            result = self.windows.run(tool, ["--help"], self.scratch)
            said = result.stdout.decode("utf-8", "replace")
            wanted = f"windows.md, in the package folder beside {tool}.exe"
            self.failures.check(f"{tool} --help names windows.md", result.returncode == 0 and wanted in said
                                and "(1)" not in said, "command: " + result.command_line(),
                                f"expected \"{wanted}\" and no manual page", "output: " + show(result.stdout))
        # The verbs are those of the Linux build, each with the same summary.
        verbs = linux.stdout.decode().split("Subcommands:\n", 1)[-1].split("\n\n", 1)[0].splitlines()
        missing = [line.strip() for line in verbs if line not in text.splitlines()]
        self.failures.check(f"{case} lists the verbs of the Linux build", verbs and not missing,
                            "command: " + windows.command_line(), f"missing: {missing}")

    def changer_devices(self):
        for case, tool, args, exit_code in CHANGER_DEVICES:
            result = self.windows.run(tool, args, self.scratch)
            lines = result.stderr.decode("utf-8", "replace").splitlines()
            self.failures.check(case, result.returncode == exit_code and len(lines) == 1 and CHANGER_NAME in lines[0]
                                and lines[0].endswith("; " + CHANGER_HINT), "command: " + result.command_line(),
                                f"expected exit code {exit_code} and one line naming {CHANGER_NAME} on standard error, "
                                f"ending \"; {CHANGER_HINT}\"",
                                f"got exit code {result.returncode}, standard error {show(result.stderr)}")
            if "--json" in args:
                self.check_error_document(case, result, exit_code)
            else:
                self.failures.check(case + ": nothing on standard output", not result.stdout,
                                    "command: " + result.command_line(), "got " + show(result.stdout))

    def iscsi_secret_file(self):
        """Both tools refuse the option of iSCSI, which the Windows build lacks, in the same sentence."""
        secret = self.scratch / "secret"
        secret.write_bytes(b"secret\n")
        sentence = b"--iscsi-secret-file: iSCSI is not available in the Windows build"
        for tool, args, exit_code in (("tqchanger", ["--iscsi-secret-file", str(secret)] + DEVICE + ["status"], 2),
                                      ("tqmtx", ["--iscsi-secret-file", str(secret), "-f", "sim:" + LIBRARY,
                                                 "status"], 1)):
            result = self.windows.run(tool, args, self.scratch)
            lines = result.stderr.splitlines()
            self.failures.check(f"{tool} --iscsi-secret-file", result.returncode == exit_code and len(lines) == 1
                                and sentence in lines[0] and not result.stdout, "command: " + result.command_line(),
                                f"expected exit code {exit_code} and one line on standard error with \"{sentence.decode()}\"",
                                f"got exit code {result.returncode}, standard error {show(result.stderr)}, "
                                f"standard output {show(result.stdout)}")

    def changer_list(self):
        """list asks the system for its \\\\.\\ChangerN devices: under Wine there are none."""
        table = self.windows.run("tqchanger", ["list"], self.scratch)
        self.failures.check("list", table.returncode == 0 and table.stdout == b"no medium changers found\n"
                            and not table.stderr, "command: " + table.command_line(),
                            "expected exit code 0, \"no medium changers found\" and nothing on standard error",
                            f"got exit code {table.returncode}, standard output {show(table.stdout)}, "
                            f"standard error {show(table.stderr)}")
        document = self.windows.run("tqchanger", ["list", "--json"], self.scratch)
        try:
            parsed = json.loads(document.stdout)
            ok = document.returncode == 0 and parsed["ok"] is True and parsed["changers"] == []
        except (ValueError, KeyError, TypeError):
            ok = False
        self.failures.check("list --json", ok, "command: " + document.command_line(),
                            f"expected ok true and no changers; got {show(document.stdout)}")
        portal = self.windows.run("tqchanger", ["list", "iscsi://127.0.0.1"], self.scratch)
        self.failures.check("list iscsi://...", portal.returncode == 2 and b"iSCSI is not available" in portal.stderr,
                            "command: " + portal.command_line(),
                            "expected exit code 2: iSCSI is not available in the Windows build",
                            f"got exit code {portal.returncode}, standard error {show(portal.stderr)}")

    def check_error_document(self, case, result, exit_code):
        try:
            document = json.loads(result.stdout)
            error = document["error"]
            ok = (document["ok"] is False and error["exitCode"] == exit_code and error["class"] == "transport"
                  and CHANGER_NAME in error["message"])
        except (ValueError, KeyError, TypeError):
            ok = False
        self.failures.check(case + ": error document", ok, "command: " + result.command_line(),
                            f"expected ok false, exitCode {exit_code}, class transport and a message "
                            f"naming {CHANGER_NAME}; got {show(result.stdout)}")

    def drive_z_path(self):
        """A library named by its full Windows path, read by Linux through the Unix one."""
        case = "sim:Z:\\...\\lib.json"
        directory = self.directory(self.windows.label, "drive_z")
        windows_name = "sim:" + wine_path(directory / LIBRARY)
        result = self.windows.run("tqchanger", ["-d", windows_name] + BASE_LIBRARY, self.scratch)
        if not self.must_succeed(f"{case} sim create", result):
            return
        made = directory / LIBRARY
        if not self.failures.check(f"{case} sim create", made.exists() and made.read_bytes() == self.base.read_bytes(),
                                   "command: " + result.command_line(),
                                   f"expected {made} as sim create makes it in the working directory"):
            return
        windows = self.windows.run("tqchanger", ["-d", windows_name, "--json", "status"], self.scratch)
        linux = self.linux.run("tqchanger", ["-d", "sim:" + str(directory / LIBRARY), "--json", "status"],
                               self.scratch)
        try:
            documents = [json.loads(output.stdout) for output in (windows, linux)]
            devices = [document.pop("device") for document in documents]
            ok = documents[0] == documents[1] and devices[0] == windows_name
        except (ValueError, KeyError, TypeError):
            ok = False
        self.failures.check(f"{case} status --json", ok, "windows: " + windows.command_line(),
                            "linux:   " + linux.command_line(),
                            "expected the same document, but for the device named as given",
                            f"windows: {show(windows.stdout)}", f"linux: {show(linux.stdout)}")

    def concurrent_moves(self):
        """Windows processes moving on one library at once lose none of the moves."""
        case = "concurrent moves"
        windows_dir = self.directory(self.windows.label, "concurrent")
        linux_dir = self.directory(self.linux.label, "concurrent")
        if not self.must_succeed(f"{case}: sim create", self.windows.run("tqchanger", DEVICE + CONCURRENT_LIBRARY,
                                                                          windows_dir)):
            return
        shutil.copyfile(windows_dir / LIBRARY, linux_dir / LIBRARY)
        moves = [DEVICE + ["move", source, destination] for source, destination in CONCURRENT_MOVES]
        started = [(self.windows.start("tqchanger", args, windows_dir), args) for args in moves]
        for process, args in started:
            self.must_succeed(f"{case}: {' '.join(args[2:])}", finish(process, self.windows.argv("tqchanger", args)))
        for args in moves:
            self.must_succeed(f"{case}: linux {' '.join(args[2:])}", self.linux.run("tqchanger", args, linux_dir))
        linux = self.linux.run("tqchanger", DEVICE + ["status"], linux_dir)
        windows = self.windows.run("tqchanger", DEVICE + ["status"], windows_dir)
        check_same(self.failures, f"{case}: status after {len(CONCURRENT_MOVES)} moves at once, "
                   "against the same moves one after another", linux, windows)
        check_no_stray_files(self.failures, case, windows_dir)

    def run(self):
        if not self.base_library():
            return
        self.same_on_both()
        self.other_files()
        self.help()
        self.changer_devices()
        self.iscsi_secret_file()
        self.changer_list()
        self.drive_z_path()
        self.concurrent_moves()


def tools(directory, suffix=""):
    found = {tool: Path(directory).resolve() / (tool + suffix) for tool in ("tqchanger", "tqmtx")}
    for path in found.values():
        if not path.is_file():
            raise SystemExit(f"wine_test: no {path}")
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--linux", required=True, help="directory of the Linux tqchanger and tqmtx")
    parser.add_argument("--windows", required=True, action="append", metavar="LABEL=DIR",
                        help="a Windows build: its label and the directory of its .exe files")
    options = parser.parse_args()
    builds = [entry.split("=", 1) for entry in options.windows]
    linux_tools = tools(options.linux)
    windows_tools = [(label, tools(directory, ".exe")) for label, directory in builds]

    failures = Failures()
    with tempfile.TemporaryDirectory(prefix="tq-wine-") as temporary:
        root = Path(temporary)
        wine = Wine(root)
        try:
            wine.boot()
            for label, found in windows_tools:
                print(f"wine_test: {label}: {found['tqchanger']}")
                scratch = root / label
                scratch.mkdir()
                linux = Platform("linux", linux_tools, quiet_environment(root / "home"))
                windows = Platform(label, found, wine.env, ["wine"])
                before = failures.failed
                Suite(failures, linux, windows, scratch).run()
                print(f"wine_test: {label}: {'passed' if failures.failed == before else 'FAILED'}")
        finally:
            wine.stop()
    print(f"{failures.passed} passed, {failures.failed} failed")
    return 1 if failures.failed else 0


if __name__ == "__main__":
    sys.exit(main())
