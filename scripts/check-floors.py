#!/usr/bin/env python3
"""Fails on an include that runs up or sideways between the floors of floors.txt.

A file of a floor folder may include its own folder's headers and those of folders on lower
floors; it may not include a folder above it, another folder of its own floor, or anything
outside the floors (tests/, tools/). Qt belongs to the window and what stands above it.
Usage: scripts/check-floors.py [TOP]   (TOP: the top of the tree, the script's parent by default)
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def read_floors(top):
    lines = [l.strip() for l in (top / "floors.txt").read_text().splitlines()]
    lines = [l for l in lines if l and not l.startswith("#")]
    return {folder: floor for floor, line in enumerate(lines) for folder in line.split()}


def violations(top, floors):
    window = floors["window"]
    for folder, floor in floors.items():
        for path in sorted((top / folder).rglob("*")):
            if path.suffix not in (".h", ".cpp"):
                continue
            for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                kind, name = match.groups()
                where = f"{path.relative_to(top)}:{number}: "
                if kind == "<":
                    if floor < window and re.match(r"Q[A-Za-z]*(/|$)", name):
                        yield where + f"<{name}>: Qt below window/"
                    continue
                target = name.split("/")[0] if "/" in name else folder
                if target == folder:
                    continue
                if target not in floors:
                    yield where + f'"{name}": {target}/ is not a floor'
                elif floors[target] >= floor:
                    way = "sideways" if floors[target] == floor else "up"
                    yield where + f'"{name}" runs {way} from {folder}/ to {target}/'


def main():
    top = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent)
    found = list(violations(top.resolve(), read_floors(top.resolve())))
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} include(s) against the order of floors.txt", file=sys.stderr)
        return 1
    print("Every include runs down the floors of floors.txt")
    return 0


if __name__ == "__main__":
    sys.exit(main())
