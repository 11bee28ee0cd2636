"""The section table and the DOS stub of a PE image, read with the standard library only."""

import struct


def pe_offset(data):
    """The file offset of the PE signature, checked."""
    if data[:2] != b"MZ":
        raise ValueError("no MZ header")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("no PE signature")
    return pe


def dos_stub(data):
    """(file offset, size) of the DOS stub: the bytes between the 64-byte MZ header and the PE signature."""
    pe = pe_offset(data)
    return 0x40, max(pe - 0x40, 0)


def sections(data):
    """{name: (file offset, size in the file)} of each section of a PE image."""
    pe = pe_offset(data)
    count = struct.unpack_from("<H", data, pe + 6)[0]
    optional_size = struct.unpack_from("<H", data, pe + 20)[0]
    table = pe + 24 + optional_size
    result = {}
    for index in range(count):
        entry = table + 40 * index
        name = data[entry:entry + 8].rstrip(b"\0").decode("ascii")
        raw_size, raw_offset = struct.unpack_from("<II", data, entry + 16)
        result[name] = (raw_offset, raw_size)
    return result
