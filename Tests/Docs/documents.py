# SPDX-License-Identifier: BSD-2-Clause-Patent
"""What the documents' checks share: which documents they read, and their verdict.

Given no list of documents, a check reads README.md and every Markdown file of
docs/ at run time, so a new document is checked at once. A check prints each
problem it found and exits 1, or prints what held and exits 0.
"""

import os


def repository_documents(root, leave_out=()):
    """README.md and every Markdown file of docs/ but LEAVE_OUT, in a stable order."""
    docs = os.path.join(root, "docs")
    names = sorted(name for name in os.listdir(docs) if name.endswith(".md") and name not in leave_out) \
        if os.path.isdir(docs) else []
    return [os.path.join(root, "README.md")] + [os.path.join(docs, name) for name in names]


def verdict(problems, held):
    """Prints the problems and returns 1, or prints HELD and returns 0 when there are none."""
    for problem in problems:
        print(problem)
    if problems:
        return 1
    print(held)
    return 0
