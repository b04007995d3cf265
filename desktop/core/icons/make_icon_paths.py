#!/usr/bin/env python3
"""Turns the pinned icon set's drawings into the table the program compiles in.

Each table entry lists, in stroke order, the shapes it is drawn from: a
shape of the set ("name" for all of an icon's shapes, "name#i" for its
i-th shape) or a path-data string of our own on the same 24-unit grid.
Every shape becomes strings with exactly one moveto each, a string ending
in "z" exactly when its line is closed, and circles as two arcs without a
close, so that each string is one stroke of the morphing icons.

usage: make_icon_paths.py icon-nodes.json LICENSE output.cpp
"""

import json
import re
import sys

# name -> shapes, in stroke order.
TABLE = [
    ("Plus", ["plus"]),
    ("Power", ["power"]),
    ("Zap", ["zap"]),
    ("ChevronUp", ["chevron-up"]),
    ("ChevronDown", ["chevron-down"]),
    ("ChevronRight", ["chevron-right"]),
    ("Refresh", ["refresh-cw"]),
    ("Gauge", ["gauge"]),
    ("MoreVertical", ["ellipsis-vertical#1", "ellipsis-vertical#0", "ellipsis-vertical#2"]),
    ("Info", ["info"]),
    ("Send", ["send"]),
    ("ArrowDown", ["arrow-down"]),
    ("ArrowUp", ["arrow-up"]),
    ("Clipboard", ["clipboard"]),
    ("Layers", ["layers"]),
    ("Pencil", ["pen"]),
    ("Trash", ["trash"]),
    ("Settings", ["settings"]),
    ("ArrowLeft", ["arrow-left"]),
    ("ChevronsUpDown", ["chevrons-up-down"]),
    ("Check", ["check"]),
    ("Search", ["search"]),
    ("CheckCheck", ["check-check"]),
    ("Invert", ["arrow-right-left"]),
    ("X", ["x"]),
    ("Monitor", ["monitor"]),
    ("Grid", ["layout-grid"]),
    ("Eye", ["eye"]),
    ("FileDown", ["file-down"]),
    ("Download", ["download"]),
    ("Copy", ["copy"]),
    ("Pin", ["pin"]),
    ("PinOff", ["pin-off"]),
    ("Route", ["route"]),
    ("Share", ["share-2"]),
    ("Sliders", ["sliders-horizontal"]),
    ("Flashlight", ["flashlight"]),
    ("Image", ["image"]),
    ("QrCode", ["scan-qr-code"]),
    ("FileText", ["file-text"]),
    ("Link", ["link"]),
    ("Braces", ["braces"]),
    # The route with a plus, and with an arrow coming in, inside its goal.
    ("RoutePlus", ["route", "M18 3.5v3", "M16.5 5h3"]),
    ("RouteImport", ["route", "M18 3v3.5", "m16.5 5 1.5 1.5 1.5-1.5", "M15 10h6"]),
    ("Circle", ["circle"]),
    ("CircleCheck", ["circle-check"]),
    ("Square", ["square"]),
    ("SquareCheck", ["square-check"]),
    ("ChevronsDownUp", ["chevrons-down-up"]),
    ("LoaderCircle", ["loader-circle"]),
    ("ShieldCheck", ["shield-check"]),
    ("FlashlightOff", ["flashlight-off"]),
    ("MoreHorizontal", ["ellipsis"]),
    ("Globe", ["globe"]),
    ("Activity", ["activity"]),
    ("SquareTerminal", ["square-terminal"]),
    ("SquarePlus", ["square-plus"]),
    ("ArrowRight", ["arrow-right"]),
    ("ArrowLeftRight", ["arrow-left-right"]),
    ("Shield", ["shield"]),
    ("ExternalLink", ["external-link"]),
]


def num(v):
    """Shortest plain form of a number, as the set writes them (2, .5, -1.25)."""
    v = float(v)
    if v == int(v):
        return str(int(v))
    s = ("%.6f" % v).rstrip("0")
    if s.startswith("0."):
        s = s[1:]
    elif s.startswith("-0."):
        s = "-" + s[2:]
    return s


def join(*vals):
    out = ""
    for v in vals:
        t = num(v)
        if out and not t.startswith("-") and not out[-1].isalpha():
            out += " "
        out += t
    return out


TOKEN = re.compile(r"[A-Za-z]|[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?")
ARGS = {"m": 2, "l": 2, "h": 1, "v": 1, "c": 6, "s": 4, "q": 4, "t": 2, "a": 7, "z": 0}


def split_path(d):
    """Cuts path data into one string per moveto; a relative moveto that
    follows another sub-path is made absolute, since it now stands alone."""
    # Arc flags may be written without separators ("a1 1 0 012 0"), so the
    # tokens are read by command rather than with one regular expression.
    pos, cmd = 0, None
    cur = [0.0, 0.0]
    start = [0.0, 0.0]
    pieces = []  # (index of the moveto letter, its absolute point, index after its pair)

    def skip():
        nonlocal pos
        while pos < len(d) and (d[pos].isspace() or d[pos] == ","):
            pos += 1

    def number():
        nonlocal pos
        skip()
        m = TOKEN.match(d, pos)
        if not m or m.group(0).isalpha():
            raise ValueError("bad path data: %r" % d)
        pos = m.end()
        return float(m.group(0))

    def flag():
        nonlocal pos
        skip()
        c = d[pos]
        pos += 1
        return c == "1"

    while True:
        skip()
        if pos >= len(d):
            break
        at = pos
        if d[pos].isalpha():
            cmd = d[pos]
            pos += 1
            letter_at = at
        else:
            letter_at = None
        lo = cmd.lower()
        rel = cmd.islower()
        if lo == "z":
            cur = start[:]
            continue
        if lo == "a":
            vals = [number(), number(), number(), flag(), flag(), number(), number()]
        else:
            vals = [number() for _ in range(ARGS[lo])]
        base = cur if rel else [0.0, 0.0]
        if lo == "m":
            if letter_at is not None:
                cur = [base[0] + vals[0], base[1] + vals[1]]
                start = cur[:]
                pieces.append((letter_at, cur[:], pos))
                cmd = "l" if rel else "L"
                continue
            lo = "l"
        if lo in ("l", "t"):
            cur = [base[0] + vals[-2], base[1] + vals[-1]]
        elif lo == "h":
            cur = [base[0] + vals[0], cur[1]]
        elif lo == "v":
            cur = [cur[0], base[1] + vals[0]]
        else:
            cur = [base[0] + vals[-2], base[1] + vals[-1]]

    out = []
    for i, (at, p, after) in enumerate(pieces):
        end = pieces[i + 1][0] if i + 1 < len(pieces) else len(d)
        text = d[at:end].strip()
        if i > 0 and text.startswith("m"):
            rest = d[after:end].strip()
            if rest and not rest[0].isalpha():
                rest = "l" + rest
            text = "M" + join(*p) + rest
        out.append(text)
    return out


def shape_paths(tag, a):
    f = lambda k, default=None: float(a[k]) if k in a else default
    if tag == "path":
        return split_path(a["d"])
    if tag in ("circle", "ellipse"):
        cx, cy = f("cx", 0), f("cy", 0)
        rx = f("r") if tag == "circle" else f("rx")
        ry = f("r") if tag == "circle" else f("ry")
        return ["M%sa%s 0 1 0 %sa%s 0 1 0 %s" % (join(cx - rx, cy), join(rx, ry), join(2 * rx, 0),
                                                 join(rx, ry), join(-2 * rx, 0))]
    if tag == "rect":
        x, y, w, h = f("x", 0), f("y", 0), f("width"), f("height")
        rx = f("rx", f("ry", 0))
        ry = f("ry", rx)
        if not rx:
            return ["M%sh%sv%sh%sz" % (join(x, y), num(w), num(h), num(-w))]
        arc = lambda dx, dy: "a%s 0 0 1 %s" % (join(rx, ry), join(dx, dy))
        return ["M%sh%s%sv%s%sh%s%sv%s%sz" % (
            join(x + rx, y), num(w - 2 * rx), arc(rx, ry), num(h - 2 * ry), arc(-rx, ry),
            num(-(w - 2 * rx)), arc(-rx, -ry), num(-(h - 2 * ry)), arc(rx, -ry))]
    if tag == "line":
        x1, y1, x2, y2 = f("x1", 0), f("y1", 0), f("x2", 0), f("y2", 0)
        if x1 == x2 and y1 == y2:
            # A dot, drawn the way the set draws its own dots.
            return ["M%sh.01" % join(x1, y1)]
        if y1 == y2:
            return ["M%sh%s" % (join(x1, y1), num(x2 - x1))]
        if x1 == x2:
            return ["M%sv%s" % (join(x1, y1), num(y2 - y1))]
        return ["M%s" % join(x1, y1, x2, y2)]
    if tag in ("polyline", "polygon"):
        pts = [float(v) for v in re.split(r"[\s,]+", a["points"].strip())]
        return ["M%s%s" % (join(*pts), "z" if tag == "polygon" else "")]
    raise ValueError("unknown shape " + tag)


def entry(nodes, source):
    if re.match(r"^[Mm][-\d.]", source):
        return [source]
    name, _, index = source.partition("#")
    if name not in nodes:
        raise SystemExit("icon set has no icon %r" % name)
    shapes = nodes[name] if not index else [nodes[name][int(index)]]
    out = []
    for tag, attrs in shapes:
        out += shape_paths(tag, attrs)
    return out


def cpp_string(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def cpp_string_nl(line):
    return '"' + line.replace("\\", "\\\\").replace('"', '\\"') + '\\n"'


def main():
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    nodes = json.load(open(sys.argv[1], encoding="utf-8"))
    licence = open(sys.argv[2], encoding="utf-8").read()
    lines = [
        "// Generated at build time from the pinned icon set; do not edit.",
        '#include "icons/IconPaths.h"',
        "",
        "namespace tavrine::Icons {",
        "",
        "const QHash<QString, QStringList> &paths()",
        "{",
        "    static const QHash<QString, QStringList> all = {",
    ]
    for name, sources in TABLE:
        strings = []
        for s in sources:
            strings += entry(nodes, s)
        body = ", ".join("QStringLiteral(%s)" % cpp_string(s) for s in strings)
        lines.append("        {QStringLiteral(%s), {%s}}," % (cpp_string(name), body))
    lines += ["    };", "    return all;", "}", ""]
    lines += ["QString iconSetLicence()", "{", "    return QStringLiteral("]
    lines += ["        %s" % cpp_string_nl(line) for line in licence.splitlines()]
    lines += ["    );", "}", "", "} // namespace tavrine::Icons", ""]
    text = "\n".join(lines)
    try:
        with open(sys.argv[3], encoding="utf-8") as old:
            if old.read() == text:
                return
    except OSError:
        pass
    with open(sys.argv[3], "w", encoding="utf-8") as out:
        out.write(text)


if __name__ == "__main__":
    main()
