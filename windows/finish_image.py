#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Finishes the linked kernel image in place.

The linker gives every code section the same characteristics, and the object
format has no way to ask for a discardable one, so the load-time section is
marked here; the image checksum is recomputed afterwards, since the kernel
checks it when it loads a driver.
"""
import struct
import sys

DISCARDABLE = 0x02000000
DISCARDED_SECTIONS = (b"INIT",)

PE_OFFSET_FIELD = 0x3C
FILE_HEADER_SIZE = 20
SECTION_HEADER_SIZE = 40
CHECKSUM_OFFSET_IN_OPTIONAL_HEADER = 64
CHARACTERISTICS_OFFSET_IN_SECTION = 36


def checksum(image):
    """The PE image checksum of an image whose checksum field holds zero."""
    total = 0
    padded = image + b"\0" * (len(image) % 2)
    for (word,) in struct.iter_unpack("<H", padded):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    return (total + len(image)) & 0xFFFFFFFF


def finish(path):
    image = bytearray(open(path, "rb").read())
    (pe,) = struct.unpack_from("<I", image, PE_OFFSET_FIELD)
    if image[pe:pe + 4] != b"PE\0\0":
        sys.exit(f"{path}: not a PE image")
    file_header = pe + 4
    (section_count,) = struct.unpack_from("<H", image, file_header + 2)
    (optional_size,) = struct.unpack_from("<H", image, file_header + 16)
    optional_header = file_header + FILE_HEADER_SIZE
    sections = optional_header + optional_size

    marked = set()
    for index in range(section_count):
        header = sections + index * SECTION_HEADER_SIZE
        name = bytes(image[header:header + 8]).rstrip(b"\0")
        if name in DISCARDED_SECTIONS:
            field = header + CHARACTERISTICS_OFFSET_IN_SECTION
            (flags,) = struct.unpack_from("<I", image, field)
            struct.pack_into("<I", image, field, flags | DISCARDABLE)
            marked.add(name)
    missing = set(DISCARDED_SECTIONS) - marked
    if missing:
        sys.exit(f"{path}: no section {b', '.join(missing).decode()}")

    checksum_field = optional_header + CHECKSUM_OFFSET_IN_OPTIONAL_HEADER
    struct.pack_into("<I", image, checksum_field, 0)
    struct.pack_into("<I", image, checksum_field, checksum(bytes(image)))
    open(path, "wb").write(image)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: finish_image.py IMAGE")
    finish(sys.argv[1])
