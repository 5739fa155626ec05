#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Checks the setup information file as Windows reads it, and the changers it binds.

usage: check_inf.py INF SOURCE_DIR TOOL

INF is windows/tqchgr.inf or a copy of it. SOURCE_DIR is the source tree: its
tests/ are searched for the product strings of the changers they play, and
driver/model.h gives the product prefix of the recognised model, which every
product of the family must begin with. TOOL is a
host build's tqchanger, whose simulated library is asked for its INQUIRY
identity (`info --json`).

Every such changer must bind to a line of the INF, and each of the family's
products (FAMILY_PRODUCTS) by a line of its own, which ranks before the
vendor's line, whether or not the simulated library or a test plays it; a
product string that only a test plays binds by the vendor's.
A model line of a product string that is none of the family's is refused,
naming the test it comes from where one has it.
"""
import json
import re
import subprocess
import sys
import tempfile
from pathlib import Path

from checks import run_checks

CLASS = "MediumChanger"
CLASS_GUID = "{CE5939AE-EBDE-11D0-B181-0000F8753EC4}"
SIGNATURE = "$WINDOWS NT$"
# The image is for 32-bit Windows alone, so its models are in an NTx86 section.
PLATFORM = "NTx86"
VENDOR = "VOLMARA"  # the vendor identification of every product in the tests
# The product strings the family's libraries answer INQUIRY with, each of the
# recognised model: its own name (the identification the driver compares,
# blanks after it) and the TQ 60LX, which the simulated library plays. Others
# that begin the same way (a test's "VOLMARA TQ 60ZZ") bind by the vendor's
# line, and the driver judges them by their INQUIRY.
FAMILY_PRODUCTS = ("VOLMARA TQ 60", "VOLMARA TQ 60LX")

# A SCSI changer's hardware ids: "SCSI\Changer", then its INQUIRY vendor
# identification (8 characters), product identification (16) and revision (4),
# shortened from the right one field at a time.
ID_PREFIX = "SCSI\\Changer"
VENDOR_LENGTH, PRODUCT_LENGTH, REVISION_LENGTH = 8, 16, 4
# Blanks, commas (which part ids in an INF line) and anything outside printable
# ASCII become underscores in an id.
ID_CHARACTER = r"[!-+\--~]"
MODEL_ID = re.compile(rf"{re.escape(ID_PREFIX)}{ID_CHARACTER}{{{VENDOR_LENGTH + PRODUCT_LENGTH}}}", re.ASCII)
VENDOR_ID = re.compile(rf"{re.escape(ID_PREFIX)}{ID_CHARACTER}{{{VENDOR_LENGTH}}}", re.ASCII)

DRIVER_VER = re.compile(r"(\d\d)/(\d\d)/(\d{4}),(\d+)\.(\d+)\.(\d+)\.(\d+)")
STRING_KEY = re.compile(r"%([^%]*)%")
# A string literal beginning with the vendor and a blank is a product identification.
PRODUCT_LITERAL = re.compile(rf'"({VENDOR} [^"\\]+)"')
TEST_FILES = ("*.cpp", "*.h", "*.py", "*.sh", "*.json")


def id_field(text, length):
    padded = text.ljust(length)[:length]
    return "".join(c if "!" <= c <= "~" and c != "," else "_" for c in padded)


def hardware_ids(vendor, product, revision=None):
    """The device's ids from the most specific to the least: a match on an earlier one ranks better."""
    model = ID_PREFIX + id_field(vendor, VENDOR_LENGTH) + id_field(product, PRODUCT_LENGTH)
    ids = [model, ID_PREFIX + id_field(vendor, VENDOR_LENGTH)]
    if revision is not None:
        ids.insert(0, model + id_field(revision, REVISION_LENGTH))
    return ids


class Inf:
    """The sections of an INF: each a list of (key or None, [fields]) in file order."""

    def __init__(self, path):
        self.sections = {}
        self.problems = []
        self.names = {}  # lower-case name -> name as written
        current = None
        for number, line in logical_lines(path.read_bytes().decode("ascii")):
            if line.startswith("["):
                if not line.endswith("]"):
                    self.problems.append(f"line {number}: unclosed section name {line!r}")
                    continue
                name = line[1:-1].strip()
                if name.lower() in self.sections:
                    self.problems.append(f"line {number}: section [{name}] given twice")
                current = self.sections.setdefault(name.lower(), [])
                self.names[name.lower()] = name
            elif current is None:
                self.problems.append(f"line {number}: {line!r} outside any section")
            else:
                current.append(entry(line))
        self.strings = {key.lower(): fields[0] for key, fields in self.section("Strings") if key}

    def section(self, name):
        return self.sections.get(name.lower(), [])

    def has(self, name):
        return name.lower() in self.sections

    def value(self, section, key):
        """The fields of a directive, or None; a directive given twice is a problem of its own."""
        found = [fields for k, fields in self.section(section) if k and k.lower() == key.lower()]
        return found[0] if found else None

    def expand(self, text):
        """%name% replaced from [Strings]; what it lacks (directory ids, %%) stays."""
        return STRING_KEY.sub(lambda m: self.strings.get(m.group(1).lower(), m.group(0)), text)

    def models(self):
        """(section name, key, install section, ids) of every model line for our platform."""
        lines = []
        for _, fields in self.section("Manufacturer"):
            for decoration in fields[1:]:
                name = f"{fields[0]}.{decoration}"
                for key, model in self.section(name):
                    lines.append((self.names.get(name.lower(), name), key, model[0], model[1:]))
        return lines


def logical_lines(text):
    """(first line number, text) with comments, line ends and continuations taken out."""
    pending, start = "", None
    for number, raw in enumerate(text.splitlines(), 1):
        line = strip_comment(raw).strip()
        if start is None:
            start = number
        if line.endswith("\\"):
            pending += line[:-1] + " "
            continue
        line = (pending + line).strip()
        pending = ""
        if line:
            yield start, line
        start = None


def strip_comment(line):
    quoted = False
    for at, c in enumerate(line):
        if c == '"':
            quoted = not quoted
        elif c == ";" and not quoted:
            return line[:at]
    return line


def entry(line):
    key, value = None, line
    quoted = False
    for at, c in enumerate(line):
        if c == '"':
            quoted = not quoted
        elif c == "=" and not quoted:
            key, value = line[:at].strip(), line[at + 1:]
            break
    return key, [field.strip().strip('"') for field in value.split(",")]


# Each check returns None when it holds, or what is wrong.

def check_syntax(inf, _devices):
    return "; ".join(inf.problems) if inf.problems else None


def check_version(inf, _devices):
    expected = {"Signature": SIGNATURE, "Class": CLASS, "ClassGuid": CLASS_GUID}
    wrong = []
    for key, value in expected.items():
        found = inf.value("Version", key)
        if found != [value]:
            wrong.append(f"{key} {found}, expected {value}")
    for key in ("Provider", "DriverVer", "CatalogFile"):
        if inf.value("Version", key) is None:
            wrong.append(f"no {key}")
    driver_ver = ",".join(inf.value("Version", "DriverVer") or [])
    if driver_ver and not driver_ver_fits(DRIVER_VER.fullmatch(driver_ver)):
        wrong.append(f"DriverVer {driver_ver}, not MM/DD/YYYY,W.X.Y.Z")
    catalog = inf.value("Version", "CatalogFile")
    if catalog and not re.fullmatch(r"[\w.-]+\.cat", catalog[0]):
        wrong.append(f"CatalogFile {catalog[0]!r}, not a .cat file beside the INF")
    return "; ".join(wrong) if wrong else None


def driver_ver_fits(match):
    """A month, a day, and four numbers of 16 bits each."""
    if not match:
        return False
    month, day, _, *version = (int(n) for n in match.groups())
    return 1 <= month <= 12 and 1 <= day <= 31 and all(n <= 0xFFFF for n in version)


def check_duplicate_directives(inf, _devices):
    """A directive given twice in a section leaves one of them unread."""
    # Model lines repeat their key by design.
    skipped = {"strings"} | {section.lower() for section, _, _, _ in inf.models()}
    wrong = []
    for name, entries in inf.sections.items():
        if name in skipped:
            continue
        keys = [key.lower() for key, _ in entries if key and key.lower() not in ("copyfiles", "addservice")]
        wrong += [f"[{inf.names[name]}] {key}" for key in sorted(set(keys)) if keys.count(key) > 1]
    return f"given twice: {', '.join(wrong)}" if wrong else None


def check_strings(inf, _devices):
    wrong = set()
    for name, entries in inf.sections.items():
        if name == "strings":
            continue
        for key, fields in entries:
            for text in [key or ""] + fields:
                wrong |= {m for m in STRING_KEY.findall(text)
                          if m and not m.isdigit() and m.lower() not in inf.strings}
    return f"not in [Strings]: {', '.join(sorted(wrong))}" if wrong else None


def check_models(inf, _devices):
    """A models section for 32-bit Windows, whose install sections, services and files are all there."""
    if not inf.section("Manufacturer"):
        return "no [Manufacturer] entry"
    wrong = []
    for _, fields in inf.section("Manufacturer"):
        if PLATFORM.lower() not in [d.lower() for d in fields[1:]]:
            wrong.append(f"{fields[0]} has no {PLATFORM} models section")
        for decoration in fields[1:]:
            if not inf.has(f"{fields[0]}.{decoration}"):
                wrong.append(f"no section [{fields[0]}.{decoration}]")
    models = inf.models()
    if not models:
        wrong.append("no model lines")
    for install in sorted({install for _, _, install, _ in models}):
        wrong += install_problems(inf, install)
    return "; ".join(wrong) if wrong else None


def install_problems(inf, install):
    if not inf.has(install):
        return [f"no install section [{install}]"]
    wrong = []
    disks = {key for key, _ in inf.section("SourceDisksNames")}
    sources = {key.lower(): fields[0] for key, fields in inf.section("SourceDisksFiles") if key}
    copies = inf.value(install, "CopyFiles")
    if copies is None:
        wrong.append(f"no CopyFiles in [{install}]")
    for copy in copies or []:
        if not inf.has(copy):
            wrong.append(f"no file list [{copy}]")
        for _, (file, *_) in inf.section(copy):
            if file.lower() not in sources:
                wrong.append(f"{file} not in [SourceDisksFiles]")
            elif sources[file.lower()] not in disks:
                wrong.append(f"{file} on disk {sources[file.lower()]}, not in [SourceDisksNames]")
    services = f"{install}.Services"
    added = inf.value(services, "AddService")
    if added is None or len(added) < 3:
        return wrong + [f"no AddService in [{services}]"]
    service, flags, section = added[:3]
    if not int(flags, 0) & 0x2:
        wrong.append(f"service {service} is not the function driver (flags {flags})")
    for key, value in (("ServiceType", "1"), ("ServiceBinary", None), ("StartType", None), ("ErrorControl", None)):
        found = inf.value(section, key)
        if found is None or (value is not None and found != [value]):
            wrong.append(f"[{section}] {key} {found}")
    return wrong


def check_ids_well_formed(inf, _devices):
    wrong = [f'[{section}] "{hardware_id}"' for section, _, _, ids in inf.models() for hardware_id in ids
             if not (MODEL_ID.fullmatch(hardware_id) or VENDOR_ID.fullmatch(hardware_id))]
    if wrong:
        return (f"not {ID_PREFIX} with {VENDOR_LENGTH} vendor and {PRODUCT_LENGTH} product characters "
                f"or the vendor alone: {', '.join(wrong)}")
    return None


def check_changers_bind(inf, devices):
    """Each changer binds; each of the family's products by its own id, ranked before the vendor's."""
    listed = {hardware_id.lower(): inf.expand(key) for _, key, _, ids in inf.models() for hardware_id in ids}
    wrong = []
    for device in devices:
        ids = hardware_ids(device.vendor, device.product, device.revision)
        matched = next((hardware_id for hardware_id in ids if hardware_id.lower() in listed), None)
        if matched is None:
            wrong.append(f"{device}: none of {', '.join(ids)} is in the INF")
        elif device.product_of_family and not MODEL_ID.match(matched):
            wrong.append(f"{device}, a product of the family, binds only by the vendor's {matched}")
        else:
            print(f"      {device}: {matched} ({listed[matched.lower()]})")
    return "; ".join(wrong) if wrong else None


def check_models_are_products(inf, devices):
    """Every model line names a product of the family: none that only a test plays, none made up."""
    family = {hardware_ids(VENDOR, product)[0].lower() for product in FAMILY_PRODUCTS}
    played = {hardware_ids(device.vendor, device.product)[0].lower(): device for device in devices}
    wrong = []
    for section, _, _, ids in inf.models():
        for hardware_id in ids:
            if not MODEL_ID.fullmatch(hardware_id) or hardware_id.lower() in family:
                continue
            device = played.get(hardware_id.lower())
            where = f"found only in {device.origin}" if device else "found nowhere"
            wrong.append(f"[{section}] {hardware_id} is no product of the family ({where})")
    return "; ".join(wrong) if wrong else None


CHECKS = [check_syntax, check_version, check_duplicate_directives, check_strings, check_models,
          check_ids_well_formed, check_changers_bind, check_models_are_products]


class Device:
    def __init__(self, vendor, product, revision, origin):
        self.vendor, self.product, self.revision, self.origin = vendor, product, revision, origin
        self.product_of_family = vendor.rstrip() == VENDOR and product.rstrip() in FAMILY_PRODUCTS

    def __str__(self):
        return f'"{self.vendor}" "{self.product}" ({self.origin})'


def check_family_recognised(source):
    """Each product of the family is one the driver recognises, by the prefix it compares."""
    found = re.search(r'#define MODEL_IDENTIFICATION "([^"]+)"', (source / "driver" / "model.h").read_text())
    if not found:
        sys.exit("check_inf.py: no MODEL_IDENTIFICATION in driver/model.h")
    strangers = [product for product in FAMILY_PRODUCTS if not product.startswith(found.group(1))]
    if strangers:
        sys.exit(f"check_inf.py: {', '.join(strangers)} of FAMILY_PRODUCTS do not begin \"{found.group(1)}\", "
                 "which the driver recognises")


def simulated_library(tool):
    with tempfile.TemporaryDirectory() as scratch:
        library = f"sim:{scratch}/library.json"
        subprocess.run([tool, "--device", library, "sim", "create"], check=True, capture_output=True)
        info = json.loads(subprocess.run([tool, "--device", library, "info", "--json"], check=True,
                                         capture_output=True, text=True).stdout)
    return Device(info["vendor"], info["product"], info["revision"], "the simulated library")


def family_products():
    """The family's products, each of which binds by a line of its own."""
    return [Device(VENDOR, product, None, "the family's products") for product in FAMILY_PRODUCTS]


def test_products(source):
    """Every product string in the tests, once, with the first file that has it."""
    found = {}
    for pattern in TEST_FILES:
        for path in sorted((source / "tests").rglob(pattern)):
            for product in PRODUCT_LITERAL.findall(path.read_text(errors="replace")):
                found.setdefault(product.rstrip(), path.relative_to(source))
    return [Device(VENDOR, product, None, str(path)) for product, path in sorted(found.items())]


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    inf_path, source, tool = Path(sys.argv[1]), Path(sys.argv[2]), sys.argv[3]
    check_family_recognised(source)
    devices = family_products() + [simulated_library(tool)] + test_products(source)
    return run_checks(CHECKS, [(None, (Inf(inf_path), devices))])


if __name__ == "__main__":
    sys.exit(main())
