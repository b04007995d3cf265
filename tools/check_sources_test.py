#!/usr/bin/env python3
"""The rooms check on small source trees: each case writes a few files under
a room list (lowest first), and the check must name the fault (with its
file and line) or pass."""
import pathlib
import subprocess
import sys
import tempfile
import unittest

CHECK = pathlib.Path(__file__).resolve().parent / 'check_sources.py'
ROOMS = ['base', 'engine', 'delay', 'cmd/core/control', 'cmd/core/service', 'cmd/core']

# name, files of the tree, what the check prints (None: passes)
CASES = [
    ('a lower room including a higher one',
     {'base/Text.h': '#pragma once\n#include "engine/Engine.h"\n'},
     'base/Text.h:2: base includes the higher room engine'),
    ('a higher room including lower ones and itself',
     {'delay/Meter.cpp': '#include "delay/Meter.h"\n#include "engine/Engine.h"\n#include "base/Text.h"\n'},
     None),
    ('a nested room including the one above it',
     {'cmd/core/control/Service.cpp': '#include "cmd/core/service/Paths.h"\n'},
     'cmd/core/control/Service.cpp:1: cmd/core/control includes the higher room cmd/core/service'),
    ('a nested room including the one below it and the library',
     {'cmd/core/service/Paths.cpp': '#include "cmd/core/control/Log.h"\n#include "delay/Meter.h"\n'},
     None),
    ('the program beside its rooms including them',
     {'cmd/core/main.cpp': '#include "cmd/core/service/Paths.h"\n'},
     None),
    ('a room including the program that holds it',
     {'cmd/core/service/Paths.cpp': '#include "cmd/core/Version.h"\n'},
     'cmd/core/service/Paths.cpp:1: cmd/core/service includes the higher room cmd/core'),
    ('a folder whose name begins a lower room name',
     {'base/Net.cpp': '#include "delayed/Thing.h"\n'},
     None),
    ('tests, benchmarks and fuzzers of a low room including anything',
     {'base/tests/TextTest.cpp': '#include "delay/Meter.h"\n',
      'engine/bench/B.cpp': '#include "cmd/core/control/Log.h"\n',
      'cmd/core/control/fuzz/F.cpp': '#include "cmd/core/service/Paths.h"\n'},
     None),
    ('a folder with a target of its own that is not a room',
     {'dns/CMakeLists.txt': 'add_library(dns STATIC Dns.cpp)\n', 'dns/Dns.cpp': '\n'},
     'a room folder missing from the room list'),
    ('a file outside every room',
     {'Loose.cpp': '#include "base/Text.h"\n'},
     'Loose.cpp: a file outside every room'),
]


class RoomsCheck(unittest.TestCase):
    def test_cases(self):
        for name, files, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as tmp:
                root = pathlib.Path(tmp)
                for path, text in files.items():
                    (root / path).parent.mkdir(parents=True, exist_ok=True)
                    (root / path).write_text(text)
                run = subprocess.run([sys.executable, str(CHECK), 'rooms', str(root), *ROOMS],
                                     capture_output=True, text=True)
                if expected is None:
                    self.assertEqual(run.returncode, 0, run.stdout)
                else:
                    self.assertEqual(run.returncode, 1, run.stdout)
                    self.assertIn(expected, run.stdout)


if __name__ == '__main__':
    unittest.main()
