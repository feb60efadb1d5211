#!/usr/bin/env python3
"""Fails when a source area includes a header of an area its CMake library does not link.

The build writes one line per area library into a links file (see zavrin_write_area_links):
"<folder under src> <target> <area libraries it links directly>". An include of another area's
header is allowed only when that area's library is among the links, directly or through the
libraries linked in turn. A library that reaches itself through its links is reported too, since
areas must stand on each other one way only.

    check_area_includes.py --links build/area_links.txt --src src [--apps build/app_links.txt]
                           [--not-linked LIB:AREA,AREA ...]

--apps names the file of application libraries (see zavrin_write_app_links), one line each:
"<folder under the source root> <target> <area libraries it links directly>". Every C++ file
under such a folder, subfolders included, may include area headers only of the areas its library
reaches, and no include may name a folder that is both an area and a folder of the application,
since then the include path alone decides which of the two is read.
--not-linked names libraries that must stay clear of the listed ones altogether.
"""

import argparse
import re
import sys
from pathlib import Path

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCE_SUFFIXES = {".hpp", ".h", ".cpp"}


def read_links(path):
    """{target: (folder, [linked targets])} from the links file."""
    areas = {}
    for line in Path(path).read_text().splitlines():
        words = line.split()
        if len(words) >= 2:
            areas[words[1]] = (words[0], words[2:])
    return areas


def reachable(areas, target):
    """Every area library the target links, directly or transitively."""
    return reachable_from(areas, areas[target][1])


def reachable_from(areas, direct):
    """Every area library among the direct links and those they link in turn."""
    seen, pending = set(), list(direct)
    while pending:
        linked = pending.pop()
        if linked not in seen and linked in areas:
            seen.add(linked)
            pending.extend(areas[linked][1])
    return seen


def area_of(header, target_by_folder):
    """The target whose folder holds the header ("import/ros2_bag/x.hpp" belongs to that folder)."""
    folder = str(Path(header).parent)
    return target_by_folder.get(folder)


def check(areas, src):
    problems = []
    target_by_folder = {folder: target for target, (folder, _) in areas.items()}
    for target, (folder, _) in sorted(areas.items()):
        links = reachable(areas, target)
        if target in links:
            problems.append(f"{target} links itself through its dependencies")
        for file in sorted((src / folder).iterdir()):
            if file.suffix not in SOURCE_SUFFIXES:
                continue
            for number, line in enumerate(file.read_text().splitlines(), start=1):
                match = INCLUDE.match(line)
                if not match or not (src / match.group(1)).is_file():
                    continue
                owner = area_of(match.group(1), target_by_folder)
                if owner and owner != target and owner not in links:
                    problems.append(f"src/{folder}/{file.name}:{number}: includes {match.group(1)}, "
                                    f"but {target} does not link {owner}")
    return problems


def source_files(folder):
    """The C++ files under the folder and its subfolders, leaving out installed packages."""
    for file in sorted(folder.rglob("*")):
        if file.suffix in SOURCE_SUFFIXES and "node_modules" not in file.parts and file.is_file():
            yield file


def check_apps(areas, src, apps_file):
    problems = []
    root = src.parent
    target_by_folder = {folder: target for target, (folder, _) in areas.items()}
    for target, (folder, direct) in sorted(read_links(apps_file).items()):
        app = root / folder
        links = reachable_from(areas, direct)
        for file in source_files(app):
            shown = file.relative_to(root)
            for number, line in enumerate(file.read_text().splitlines(), start=1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                header = match.group(1)
                named = Path(header).parent
                if (src / named).is_dir() and (app / named).is_dir():
                    problems.append(f"{shown}:{number}: includes {header}, but {named}/ names both "
                                    f"src/{named} and {folder}/{named}")
                    continue
                owner = area_of(header, target_by_folder) if (src / header).is_file() else None
                if owner and owner not in links:
                    problems.append(f"{shown}:{number}: includes {header}, but {target} does not link {owner}")
    return problems


def check_kept_apart(areas, rules):
    problems = []
    for rule in rules:
        target, _, forbidden = rule.partition(":")
        if target not in areas:
            problems.append(f"--not-linked names {target}, which is not an area library")
            continue
        for other in reachable(areas, target) & set(forbidden.split(",")):
            problems.append(f"{target} links {other}, which it must stay clear of")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--links", required=True, help="the links file the build wrote")
    parser.add_argument("--src", required=True, help="the src folder of the tree")
    parser.add_argument("--apps", help="the application links file the build wrote")
    parser.add_argument("--not-linked", action="append", default=[], metavar="LIB:AREA,AREA")
    args = parser.parse_args()

    areas = read_links(args.links)
    problems = check(areas, Path(args.src)) + check_kept_apart(areas, args.not_linked)
    if args.apps:
        problems += check_apps(areas, Path(args.src), args.apps)
    for problem in problems:
        print(problem)
    print(f"{len(areas)} area libraries checked, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
