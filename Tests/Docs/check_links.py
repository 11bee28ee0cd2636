#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Every link between the documents leads somewhere.

    check_links.py <repository root> [<document>...]

Without documents it checks README.md and every docs/*.md. A link
`[text](target)` outside code blocks and code spans whose target is not a URL
must name a file or folder of the repository (relative to the document), and
its `#anchor`, if any, a heading of that document (or of this one, for a bare
`#anchor`), written as the heading's anchor the way GitHub makes it: lower
case, punctuation dropped, spaces as hyphens, "-1", "-2", ... after a repeated
heading.
Exit status 0 when every link holds, 1 otherwise.
"""

import os
import re
import sys

from documents import repository_documents, verdict  # beside this file

_LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")
_HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")
_FENCE = re.compile(r"^\s*(```|~~~)")
_CODE_SPAN = re.compile(r"`[^`]*`")


def prose_lines(path):
    """(line number, text) of the document's lines outside fenced code blocks."""
    with open(path, encoding="utf-8") as document:
        lines = document.read().splitlines()
    inside = False
    for number, line in enumerate(lines, start=1):
        if _FENCE.match(line):
            inside = not inside
            continue
        if not inside:
            yield number, line


def anchor_of(heading):
    """GitHub's anchor for a heading's text."""
    text = heading.lower().replace("`", "")
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path):
    """Every heading anchor of a Markdown document."""
    found, seen = set(), {}
    for _, line in prose_lines(path):
        heading = _HEADING.match(line)
        if heading:
            anchor = anchor_of(heading.group(2))
            count = seen.get(anchor, 0)
            seen[anchor] = count + 1
            found.add(anchor if count == 0 else f"{anchor}-{count}")
    return found


def check_document(root, document):
    problems = []
    for number, line in prose_lines(document):
        for target in _LINK.findall(_CODE_SPAN.sub("", line)):
            if re.match(r"^[a-z][a-z0-9+.-]*:", target):
                continue  # a URL
            path, _, anchor = target.partition("#")
            linked = os.path.normpath(os.path.join(os.path.dirname(document), path)) if path else document
            where = f"{document}:{number}: link to {target}"
            if not os.path.exists(linked):
                problems.append(f"{where}: no such file or folder")
            elif not os.path.realpath(linked).startswith(os.path.realpath(root) + os.sep):
                problems.append(f"{where}: leads out of the repository")
            elif anchor and (not linked.endswith(".md") or anchor not in anchors(linked)):
                problems.append(f"{where}: {os.path.relpath(linked, root)} has no heading #{anchor}")
    return problems


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    root = argv[1]
    documents = argv[2:] or repository_documents(root)
    problems = []
    for document in documents:
        problems += check_document(root, document)
    return verdict(problems, f"every link of {len(documents)} documents leads to its file and heading")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
