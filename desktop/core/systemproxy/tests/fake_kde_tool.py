#!/usr/bin/python3
# Stand-in for KDE's kreadconfig/kwriteconfig and for dbus-send: the tool is
# chosen by the name it is called under. Values live in a JSON object of
# "group/key" entries in $FAKE_KDE_STATE; every call is appended to
# $FAKE_KDE_LOG as one JSON array of its name and arguments.
import json
import os
import sys

name = os.path.basename(sys.argv[0])
args = sys.argv[1:]
with open(os.environ["FAKE_KDE_LOG"], "a") as log:
    log.write(json.dumps([name] + args) + "\n")

if name == "dbus-send":
    sys.exit(0)


def option(flag):
    return args[args.index(flag) + 1]


state_path = os.environ["FAKE_KDE_STATE"]
try:
    with open(state_path) as f:
        state = json.load(f)
except (OSError, ValueError):
    state = {}

if option("--file") != "kioslaverc":
    sys.exit(2)
entry = option("--group") + "/" + option("--key")

if name.startswith("kreadconfig"):
    if entry in state:
        print(state[entry])
    sys.exit(0)

if args[-1] == "--delete":
    state.pop(entry, None)
else:
    state[entry] = args[-1]
with open(state_path, "w") as f:
    json.dump(state, f)
