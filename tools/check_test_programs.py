#!/usr/bin/env python3
"""Every program a test runs comes from the build or from Debian.

  check_test_programs.py [--list] <source root>

A program counts as brought when the build makes it, or when the Debian
package that holds it is in tools/debian-packages.txt or what a listed
package depends on directly, or is of priority "required" or what those
depend on (every Debian root has those, a minbase one included; "important"
ones such as iproute2 do not count). A machine that had some other program
installed by hand passes its tests until a fresh one fails them, naming
nothing useful: this check names it first.

The programs are read from the test code (every folder named tests,
testkit or bench), the scripts that the ctest commands run, and those
commands:
  - an absolute path into a bin folder anywhere in a C++ string, shell text
    inside such strings included;
  - the first argument of QProcess's start/execute/startDetached/setProgram,
    of QStandardPaths::findExecutable and of the tests' run() and output()
    helpers when it is a bare name;
  - the command words of shell text handed to shell() or std::system, and
    of shell scripts; Python's subprocess argv lists;
  - the program of each add_test COMMAND, through xvfb-run.
Qt's own tools that the checks run (qmllint, qmlcachegen, rcc) reach them
as arguments from CMake, whose find_package fails first when they are
missing.
What these patterns cannot read is in the tables below.

It reads where programs come from in what dpkg has installed, so the
listed packages must be: a listed one that is not fails the check, naming
it, or skips it (exit status 77) under TAVRINE_TEST_ALLOW_MISSING=1.

Prints each offender as path:line with the program and why, and exits 1
when there is any; --list also prints every program found, where it
comes from and where a test first names it.
"""
import os
import pathlib
import re
import shutil
import sys

# Paths that tests hold as data and never run: process rules, the fake
# /proc entries of the port-owner tests, the program a desktop entry names,
# scripts a test writes into a Debian root of its own. Keyed by file, so the
# same path run from another file is still held to the rule.
DATA_PATHS = {
    'desktop/app/setup/tests/PackageInstallTest.cpp': {'/usr/sbin/policy-rc.d', '/usr/bin/systemctl'},
    'desktop/app/setup/tests/PackageTest.cpp': {'/usr/bin/tavrine'},
    'desktop/app/tests/ControllerTest.cpp': {'/usr/bin/firefox', '/usr/bin/Firefox', '/usr/bin/zsh', '/usr/bin/me',
                                             '/usr/bin/self'},
    'desktop/core/connection/tests/PortOwnerTest.cpp': {'/usr/bin/other', '/usr/bin/v2ray'},
    'desktop/core/engine/steps/tests/tst_engine_steps.cpp': {'/usr/bin/firefox'},
    'desktop/core/engine/steps/tests/tst_per_app_steps.cpp': {'/usr/bin/curl'},
    'desktop/core/platform/tests/DesktopEntryTest.cpp': {'/usr/bin/tavrine'},
    'native/libcore/cmd/tavrine-core/control/tests/InterceptorsTest.cpp': {'/usr/bin/ciadpi', '/usr/bin/tpws',
                                                                           '/usr/bin/python3.11'},
    'native/libcore/cmd/tavrine-core/tunnel/tests/SingBoxCheckTest.cpp': {'/usr/bin/curl', '/usr/bin/wget'},
    'native/libcore/cmd/tavrine-core/tunnel/tests/TunPlanTest.cpp': {'/usr/bin/curl', '/usr/bin/torrent', '/bin/x'},
}

# Programs that no pattern here reads: shell text a C++ string holds (a
# script for sh -c built up in pieces, a fake program's body), whose words
# cannot be told from data, and lists of names a test loops over. Only those
# outside the required packages are worth a line.
SHELL_TEXT = {
    'desktop/app/tests/ControllerReportsTest.cpp': ['ip'],
    'native/libcore/tun/tests/RefusedNamespacesTest.cpp': ['chroot', 'mount'],
    # A loop over the names the test needs.
    'desktop/app/setup/tests/PackageInstallTest.cpp': ['debootstrap', 'chroot'],
}

# Where a fresh Debian machine finds a program by name: what else is on this
# machine's PATH (a Python of its own, /usr/local) a fresh one lacks.
DEBIAN_PATH = '/usr/sbin:/usr/bin:/sbin:/bin'

# Inside a Debian root that a test makes, programs come from that root's own
# packages: these calls run there, not on this machine.
IN_ROOT_CALLS = re.compile(r'\broot\.(output|wrap|apt)\(')

# Folders of test code: suites, their shared kits, benchmarks.
TEST_FOLDERS = {'tests', 'testkit', 'bench'}

BIN_PATH = re.compile(r'(?<![\w./-])((?:/usr)?/s?bin/[A-Za-z0-9_.+-]+)')
STARTS = re.compile(r'(?:\.start|execute|startDetached|setProgram|findExecutable|\boutput|\brun)\(\s*'
                    r'(?:QStringLiteral\(|QLatin1String\(|QString\()?"([A-Za-z][\w.+-]*)"')
# Shell text handed to a helper whole: its command words are read as a
# script's are.
SHELL_CALL = re.compile(r'(?:\bshell|std::system)\(\s*"((?:[^"\\]|\\.)*)"')
PY_ARGV = re.compile(r'subprocess\.\w+\(\s*\[\s*[\'"]([^\'"]+)[\'"]')
PY_WHICH = re.compile(r'shutil\.which\(\s*[\'"]([^\'"]+)[\'"]')

SHELL_WORDS = {
    'if', 'then', 'else', 'elif', 'fi', 'for', 'while', 'until', 'do', 'done', 'case', 'esac', 'in', 'function',
    'return', 'local', 'export', 'set', 'unset', 'trap', 'exit', 'shift', 'cd', 'echo', 'printf', 'test', '[', '[[',
    ']]', ':', 'true', 'false', 'read', 'eval', 'wait', 'kill', 'break', 'continue', 'source', '.', 'command', 'type',
    'umask', 'ulimit', 'pwd', 'declare', 'readonly', 'exec', '{', '}', '!',
}
# Words after which the next program word follows: wrappers that run it.
WRAPPERS = {'exec', 'env', 'xvfb-run', 'dbus-run-session', 'unshare', 'setpriv', 'nsenter', 'sudo', 'timeout'}
# Options of the wrappers above that take a separate value.
VALUED = {'-s', '--server-args', '-n', '--server-num', '-e', '-f', '-u', '-t', '--target', '--config-file',
          '--pdeathsig'}


def tree(root: pathlib.Path):
    """The tree's own files, relative to it: no build folder, no fetched
    sources or packages."""
    for folder, dirs, files in os.walk(root):
        rel = pathlib.Path(folder).relative_to(root)
        dirs[:] = sorted(d for d in dirs if not (d.startswith(('build', '.')) and rel == pathlib.Path('.'))
                         and d not in ('node_modules', '.git', 'third_party'))
        for name in sorted(files):
            yield rel / name


def test_sources(files: list):
    for rel in files:
        if TEST_FOLDERS.intersection(rel.parts[:-1]):
            yield rel


def listed_packages(root: pathlib.Path) -> set:
    names = set()
    for line in (root / 'tools/debian-packages.txt').read_text().splitlines():
        word = line.split('#', 1)[0].strip()
        if word:
            names.add(word)
    return names


def installed_packages() -> dict:
    """Package name -> its fields, for what dpkg has installed."""
    packages = {}
    text = pathlib.Path('/var/lib/dpkg/status').read_text(errors='replace')
    for stanza in text.split('\n\n'):
        fields, key = {}, None
        for line in stanza.splitlines():
            if line.startswith((' ', '\t')) and key:
                fields[key] += ' ' + line.strip()
            elif ':' in line:
                key, value = line.split(':', 1)
                fields[key] = value.strip()
        if fields.get('Package') and fields.get('Status', '').endswith(' installed'):
            packages[fields['Package']] = fields
    return packages


def brought_packages(listed: set, installed: dict) -> set:
    """What a fresh machine has after installing the list: the required
    packages with all they depend on (a minbase root), and the listed ones
    with what they depend on directly (python3's program is in
    python3-minimal). A program further down a chain of dependencies is not
    counted: the chain breaks when an unrelated package leaves the list."""
    provided = {}
    for name, fields in installed.items():
        for entry in fields.get('Provides', '').split(','):
            word = entry.split('(')[0].strip()
            if word:
                provided.setdefault(word, name)

    def depends(name):
        fields = installed.get(name, {})
        for group in (fields.get('Pre-Depends', '') + ',' + fields.get('Depends', '')).split(','):
            for alternative in group.split('|'):
                word = alternative.split('(')[0].strip().split(':')[0]
                chosen = word if word in installed else provided.get(word)
                if chosen:
                    yield chosen
                    break

    todo = [name for name, f in installed.items() if f.get('Priority') == 'required' or f.get('Essential') == 'yes']
    seen = set()
    while todo:
        name = todo.pop()
        if name not in seen:
            seen.add(name)
            todo.extend(depends(name))
    for name in listed:
        seen.add(name)
        seen.update(depends(name))
    return seen


def program_owners() -> dict:
    """Path -> Debian package, for the programs dpkg has installed: read from
    its file lists at once, as a dpkg-query per path takes a second each."""
    owners = {}
    for listing in pathlib.Path('/var/lib/dpkg/info').glob('*.list'):
        package = listing.stem.split(':')[0]
        for line in listing.read_text(errors='replace').splitlines():
            if '/bin/' in line or '/sbin/' in line:
                owners.setdefault(line, package)
    return owners


def owner(path: str, owners: dict):
    """The Debian package that holds a path, or None."""
    candidates = [path, os.path.realpath(path)]
    for c in list(candidates):
        # With /usr merged, dpkg knows a file by the path its package ships.
        candidates.append(c[4:] if c.startswith('/usr/') else '/usr' + c)
    return next((owners[c] for c in candidates if c in owners), None)


class Checker:
    def __init__(self, root: pathlib.Path):
        self.root = root
        self.listed = listed_packages(root)
        self.installed = installed_packages()
        self.brought = brought_packages(self.listed, self.installed)
        self.files = list(tree(root))
        self.owners = program_owners()
        self.built = self.build_programs()
        self.faults = []
        self.verdicts = {}
        self.seen = {}

    def build_programs(self) -> set:
        names = set()
        for rel in self.files:
            if rel.name == 'CMakeLists.txt' or rel.suffix == '.cmake':
                text = (self.root / rel).read_text(errors='replace')
                names.update(re.findall(r'\b(?:add_executable|tavrine_gtest|tavrine_qtest|tavrine_fuzzer)\(\s*([\w.-]+)', text))
                names.update(re.findall(r'set\(TAVRINE_\w+_PROGRAM\s+\S*/([\w.-]+)\s', text))
        return names

    def origin(self, program: str) -> str:
        if '/' not in program and program in self.built:
            return 'the build'
        path = program if '/' in program else shutil.which(program, path=DEBIAN_PATH)
        return (path and owner(path, self.owners)) or '?'

    def verdict(self, program: str):
        """Why a program is not brought, or None when it is."""
        if program in self.verdicts:
            return self.verdicts[program]
        why = None
        if '/' not in program and program in self.built:
            pass
        else:
            path = program if '/' in program else shutil.which(program, path=DEBIAN_PATH)
            if not path or not os.path.exists(path):
                why = 'not on this machine, and no listed package brings it'
            else:
                package = owner(path, self.owners)
                found = '' if path == program else f' (found at {path})'
                if package is None:
                    why = f'belongs to no Debian package{found}'
                elif package not in self.brought:
                    why = f'comes from the package {package}, which tools/debian-packages.txt does not bring{found}'
        self.verdicts[program] = why
        return why

    def hold(self, rel, number: int, program: str):
        self.seen.setdefault(program, f'{rel}:{number}')
        why = self.verdict(program)
        if why:
            self.faults.append(f'{rel}:{number}: {program}: {why}')

    def cpp(self, rel: pathlib.Path):
        data = DATA_PATHS.get(rel.as_posix(), set())
        lines = (self.root / rel).read_text(errors='replace').splitlines()
        for number, line in enumerate(lines, 1):
            if line.lstrip().startswith('//') or IN_ROOT_CALLS.search(line):
                continue
            for match in BIN_PATH.finditer(line):
                if match.group(1) not in data:
                    self.hold(rel, number, match.group(1))
            for match in STARTS.finditer(line):
                self.hold(rel, number, match.group(1))
            for match in SHELL_CALL.finditer(line):
                for program in self.shell_line(match.group(1), set()):
                    self.hold(rel, number, program)
        for program in SHELL_TEXT.get(rel.as_posix(), []):
            found = [n for n, line in enumerate(lines, 1)
                     if not line.lstrip().startswith('//') and re.search(r'\b' + re.escape(program) + r'\b', line)]
            if not found:
                self.faults.append(f'{rel}: {program}: listed as run from shell text, but the file no longer names it')
            else:
                self.hold(rel, found[0], program)

    def python(self, rel: pathlib.Path):
        for number, line in enumerate((self.root / rel).read_text(errors='replace').splitlines(), 1):
            for match in list(PY_ARGV.finditer(line)) + list(PY_WHICH.finditer(line)):
                self.hold(rel, number, match.group(1))

    def shell(self, rel: pathlib.Path):
        text = (self.root / rel).read_text(errors='replace')
        functions = set(re.findall(r'^\s*([\w-]+)\s*\(\)', text, re.M))
        heredoc = None
        for number, line in enumerate(text.splitlines(), 1):
            if heredoc:
                if line.strip() == heredoc:
                    heredoc = None
                continue
            marker = re.search(r"<<-?\s*'?\"?(\w+)", line)
            if marker:
                heredoc = marker.group(1)
            if not line.lstrip().startswith('#'):
                for program in self.shell_line(line, functions):
                    self.hold(rel, number, program)

    def shell_line(self, line: str, functions: set):
        code = re.sub(r"'[^']*'", "''", line).split(' #', 1)[0]
        # Arithmetic runs nothing.
        code = re.sub(r'\$\(\([^()]*\)\)', '0', code)
        # Command substitutions are commands of their own; then what is left
        # inside double quotes is data.
        pieces = []
        while True:
            inner = re.search(r'\$\(([^()]*)\)', code)
            if not inner:
                break
            pieces.append(inner.group(1))
            code = code[:inner.start()] + '""' + code[inner.end():]
        pieces.append(re.sub(r'"[^"]*"', '""', code))
        for piece in pieces:
            for segment in re.split(r'`|&&|\|\||[;|()]|\b(?:then|do|else)\b', piece):
                yield from self.shell_programs(segment.split(), functions)

    @staticmethod
    def shell_programs(words: list, functions: set):
        programs, wrapped = [], False
        i = 0
        while i < len(words):
            word = words[i].strip('"')
            i += 1
            if re.match(r'^[A-Za-z_]\w*=', word) or (wrapped and word.startswith('-')):
                if wrapped and word in VALUED:
                    i += 1
                continue
            if word == '--':
                continue
            if word in ('for', 'case') or word.startswith(('$', '<', '>', '[')):
                break
            if word in WRAPPERS:
                if word != 'exec':
                    programs.append(word)
                wrapped = True
                continue
            if word in SHELL_WORDS or word in functions:
                if word in ('if', 'while', 'until', '!', 'then', 'do', 'else', 'elif', '{'):
                    continue
                break
            if re.match(r'^(/|[A-Za-z])[\w./+-]*$', word) and not word.startswith(('/tmp', '/dev', '/proc')):
                programs.append(word)
            break
        return programs

    def cmake(self, rel: pathlib.Path, scripts: set):
        text = (self.root / rel).read_text(errors='replace')
        for match in re.finditer(r'\badd_test\(', text):
            number = text.count('\n', 0, match.start()) + 1
            depth, end = 1, match.end()
            while depth and end < len(text):
                depth += {'(': 1, ')': -1}.get(text[end], 0)
                end += 1
            words = re.findall(r'"[^"]*"|\S+', text[match.end():end - 1])
            if 'COMMAND' not in words:
                continue
            rest = words[words.index('COMMAND') + 1:]
            for word in self.cmake_programs(rest):
                script = re.match(r'^\$\{\w*SOURCE_DIR\}/(.+\.(?:sh|py))$', word)
                if script:
                    base = '' if word.startswith(('${PROJECT_SOURCE_DIR}', '${CMAKE_SOURCE_DIR}')) else rel.parent.as_posix()
                    scripts.add(pathlib.Path(base) / script.group(1))
                elif not word.startswith(('$<TARGET_FILE:', '${')):
                    self.hold(rel, number, word)

    @staticmethod
    def cmake_programs(words: list):
        """The programs of one ctest command: the first word, through
        xvfb-run and `cmake -E env`, and a script an interpreter runs."""
        programs, i = [], 0
        while i < len(words):
            word = words[i]
            i += 1
            if word == '${Python3_EXECUTABLE}':
                programs.append('python3')
            elif word == '${CMAKE_COMMAND}':
                programs.append('cmake')
                if words[i:i + 2] != ['-E', 'env']:
                    break
                i += 2
                while i < len(words) and '=' in words[i]:
                    i += 1
                continue
            elif word == '${TAVRINE_GO}':
                # The Go toolchain tools/install-deps.sh installs for the build.
                break
            else:
                programs.append(word)
            if word == 'xvfb-run':
                while i < len(words) and words[i].startswith('-'):
                    i += 2 if words[i] in VALUED else 1
                continue
            if word in ('bash', 'sh', '${Python3_EXECUTABLE}') and i < len(words):
                programs.append(words[i])
            break
        return programs

    def run(self) -> list:
        scripts = set()
        for rel in self.files:
            if rel.name == 'CMakeLists.txt':
                self.cmake(rel, scripts)
        for rel in test_sources(self.files):
            if rel.suffix in ('.sh', '.py'):
                scripts.add(rel)
            elif rel.suffix in ('.cpp', '.h'):
                self.cpp(rel)
        for rel in sorted(scripts):
            if not (self.root / rel).is_file():
                self.faults.append(f'{rel}: a ctest command runs this script, which is not there')
            elif rel.suffix == '.py':
                self.python(rel)
            else:
                self.shell(rel)
        return self.faults


# The exit status ctest reads as a skip (the test's SKIP_RETURN_CODE).
SKIPPED = 77


def main() -> int:
    args = sys.argv[1:]
    listing = args[:1] == ['--list']
    if listing:
        args = args[1:]
    if len(args) != 1:
        print(__doc__.strip())
        return 2
    checker = Checker(pathlib.Path(args[0]).resolve())
    absent = sorted(name for name in checker.listed if name not in checker.installed)
    if absent:
        # Where a program comes from is read from what dpkg has installed.
        print('missing here: the listed packages ' + ', '.join(absent) + ' (tools/install-deps.sh installs them;'
              ' TAVRINE_TEST_ALLOW_MISSING=1 skips this check on purpose)')
        return SKIPPED if os.environ.get('TAVRINE_TEST_ALLOW_MISSING') == '1' else 1
    faults = checker.run()
    if listing:
        for program, where in sorted(checker.seen.items()):
            print(f'{program:32} {checker.origin(program):28} {where}')
    for fault in faults:
        print(fault)
    if faults:
        print(f'{len(faults)} program(s) that a fresh machine would lack; list their package in '
              'tools/debian-packages.txt, run the build\'s own, or hold them as data in this check')
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
