#!/usr/bin/env python3
"""Source rules of the desktop modules and of the core library that the
compiler cannot hold.

  check_sources.py layers <desktop/core> <module>...
      A file of a module includes headers of its own module or of modules
      listed before it (lowest first), never of one listed after it; every
      module folder is listed.
  check_sources.py rooms <native/libcore> <room>...
      The same for the core library's rooms, which may lie in folders of
      folders ("cmd/tavrine-core/control"): a file belongs to the deepest room
      that holds it, and an include names the room it comes from. Tests,
      benchmarks and fuzzers sit above every room, since one suite drives
      several of them.
  check_sources.py keys <SettingsDefaults.cpp> <folder>...
      C++ outside the settings module names no settings key as text: it
      reads through the generated SettingsKey constants, so a mistyped key
      fails to compile.

Prints each fault as path:line and exits 1 when there is any.
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z]+)/')
# Words that are settings keys and also members of the engine's JSON; such a
# text counts only as the key argument of a settings call.
SHARED_WORDS = {'routing', 'sniffing', 'mux'}
SETTINGS_CALL = re.compile(
    r'(settings|Settings|\bw)\w*(\(\))?\s*(\.|->)\s*\w+\s*\(\s*(QStringLiteral|QLatin1String)?\(?\s*"([a-z0-9_]+)"')


def source_lines(folder: pathlib.Path, skip=lambda path: False):
    for path in sorted(folder.rglob('*')):
        if path.suffix in ('.h', '.cpp') and not skip(path):
            for number, line in enumerate(path.read_text(errors='replace').splitlines(), 1):
                yield path, number, line


def layers(root: pathlib.Path, order: list) -> list:
    rank = {name: i for i, name in enumerate(order)}
    faults = []
    for name in order:
        for path, number, line in source_lines(root / name):
            match = INCLUDE.match(line)
            if match and match.group(1) in rank and rank[match.group(1)] > rank[name]:
                faults.append(f'{path}:{number}: {name} includes the higher module {match.group(1)}')
    for folder in sorted(root.iterdir()):
        if folder.is_dir() and (folder / 'CMakeLists.txt').exists() and folder.name not in rank:
            faults.append(f'{folder}: a module folder missing from the module list')
    return faults


TEST_FOLDERS = {'tests', 'bench', 'fuzz'}
ROOM_INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+/)[^"/]+"')


def deepest(rooms: list, path: str):
    held = [room for room in rooms if path.startswith(room + '/')]
    return max(held, key=len) if held else None


def rooms(root: pathlib.Path, order: list) -> list:
    rank = {name: i for i, name in enumerate(order)}
    faults = []
    test_code = lambda path: bool(TEST_FOLDERS & set(path.relative_to(root).parts))
    for path, number, line in source_lines(root, test_code):
        room = deepest(order, path.relative_to(root).as_posix())
        if room is None:
            if number == 1:
                faults.append(f'{path}: a file outside every room')
            continue
        match = ROOM_INCLUDE.match(line)
        included = deepest(order, match.group(1).rstrip('/') + '/') if match else None
        if included is not None and rank[included] > rank[room]:
            faults.append(f'{path}:{number}: {room} includes the higher room {included}')
    for lists in sorted(root.rglob('CMakeLists.txt')):
        folder = lists.parent.relative_to(root).as_posix()
        if lists.parent != root and not test_code(lists.parent) and folder not in rank:
            faults.append(f'{lists.parent}: a room folder missing from the room list')
    return faults


def keys(table: pathlib.Path, folders: list) -> list:
    names = set(re.findall(r'^\s*\{"([a-z][a-z0-9_]*)",', table.read_text(), re.M))
    literal = re.compile(r'"(' + '|'.join(sorted(names, key=len, reverse=True)) + r')"')
    faults = []
    for folder in folders:
        for path, number, line in source_lines(pathlib.Path(folder), lambda p: 'settings' in p.parts):
            for match in literal.finditer(line):
                word = match.group(1)
                if word in SHARED_WORDS:
                    call = SETTINGS_CALL.search(line)
                    if not call or call.group(5) != word:
                        continue
                faults.append(f'{path}:{number}: settings key "{word}" as text; use SettingsKey')
    return faults


def main() -> int:
    modes = {'layers': layers, 'rooms': rooms, 'keys': keys}
    if len(sys.argv) < 4 or sys.argv[1] not in modes:
        print(__doc__, file=sys.stderr)
        return 2
    what, first, rest = sys.argv[1], pathlib.Path(sys.argv[2]), sys.argv[3:]
    faults = modes[what](first, rest)
    for fault in faults:
        print(fault)
    print(f'{what}: {len(faults)} faults')
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
