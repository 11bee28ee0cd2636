#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Every tool the documents' recipes call is there for the reader.

    check_recipe_tools.py <repository root> [<document>...]

Without documents it checks README.md and every docs/*.md. A recipe is a
fenced code block without a language (or sh, bash, console) that is not
marked for another check (marked_blocks.py): if some of its lines start
with the prompt "$ ", those lines are its commands (the rest is what they
print); otherwise it is a recipe when its first command is a known tool or
one of the tree's commands (scripts/...), and each of its lines is a command
(a figure drawn with box lines is none). A command continues over lines that
end with a backslash; `|`, `&&`, `||`, `;` and `$(` start another.

Each command's tool (past `VAR=value` and `sudo`) must be a shell builtin or
come with every Debian system (BASE), be a path (scripts/sign, a file of the
tree or of the system), or come from the Debian package TOOLS names for it,
and that package must be one that scripts/install-deps installs or one the
reader is told of before the recipe: named in the document's text before it
(outside code blocks), or installed by an `apt-get install` (or `apt
install`) earlier in the recipe. A tool TOOLS does not know fails the
check: say there which package gives it.
Exit status 0 when every recipe holds, 1 otherwise.
"""

import os
import re
import sys

from documents import repository_documents, verdict  # beside this file
from marked_blocks import MarkError, marked_blocks  # beside this file

# Builtins and what every Debian system has (essential or required packages).
BASE = {
    "cd", "export", "set", "source", ".", "echo", "printf", "test", "[", "true", "false", "exit", "for", "do",
    "done", "if", "then", "fi", "while", "read", "sh", "bash", "env", "cat", "cp", "mv", "rm", "ln", "ls",
    "mkdir", "chmod", "touch", "truncate", "dd", "head", "tail", "sort", "cut", "tr", "wc", "sha256sum", "cmp",
    "diff", "grep", "sed", "find", "xargs", "tar", "gzip", "mount", "umount", "lsblk", "apt", "apt-get",
    "dpkg", "dpkg-deb", "sudo",
}
# The Debian package of each other tool a recipe calls.
TOOLS = {
    "cmake": "cmake", "ctest": "cmake", "cpack": "cmake", "ninja": "ninja-build", "clang": "clang",
    "clang++": "clang", "clang-format": "clang-format", "lld-link": "lld", "llvm-objdump": "llvm",
    "llvm-readobj": "llvm", "llvm-dwarfdump": "llvm", "python3": "python3", "git": "git", "gdb": "gdb",
    "qemu-system-x86_64": "qemu-system-x86", "swtpm": "swtpm", "bochs": "bochs", "openssl": "openssl",
    "sbsign": "sbsigntool", "sbverify": "sbsigntool", "sbattach": "sbsigntool", "parted": "parted",
    "mkfs.vfat": "dosfstools", "mcopy": "mtools", "mdir": "mtools", "cert-to-efi-sig-list": "efitools",
    "sign-efi-sig-list": "efitools", "efi-updatevar": "efitools", "uuidgen": "uuid-runtime",
    "efibootmgr": "efibootmgr", "mokutil": "mokutil", "flake8": "flake8", "shellcheck": "shellcheck",
}
_FENCE = re.compile(r"^\s*(```|~~~)\s*(\S*)")
_RECIPE_LANGUAGES = ("", "sh", "bash", "console", "shell")


def install_deps_packages(root):
    """The packages of scripts/install-deps' list."""
    with open(os.path.join(root, "scripts", "install-deps"), encoding="utf-8") as script:
        text = script.read()
    listing = re.search(r"^packages=\(\n(.*?)^\)", text, re.S | re.M).group(1)
    return {word for line in listing.splitlines() for word in line.split("#")[0].split()}


def blocks(document):
    """(first line number, lines, the document's text before the block) of
    each unmarked fenced block in a recipe language."""
    covered = set()
    for block in marked_blocks(document):
        covered.update(range(block.line_number - 1, block.line_number + len(block.lines) + 1))
    with open(document, encoding="utf-8") as text:
        lines = text.read().splitlines()
    found, inside, language, start, body, prose = [], False, "", 0, [], []
    for number, line in enumerate(lines, start=1):
        fence = _FENCE.match(line)
        if fence:
            if not inside:
                inside, language, start, body = True, fence.group(2), number, []
            else:
                inside = False
                if language in _RECIPE_LANGUAGES and start not in covered:
                    found.append((start + 1, body, " ".join(prose)))
            continue
        if inside:
            body.append(line)
        else:
            prose.append(line)
    return found


def commands(body):
    """(offset in the block, command) of a block's recipe lines, as written."""
    prompted = any(line.strip().startswith("$ ") for line in body)
    found, pending, start = [], "", 0
    for offset, line in enumerate(body):
        stripped = line.strip()
        if not pending:
            if prompted and not stripped.startswith("$ "):
                continue
            start = offset
        if stripped.startswith("$ ") and not pending:
            stripped = stripped[2:]
        if stripped.endswith("\\"):
            pending += stripped[:-1] + " "
            continue
        command = (pending + stripped).strip()
        pending = ""
        if command and not command.startswith("#"):
            found.append((start, command.split(" #")[0]))
    return found, prompted


def tools(command):
    """The tools a command calls, in order: the first word of each part."""
    called = []
    command = re.sub(r"\$\(\([^)]*\)\)", "0", command)  # arithmetic, $((62 * 1024)), calls nothing
    for part in re.split(r"\|\||&&|\||;|\$\(|`", command):
        words = part.replace("(", " ").replace(")", " ").split()
        while words and (re.match(r"^[A-Za-z_][A-Za-z0-9_]*=", words[0]) or words[0] == "sudo"):
            words = words[1:]
        if words:
            called.append(words[0].strip("\"'"))
    return called


def installed_by(command):
    """The packages an apt-get install or apt install command installs."""
    words = command.split()
    while words and words[0] == "sudo":
        words = words[1:]
    if words[:2] in (["apt-get", "install"], ["apt", "install"]):
        return {word for word in words[2:] if not word.startswith("-")}
    return set()


def starts_a_recipe(tool):
    """Whether a block's first word is a command: a known tool or one of the
    tree's commands (a listing of folders starts with one, "Kit/")."""
    return tool in BASE or tool in TOOLS or tool.startswith("scripts/") and not tool.endswith("/")


def check_document(document, root, provided):
    problems = []
    for first_line, body, prose in blocks(document):
        found, prompted = commands(body)
        if any(re.match(r"\s*[│├└→]", line) for line in body):
            continue  # a figure drawn with lines, even one that starts with a command
        called = [tool for _, command in found for tool in tools(command)]
        if not called or not prompted and not starts_a_recipe(called[0]):
            continue  # output, a listing or a file, not a recipe
        told = set(re.findall(r"[a-z0-9][a-z0-9.+-]+", prose))
        for offset, command in found:
            where = f"{os.path.relpath(document, root)}:{first_line + offset}"
            for tool in tools(command):
                if tool in BASE or "/" in tool or tool.startswith(("<", "$")):
                    continue
                package = TOOLS.get(tool)
                if package is None:
                    problems.append(f"{where}: which Debian package gives `{tool}`? "
                                    "(name it in TOOLS of Tests/Docs/check_recipe_tools.py)")
                elif package not in provided and package not in told:
                    problems.append(f"{where}: `{tool}` comes from the Debian package {package}, which "
                                    "scripts/install-deps does not install and the text before the recipe "
                                    "does not name")
            told |= installed_by(command)
    return problems


def main(argv):
    if len(argv) < 2:
        print("usage: check_recipe_tools.py <repository root> [<document>...]", file=sys.stderr)
        return 2
    root = argv[1]
    documents = argv[2:] or repository_documents(root)
    provided = install_deps_packages(root)
    problems = []
    for document in documents:
        try:
            problems += check_document(document, root, provided)
        except MarkError as error:
            problems.append(str(error))
    return verdict(problems, f"every tool the recipes of {len(documents)} documents call is installed or named")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
