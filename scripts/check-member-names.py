#!/usr/bin/env python3
"""Fails when a data member of one of the program's classes (not a struct)
that is not public lacks the trailing underscore of the project's member
style. Looks at the headers of the product and tool folders; test fixtures
keep gtest's plain protected names."""
import pathlib
import re
import subprocess
import sys

FOLDERS = ("channel/", "core/", "net/", "sync/", "app/", "ui/", "shellext/", "tools/")
MEMBER = re.compile(r"^(?:(?:mutable|const|static|inline)\s+)*"
                    r"[\w:<>,\s*&]+?[\s*&>]+(\w+)\s*(?:\[[^\]]*\])?\s*(?:=[^;]*|\{[^;]*\})?;$")
SKIP = ("using ", "typedef ", "friend ", "static constexpr", "enum ", "template", "return ",
        "Q_", "#")


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def offenders(path):
    lines = strip_comments(path.read_text(encoding="utf-8", errors="replace")).split("\n")
    scopes = []  # [kind, access, depth]
    depth = 0
    parens = 0  # open parentheses of a declaration over several lines
    pending = None
    for number, raw in enumerate(lines, 1):
        line = raw.strip()
        continued = parens > 0
        parens = max(0, parens + line.count("(") - line.count(")"))
        if continued:
            continue
        opened = re.match(r"(?:template\s*<[^>]*>\s*)?(class|struct)\s+\w+[^;]*$", line)
        if opened:
            pending = opened.group(1)
        if "{" in line or "}" in line:
            for ch in line:
                if ch == "{":
                    depth += 1
                    if pending:
                        scopes.append([pending, "private" if pending == "class" else "public", depth])
                        pending = None
                elif ch == "}":
                    if scopes and scopes[-1][2] == depth:
                        scopes.pop()
                    depth -= 1
            continue
        if not scopes or scopes[-1][2] != depth:
            continue
        access = re.match(r"(public|private|protected)\s*:", line)
        if access:
            scopes[-1][1] = access.group(1)
            continue
        if scopes[-1][0] != "class" or scopes[-1][1] == "public" or line.startswith(SKIP):
            continue
        if "(" in line.split("=")[0].split("{")[0]:
            continue  # a function
        member = MEMBER.match(line)
        if member and not member.group(1).endswith("_"):
            yield number, member.group(1)


def main():
    root = pathlib.Path(__file__).resolve().parent.parent
    files = subprocess.check_output(["git", "ls-files", "-co", "--exclude-standard", "--", "*.h"],
                                    cwd=root, text=True).split()
    failed = False
    for name in files:
        if not name.startswith(FOLDERS):
            continue
        for number, member in offenders(root / name):
            print(f"{name}:{number}: member '{member}' lacks the trailing underscore")
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
