#!/usr/bin/env python3
"""Runs qmllint over every QML file of the source tree, the way the build
lints the interface module (its import path and resource maps), and fails on
any warning.

The root-context objects that the program sets before loading Main (App,
Chrome, Tray, TextMenu, grabDir, startHidden, kitGallery; Setup in the installer) are context
properties, which qmllint of Qt 6.4 cannot know: an "Unqualified access" to
exactly one of those names is the only warning let through.
"""
import argparse
import glob
import json
import os
import subprocess
import sys

ROOT_CONTEXT = {"App", "Chrome", "Tray", "TextMenu", "grabDir", "startHidden", "kitGallery", "Setup"}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--qmllint", required=True)
    parser.add_argument("--source-dir", required=True, help="the qml/ folder of the source tree")
    parser.add_argument("--build-dir", required=True, help="the qml/ folder of the build tree")
    parser.add_argument("--qt-qml-dir", required=True)
    args = parser.parse_args()

    files = sorted(glob.glob(os.path.join(args.source_dir, "**", "*.qml"), recursive=True))
    if not files:
        print("no QML files found under", args.source_dir)
        return 1
    command = [args.qmllint, "--bare", "-I", args.build_dir, "-I", args.qt_qml_dir]
    for qrc in sorted(glob.glob(os.path.join(args.build_dir, ".rcc", "*.qrc"))):
        command += ["--resource", qrc]
    command += ["--json", "-"] + files
    result = subprocess.run(command, cwd=args.source_dir, capture_output=True, text=True)
    try:
        report = json.loads(result.stdout)
    except json.JSONDecodeError:
        print("qmllint gave no report:", result.stdout, result.stderr)
        return 1

    failures = 0
    for entry in report.get("files", []):
        path = entry["filename"]
        with open(path, encoding="utf-8") as source:
            text = source.read()
        for warning in entry.get("warnings", []):
            if warning.get("type") == "info":
                continue
            offset, length = warning.get("charOffset", -1), warning.get("length", 0)
            name = text[offset:offset + length] if offset >= 0 else ""
            if warning.get("message") == "Unqualified access" and name in ROOT_CONTEXT:
                continue
            failures += 1
            print("%s:%s:%s: %s" % (os.path.relpath(path, args.source_dir), warning.get("line"),
                                    warning.get("column"), warning.get("message")))
        if not entry.get("success", True) and not entry.get("warnings"):
            failures += 1
            print("%s: qmllint could not read it" % path)
    print("%d QML files checked, %d warnings" % (len(files), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
