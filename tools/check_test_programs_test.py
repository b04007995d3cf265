#!/usr/bin/env python3
"""The programs check on small source trees: each case writes one test file
and a package list, and the check must name the program (with its file and
line) or pass. The packages are this machine's: the list decides."""
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

CHECK = pathlib.Path(__file__).resolve().parent / 'check_test_programs.py'

# name, files of the tree, listed packages, what the check prints (None: passes)
CASES = [
    ('an unlisted program by absolute path',
     {'qml/tests/Main.cpp': 'void f() {\n    p.start(QStringLiteral("/usr/bin/v2ray"), {});\n}\n'},
     [], 'qml/tests/Main.cpp:2: /usr/bin/v2ray: not on this machine'),
    ('an unlisted program by name',
     {'qml/tests/Main.cpp': 'p.start(QStringLiteral("v2ray"), args);\n'},
     [], 'qml/tests/Main.cpp:1: v2ray: not on this machine'),
    ('an installed program whose package is not listed',
     {'native/tests/T.cpp': 'launch.argv = {"/usr/sbin/ip", "link"};\n'},
     [], 'comes from the package iproute2'),
    ('the same with its package listed',
     {'native/tests/T.cpp': 'launch.argv = {"/usr/sbin/ip", "link"};\n'},
     ['iproute2'], None),
    ('a program of a required package',
     {'native/tests/T.cpp': 'launch.argv = {"/bin/sh", "-c", "true"};\n'},
     [], None),
    ('shell text handed to a helper',
     {'native/testkit/Kit.cpp': 'peer.shell("ip link set lo up && sysctl -qw net.ipv4.ip_forward=1");\n'},
     ['iproute2'], 'native/testkit/Kit.cpp:1: sysctl: comes from the package procps'),
    ('a command of a script a ctest command runs',
     {'CMakeLists.txt': 'add_test(NAME s COMMAND ${CMAKE_SOURCE_DIR}/tools/run.sh)\n',
      'tools/run.sh': '#!/bin/sh\nset -u\nout=$(mktemp -d) && v2ray -config "$out"\n'},
     [], 'tools/run.sh:3: v2ray: not on this machine'),
    ('the program of a ctest command, through xvfb-run',
     {'CMakeLists.txt': 'add_test(NAME w COMMAND xvfb-run -a -s "-screen 0 1280x800x24" $<TARGET_FILE:w>)\n'},
     [], 'CMakeLists.txt:1: xvfb-run: comes from the package xvfb'),
    ('a program the build makes',
     {'CMakeLists.txt': 'add_executable(probe probe.cpp)\nadd_test(NAME p COMMAND probe)\n'},
     [], None),
    ('a path held as data where the check knows it is',
     {'desktop/core/connection/tests/PortOwnerTest.cpp': 'proc.process(61, {}, QStringLiteral("/usr/bin/v2ray"));\n'},
     [], None),
    ('the same path run from another file',
     {'desktop/core/connection/tests/OtherTest.cpp': 'proc.start(QStringLiteral("/usr/bin/v2ray"));\n'},
     [], 'OtherTest.cpp:1: /usr/bin/v2ray'),
    ('a comment',
     {'qml/tests/Main.cpp': '// Once ran /usr/bin/v2ray.\n'},
     [], None),
]


def check(files: dict, listed: list, env=None):
    with tempfile.TemporaryDirectory() as folder:
        root = pathlib.Path(folder)
        for path, text in files.items():
            (root / path).parent.mkdir(parents=True, exist_ok=True)
            (root / path).write_text(text)
        (root / 'tools').mkdir(exist_ok=True)
        (root / 'tools/debian-packages.txt').write_text('# the list\n' + ''.join(p + '\n' for p in listed))
        return subprocess.run([sys.executable, str(CHECK), str(root)], capture_output=True, text=True, env=env)


class CheckTestPrograms(unittest.TestCase):
    def test_cases(self):
        for name, files, listed, expected in CASES:
            with self.subTest(name):
                done = check(files, listed)
                if expected is None:
                    self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                else:
                    self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
                    self.assertIn(expected, done.stdout)

    def test_a_listed_package_missing_here_is_named(self):
        files = {'native/tests/T.cpp': 'launch.argv = {"/bin/sh"};\n'}
        listed = ['iproute2', 'tavrine-no-such-package']
        environment = {k: v for k, v in os.environ.items() if k != 'TAVRINE_TEST_ALLOW_MISSING'}
        done = check(files, listed, environment)
        self.assertEqual(done.returncode, 1, done.stdout)
        self.assertIn('missing here: the listed packages tavrine-no-such-package ', done.stdout)
        done = check(files, listed, dict(environment, TAVRINE_TEST_ALLOW_MISSING='1'))
        self.assertEqual(done.returncode, 77, done.stdout)


if __name__ == '__main__':
    unittest.main()
