#!/usr/bin/env python3
"""Writes SettingsKeys.h: one named constant per key of the defaults table in
SettingsDefaults.cpp, so code outside the settings module never spells a key
as text and a mistyped name fails to compile.

Usage: make_settings_keys.py <SettingsDefaults.cpp> <SettingsKeys.h>
"""
import pathlib
import re
import sys

ENTRY = re.compile(r'^\s*\{"([a-z][a-z0-9_]*)",', re.M)


def constant(key: str) -> str:
    return ''.join(part[:1].upper() + part[1:] for part in key.split('_'))


def main() -> int:
    table = pathlib.Path(sys.argv[1]).read_text()
    begin, end = table.find('// keys:begin'), table.find('// keys:end')
    if begin < 0 or end < begin:
        print(f'{sys.argv[1]}: the table markers are missing', file=sys.stderr)
        return 1
    keys = ENTRY.findall(table[begin:end])
    names = [constant(k) for k in keys]
    if len(set(keys)) != len(keys) or len(set(names)) != len(names):
        print(f'{sys.argv[1]}: a key or its constant name is listed twice', file=sys.stderr)
        return 1
    lines = [
        '// Generated from settings/SettingsDefaults.cpp by make_settings_keys.py;',
        '// edit the table there. One constant per settings key.',
        '#pragma once',
        '',
        '#include <QLatin1String>',
        '',
        'namespace tavrine::SettingsKey {',
        '',
    ]
    lines += [f'inline constexpr QLatin1String {n} {{"{k}"}};' for k, n in sorted(zip(keys, names))]
    lines += ['', '} // namespace tavrine::SettingsKey', '']
    out = pathlib.Path(sys.argv[2])
    text = '\n'.join(lines)
    # Unchanged output keeps its time stamp, so nothing recompiles.
    if not out.exists() or out.read_text() != text:
        out.parent.mkdir(parents=True, exist_ok=True)
        out.write_text(text)
    return 0


if __name__ == '__main__':
    sys.exit(main())
