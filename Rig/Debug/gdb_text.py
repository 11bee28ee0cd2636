# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Paths in gdb commands, whatever characters they hold (a checkout's path may
have spaces).

gdb reads the arguments of a command in one of two ways. Commands that take
several words (add-symbol-file, set substitute-path, and efi-add-image through
gdb.string_to_argv) split them like a shell: a path goes in double quotes, with
backslash and double quote escaped. Commands that take one file name (source,
and settings of a file name such as efi-console-log) use the rest of the line
as it is: quotes there would be part of the name. Either way a command ends at
the end of its line, so a path with a line break cannot be written at all.
"""


def _one_line(path):
    if "\n" in path or "\r" in path:
        raise ValueError(f"a path with a line break cannot go into a gdb command: {path!r}")
    return path


def quoted(path):
    """path as one word of a command that splits its arguments."""
    escaped = _one_line(path).replace("\\", "\\\\").replace('"', '\\"')
    return f'"{escaped}"'


def literal(path):
    """path as the file name of a command that takes the rest of its line."""
    if path != path.strip():
        raise ValueError(f"gdb drops the spaces at the ends of a file name: {path!r}")
    return _one_line(path)
