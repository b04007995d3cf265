#!/usr/bin/env python3
"""The QML compiler as the build runs it gives the same C++ every time.

    stable-qmlcachegen-test.py <the build's qmlcachegen> <Qt's QML folder>

A small component whose bindings and function compile to C++ with several
typed locals is compiled four times, from different working folders; the
compiler alone writes those locals in a different order on most runs. A
component that does not compile still fails the build.
"""
import pathlib
import subprocess
import sys
import tempfile

COMPONENT = """import QtQuick

Item {
    id: root
    property real a: 1
    property bool b: a > 2 && width < height
    property string s: b ? "yes" : "no"
    property var v: a + width
    function pick(x: real, y: real): real { return x > y ? x * root.a : y + root.width }
    width: a * 10 + (b ? 3 : 4)
    height: Math.max(width, a) + (s === "yes" ? 1 : 2)
}
"""


def compile_in(compiler, qml_dir, folder, source):
    output = folder / "out.cpp"
    done = subprocess.run([compiler, "--bare", "--resource-path", "/check/" + source.name, "-I", qml_dir,
                           "-o", str(output), str(source)], cwd=folder, capture_output=True, text=True)
    return done.returncode, output.read_text() if output.exists() else None


def main():
    compiler, qml_dir = str(pathlib.Path(sys.argv[1]).resolve()), sys.argv[2]
    faults = []
    with tempfile.TemporaryDirectory() as scratch:
        root = pathlib.Path(scratch)
        source = root / "Check.qml"
        source.write_text(COMPONENT)
        outputs = []
        for run in range(4):
            # Folders of different name lengths move the compiler's
            # allocations, and with them the order it would write.
            folder = root / ("f" * (run * 7 + 1))
            folder.mkdir()
            code, text = compile_in(compiler, qml_dir, folder, source)
            if code != 0 or text is None:
                faults.append(f"run {run}: exit status {code}, no output" if text is None else f"run {run}: {code}")
            outputs.append(text)
        if outputs[0] is not None and " r2_" not in outputs[0]:
            faults.append("the component compiled to no typed locals: it no longer shows the order")
        if any(text != outputs[0] for text in outputs):
            faults.append("the compiled C++ differs between runs")

        broken = root / "Broken.qml"
        broken.write_text("import QtQuick\nItem { width: }\n")
        folder = root / "broken"
        folder.mkdir()
        code, _ = compile_in(compiler, qml_dir, folder, broken)
        if code == 0:
            faults.append("a component that does not compile passed")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
