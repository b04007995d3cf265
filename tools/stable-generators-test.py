#!/usr/bin/env python3
"""Qt's code generators as the build runs them write the same C++ every time.

    stable-generators-test.py <the build's qmlcachegen> <Qt's QML folder> <the build's rcc>

A small component whose bindings and function compile to C++ with several
typed locals is compiled four times, from different working folders; the
QML compiler alone writes those locals in a different order on most runs. A
component that does not compile still fails the build. A resource file is
compiled, touched and compiled again; the resource compiler alone writes the
file's time into its output.
"""
import os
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


def qml_faults(compiler, qml_dir, root):
    faults = []
    source = root / "Check.qml"
    source.write_text(COMPONENT)
    outputs = []
    for run in range(4):
        # Folders of different name lengths move the compiler's allocations,
        # and with them the order it would write.
        folder = root / ("f" * (run * 7 + 1))
        folder.mkdir()
        code, text = compile_in(compiler, qml_dir, folder, source)
        if code != 0 or text is None:
            faults.append(f"QML run {run}: exit status {code}" + ("" if text else ", no output"))
        outputs.append(text)
    if outputs[0] is not None and " r2_" not in outputs[0]:
        faults.append("the component compiled to no typed locals: it no longer shows the order")
    if any(text != outputs[0] for text in outputs):
        faults.append("the compiled QML differs between runs")

    broken = root / "Broken.qml"
    broken.write_text("import QtQuick\nItem { width: }\n")
    folder = root / "broken"
    folder.mkdir()
    code, _ = compile_in(compiler, qml_dir, folder, broken)
    if code == 0:
        faults.append("a component that does not compile passed")
    return faults


def resource_faults(rcc, root):
    folder = root / "resources"
    folder.mkdir()
    (folder / "data.txt").write_text("some data\n")
    (folder / "data.qrc").write_text('<RCC><qresource prefix="/check"><file>data.txt</file></qresource></RCC>\n')
    outputs = []
    for run in range(2):
        # A file's time as a fresh checkout or copy gives it.
        stamp = 1000000000 + run * 86400
        os.utime(folder / "data.txt", (stamp, stamp))
        output = folder / f"out{run}.cpp"
        done = subprocess.run([rcc, "--name", "check", "-o", str(output), str(folder / "data.qrc")],
                              cwd=folder, capture_output=True, text=True)
        if done.returncode != 0 or not output.exists():
            return [f"resources: exit status {done.returncode}: {done.stderr.strip()}"]
        outputs.append(output.read_text())
    return [] if outputs[0] == outputs[1] else ["the compiled resources differ after the file was touched"]


def main():
    compiler = str(pathlib.Path(sys.argv[1]).resolve())
    qml_dir = sys.argv[2]
    rcc = str(pathlib.Path(sys.argv[3]).resolve())
    with tempfile.TemporaryDirectory() as scratch:
        root = pathlib.Path(scratch)
        faults = qml_faults(compiler, qml_dir, root) + resource_faults(rcc, root)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
