# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The marked code blocks of a Markdown document.

A mark is an HTML comment on a line of its own, which a reader of the rendered
document does not see, right before a fenced code block:

    <!-- output: scripts/lib/TypicalUse.expected -->
    ```
    FS0:\\> load Quellan.efi
    ...
    ```

The block may be indented (inside a list item); its lines lose the fence's
indentation. Each mark gives a kind and an argument; what the kinds mean is up
to the checks that read them.
"""

import re

_MARK = re.compile(r"^\s*<!--\s*([a-z-]+):\s*(.*?)\s*-->\s*$")
_FENCE = re.compile(r"^(\s*)(```+)")


class MarkError(Exception):
    """A mark that is not followed by a well-formed fenced block."""


class Block:
    def __init__(self, kind, argument, lines, line_number):
        self.kind = kind
        self.argument = argument
        self.lines = lines
        self.line_number = line_number

    def text(self):
        return "".join(line + "\n" for line in self.lines)


def marked_blocks(path):
    """Every marked block of the document, in document order."""
    with open(path, encoding="utf-8") as document:
        lines = document.read().splitlines()
    blocks = []
    index = 0
    while index < len(lines):
        mark = _MARK.match(lines[index])
        if not mark:
            index += 1
            continue
        where = f"{path}:{index + 1}"
        index += 1
        if index >= len(lines):
            raise MarkError(f"{where}: mark '{mark.group(1)}' at the end of the document")
        fence = _FENCE.match(lines[index])
        if not fence:
            raise MarkError(f"{where}: mark '{mark.group(1)}' is not followed by a fenced code block")
        indent, ticks = fence.group(1), fence.group(2)
        first = index + 1
        index = first
        content = []
        while index < len(lines) and lines[index].strip() != ticks:
            line = lines[index]
            if line.strip() and not line.startswith(indent):
                raise MarkError(f"{path}:{index + 1}: line is less indented than its block's fence")
            content.append(line[len(indent):] if line.strip() else "")
            index += 1
        if index >= len(lines):
            raise MarkError(f"{where}: the block after mark '{mark.group(1)}' is never closed")
        blocks.append(Block(mark.group(1), mark.group(2), content, first + 1))
        index += 1
    return blocks
