"""The optional header of a PE32+ image, read with the standard library only:
the debug helper reads the Subsystem field, the gdb commands the ImageBase."""

import struct


def optional_header_field(path, offset, layout):
    """The field at offset in the PE32+ optional header of the image at path,
    unpacked with the struct layout; ValueError if it is no PE32+ image."""
    with open(path, "rb") as image:
        head = image.read(4096)
    if len(head) < 0x40 or head[:2] != b"MZ":
        raise ValueError(f"{path}: not a PE image (no MZ header)")
    (pe_offset,) = struct.unpack_from("<I", head, 0x3C)
    optional = pe_offset + 4 + 20
    if len(head) < optional + offset + struct.calcsize(layout) or head[pe_offset:pe_offset + 4] != b"PE\0\0":
        raise ValueError(f"{path}: not a PE image (no PE signature)")
    (magic,) = struct.unpack_from("<H", head, optional)
    if magic != 0x20B:
        raise ValueError(f"{path}: not a PE32+ image (optional header magic {magic:#x})")
    (value,) = struct.unpack_from(layout, head, optional + offset)
    return value
