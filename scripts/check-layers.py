#!/usr/bin/env python3
"""Fails when a source file includes a header of a folder that its layer may
not use. The rules are the README's layer table: each row names source
prefixes (the longest one that matches a file decides) and the include
prefixes those files may use, optionally followed by "not" and prefixes
that stay out of reach. "any" allows everything. An include without a
folder (a generated form header, a file next to the includer) is always
allowed.

--self-test plants a wrong include in a small tree of its own and checks
that it is caught."""
import pathlib
import re
import subprocess
import sys
import tempfile

HEADER = re.compile(r"^\|\s*folder\s*\|\s*may include", re.I)
TICKED = re.compile(r"`([^`]+)`")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def read_rules(readme):
    rules = {}
    lines = readme.read_text(encoding="utf-8").split("\n")
    start = next((i for i, line in enumerate(lines) if HEADER.match(line)), None)
    if start is None:
        sys.exit(f"{readme}: no layer table (a row '| folder | may include |')")
    for line in lines[start + 2:]:
        if not line.startswith("|"):
            break
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if len(cells) < 2:
            continue
        allowed_text, _, denied_text = cells[1].partition(" not ")
        rule = ("any" if allowed_text.strip() == "any" else TICKED.findall(allowed_text),
                TICKED.findall(denied_text))
        for source in TICKED.findall(cells[0]):
            rules[source] = rule
    return rules


def rule_for(path, rules):
    matches = [prefix for prefix in rules if path.startswith(prefix)]
    return rules[max(matches, key=len)] if matches else None


def offences(root, files, rules):
    found = []
    for name in files:
        rule = rule_for(name, rules)
        if rule is None:
            continue
        allowed, denied = rule
        text = (root / name).read_text(encoding="utf-8", errors="replace")
        for include in INCLUDE.findall(text):
            if "/" not in include:
                continue
            if any(include.startswith(prefix) for prefix in denied) or (
                    allowed != "any" and not any(include.startswith(p) for p in allowed)):
                found.append(f'{name}: includes "{include}", which its layer may not use')
    return found


def source_files(root):
    listed = subprocess.run(
        ["git", "ls-files", "-co", "--exclude-standard", "--", "*.cpp", "*.h", "*.c"],
        cwd=root, check=True, capture_output=True, text=True).stdout.split()
    return [name for name in listed if not name.startswith("build/")]


def self_test():
    table = ("| folder | may include |\n|---|---|\n"
             "| `core/` | `core/` |\n"
             "| `app/` | `core/` `app/` not `app/top/` |\n"
             "| `app/top/` | `core/` `app/` |\n"
             "| `tests/` | any |\n")
    planted = {
        "core/Good.h": '#include "core/Other.h"\n#include "ui_Form.h"\n',
        "core/Wrong.cpp": '#include "core/Good.h"\n#include "app/Up.h"\n',
        "app/Low.cpp": '#include "app/top/Top.h"\n',
        "app/top/Top.cpp": '#include "app/Low.h"\n',
        "tests/AnyTest.cpp": '#include "app/top/Top.h"\n',
    }
    with tempfile.TemporaryDirectory() as folder:
        root = pathlib.Path(folder)
        (root / "README.md").write_text(table, encoding="utf-8")
        for name, text in planted.items():
            (root / name).parent.mkdir(parents=True, exist_ok=True)
            (root / name).write_text(text, encoding="utf-8")
        found = offences(root, sorted(planted), read_rules(root / "README.md"))
    expected = ['core/Wrong.cpp: includes "app/Up.h", which its layer may not use',
                'app/Low.cpp: includes "app/top/Top.h", which its layer may not use']
    if sorted(found) != sorted(expected):
        sys.exit("the layer check's self-test failed:\n" + "\n".join(found))


def main():
    if sys.argv[1:] == ["--self-test"]:
        self_test()
        return
    root = pathlib.Path(__file__).resolve().parent.parent
    found = offences(root, source_files(root), read_rules(root / "README.md"))
    if found:
        print("\n".join(found), file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
