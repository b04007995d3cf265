#!/usr/bin/env python3
"""Runs Qt's QML compiler and then writes each compiled function's register
declarations in one fixed order.

The compiler declares a function's registers in the order of a hash over
memory addresses, so the same QML came out as a different C++ source on every
run and the compiler cache never held it (some 240 sources of seconds each,
in both builds). The declarations stand at the top of a function, each local
default-constructed or copied from one of the function's arguments: their
order means nothing.

    stable-qmlcachegen.py <qmlcachegen> <its arguments...>
"""
import re
import subprocess
import sys

# A local, default-constructed or taken from the function's arguments.
DECLARATION = re.compile(r"^(?!return\b)[A-Za-z_][\w:<>, ]*[ *&]+r\d+_\d+"
                         r"( = \*static_cast<[\w:<>, *]+>\(argumentsPtr\[\d+\]\))?;$")
FUNCTION_START = "Q_UNUSED(argumentsPtr)"


def stabilise(text):
    lines = text.split("\n")
    out = []
    i = 0
    while i < len(lines):
        out.append(lines[i])
        if lines[i] == FUNCTION_START:
            j = i + 1
            while j < len(lines) and DECLARATION.match(lines[j]):
                j += 1
            out.extend(sorted(lines[i + 1:j]))
            i = j
        else:
            i += 1
    return "\n".join(out)


def main():
    compiler, args = sys.argv[1], sys.argv[2:]
    code = subprocess.call([compiler] + args)
    if code != 0 or "-o" not in args:
        return code
    output = args[args.index("-o") + 1]
    if not output.endswith(".cpp"):
        return 0
    with open(output, encoding="utf-8") as f:
        text = f.read()
    stable = stabilise(text)
    if stable != text:
        with open(output, "w", encoding="utf-8") as f:
            f.write(stable)
    return 0


if __name__ == "__main__":
    sys.exit(main())
