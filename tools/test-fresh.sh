#!/usr/bin/env bash
# Follows the README on a machine that never built tavrine: a minimal
# Debian 12 root made by debootstrap, git and make installed as a newcomer
# would, the commit cloned into it, `make run` until its window is drawn,
# then `make test` (`make test-default` and `make test-asan`, so both builds
# report). Every command runs as root in mount and PID namespaces of its
# own whose root is that root: the namespace suites can make their mounts,
# and nothing a command started outlives it. Prints what was installed,
# each command's time and the suites that failed with their failure lines;
# the commands' own output goes to log files beside the root.
#
# Usage (as root): tools/test-fresh.sh [options] [VAR=value ...]
#   --repo PATH     repository to clone (default: the one holding this script)
#   --commit REV    commit to test (default: HEAD of that repository)
#   --run-only      stop after `make run` drew its window
#   --work DIR      where the root and the logs go (default: a new folder
#                   under /var/tmp); kept when given, else removed at the end
#   --keep          keep the root of a default work folder
#   --no-caches     bind none of the machine's compiler, Go and cargo caches
#   VAR=value       passed to every make (JOBS=6 TEST_JOBS=8 on a busy machine)
# It stops at once when the work folder's disk has less than FRESH_DISK_GB
# (default 16) free.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

repo=$(cd "$here/.." && pwd)
commit=HEAD
run_only=0
work=
keep=0
caches=1
make_vars=()
while [ $# -gt 0 ]; do
    case $1 in
        --repo) repo=$(cd "$2" && pwd); shift 2 ;;
        --commit) commit=$2; shift 2 ;;
        --run-only) run_only=1; shift ;;
        --work) work=$2; keep=1; shift 2 ;;
        --keep) keep=1; shift ;;
        --no-caches) caches=0; shift ;;
        *=*) make_vars+=("$1"); shift ;;
        *) echo "unknown argument: $1" >&2; exit 2 ;;
    esac
done

if [ "$(id -u)" -ne 0 ]; then
    echo "run as root: the root is made by debootstrap and entered with chroot" >&2
    exit 2
fi
for tool in debootstrap unshare chroot pivot_root git Xvfb python3 tar; do
    command -v "$tool" >/dev/null || { echo "missing program: $tool" >&2; exit 2; }
done

sha=$(git -C "$repo" rev-parse --verify "$commit^{commit}")
suite=bookworm
mirror=http://deb.debian.org/debian
arch=$(dpkg --print-architecture)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/tavrine
archives=$cache/apt-archives-$suite
mkdir -p "$archives/partial"
if [ -z "$work" ]; then
    work=$(mktemp -d /var/tmp/tavrine-fresh.XXXXXX)
fi
mkdir -p "$work"
work=$(cd "$work" && pwd)
root=$work/root
logs=$work/logs
# The root, its packages and both builds: a full disk would fail suites
# that have nothing to do with it (and other builds on the machine).
need_gb=${FRESH_DISK_GB:-16}
free_gb=$(df -P -BG "$work" | awk 'NR == 2 {sub("G", "", $4); print $4}')
if [ "$free_gb" -lt "$need_gb" ]; then
    echo "$work has ${free_gb} GB free; the run needs about ${need_gb} GB (FRESH_DISK_GB=N to ask for less)" >&2
    exit 2
fi
mkdir -p "$logs"
xvfb_pid=

leftovers() {
    local canonical found=() p
    canonical=$(readlink -f "$root")
    for p in /proc/[0-9]*; do
        if [ "$(readlink "$p/root" 2>/dev/null)" = "$canonical" ]; then
            found+=("${p#/proc/} $(cat "$p/comm" 2>/dev/null)")
        fi
    done
    [ ${#found[@]} -eq 0 ] || printf '%s\n' "${found[@]}"
}

run_pid=
cleanup() {
    [ -z "$run_pid" ] || kill -KILL "$run_pid" 2>/dev/null || true
    [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
    # A command's namespace ends with it; anything still rooted in the root
    # was not ours to leave.
    local left
    left=$(leftovers)
    if [ -n "$left" ]; then
        echo "killing processes left in the root:"
        echo "$left"
        echo "$left" | awk '{print $1}' | xargs -r kill -9 2>/dev/null || true
    fi
    if [ "$keep" -eq 0 ] && [ -d "$root" ]; then
        rm -rf --one-file-system "$root"
    fi
}
trap cleanup EXIT

stamp() { date -u +%H:%M:%S; }
elapsed() { local s=$1; printf '%dm%02ds' $((s / 60)) $((s % 60)); }
timings=()

# The root debootstrap makes, kept as a tar in the cache between runs under
# the name the package install test gives it, so both share one.
key=$(printf '%s' "$suite minbase $arch $mirror" | sha256sum | cut -c1-12)
tarball=$cache/debootstrap-$suite-$key.tar
started=$SECONDS
if [ ! -f "$tarball" ]; then
    echo "[$(stamp)] debootstrap --variant=minbase $suite (cached as $tarball)"
    made=$(mktemp -d "$cache/debootstrap-XXXXXX")
    if ! debootstrap --variant=minbase --arch="$arch" "$suite" "$made" "$mirror" >"$logs/debootstrap.log" 2>&1; then
        rm -rf --one-file-system "$made" && mkdir -p "$made"
        debootstrap --variant=minbase --arch="$arch" "$suite" "$made" "$mirror" >>"$logs/debootstrap.log" 2>&1 \
            || { tail -20 "$logs/debootstrap.log"; rm -rf --one-file-system "$made"; exit 1; }
    fi
    tar -C "$made" -cf "$tarball.part" . && mv "$tarball.part" "$tarball"
    rm -rf --one-file-system "$made"
fi
rm -rf --one-file-system "$root"
mkdir -p "$root"
tar -C "$root" -xpf "$tarball"
# The tar keeps the mode of debootstrap's private folder: a machine's root
# is open to every user.
chmod 0755 "$root"
timings+=("root from debootstrap: $(elapsed $((SECONDS - started)))")

# What the machine itself has that a newcomer's has too: its resolver, its
# CA certificates (the network may vouch for its own) and its apt sources.
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
mkdir -p "$root/usr/local/share/ca-certificates" "$root/etc/ssl/certs"
cp -L /usr/local/share/ca-certificates/*.crt "$root/usr/local/share/ca-certificates/" 2>/dev/null || true
cp -L /etc/ssl/certs/ca-certificates.crt "$root/etc/ssl/certs/ca-certificates.crt"
if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    rm -f "$root/etc/apt/sources.list"
    cp /etc/apt/sources.list.d/debian.sources "$root/etc/apt/sources.list.d/"
elif [ -f /etc/apt/sources.list ]; then
    cp /etc/apt/sources.list "$root/etc/apt/sources.list"
fi
# No daemon starts in a chroot.
printf '#!/bin/sh\nexit 101\n' > "$root/usr/sbin/policy-rc.d"
chmod +x "$root/usr/sbin/policy-rc.d"

packages() { chroot "$root" dpkg-query -W -f '${db:Status-Abbrev} ${Package}\n' | awk '$1 == "ii" {print $2}' | sort; }
packages > "$logs/packages-minbase.txt"

# Runs a command line in the root: fresh mount and PID namespaces whose
# root it is (a mount point of its own, as a machine's / is, so
# tests can make their mounts private; its /proc, the machine's /sys and /dev, a /run of its own, the
# kept apt downloads and the caches), ended with every process in it when
# this shell's child ends or is killed. Extra binds as FROM:TO in BINDS.
# With IN_ROOT_EXEC=1 (in a subshell of its own) the subshell becomes that
# child, so that killing it ends the namespace: unshare ignores SIGTERM.
BINDS=()
in_root() {
    local binds=("$archives:/var/cache/apt/archives" "${BINDS[@]}")
    if [ "$caches" -eq 1 ]; then
        local h=$HOME
        mkdir -p "$h/.cache/ccache" "$h/.cache/go-build" "$h/go/pkg/mod" "$cache/cargo" "$h/.cargo/registry"
        binds+=("$h/.cache/ccache:/root/.cache/ccache" "$h/.cache/go-build:/root/.cache/go-build"
                "$h/go/pkg/mod:/root/go/pkg/mod" "$cache/cargo:/root/.cache/tavrine/cargo"
                "$h/.cargo/registry:/root/.cargo/registry")
    fi
    ${IN_ROOT_EXEC:+exec} unshare --mount --pid --fork --kill-child --propagation private -- /bin/sh -c '
        r=$1; cmd=$2; shift 2
        mount --bind "$r" "$r" &&
        mount -t proc proc "$r/proc" &&
        mount --rbind /sys "$r/sys" && mount --make-rslave "$r/sys" &&
        mount --rbind /dev "$r/dev" && mount --make-rslave "$r/dev" &&
        mount -t tmpfs -o mode=0755 tmpfs "$r/run" || exit 97
        for b in "$@"; do
            from=${b%%:*}; to=$r${b#*:}
            mkdir -p "$to" && mount --bind "$from" "$to" || exit 97
        done
        # The root becomes the namespace'"'"'s own root, not a chroot inside the
        # host'"'"'s tree: a process that makes a mount namespace of its own then
        # still reads paths (/proc/PID/exe, its own) as a machine'"'"'s.
        cd "$r" && mkdir -p .host && pivot_root . .host && cd / && umount -l /.host && rmdir /.host || exit 97
        # PID 1 of the namespace: it stays, so orphans are reaped while the
        # command runs, and the namespace ends with it.
        /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
            HOME=/root USER=root LOGNAME=root SHELL=/bin/bash LANG=C.UTF-8 TERM=dumb \
            NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt ${DISPLAY:+DISPLAY=$DISPLAY} \
            /bin/bash -c "$cmd" &
        wait $!
    ' sh "$root" "$1" "${binds[@]}"
}

# Runs a step, its output to logs/NAME.log, and records its time.
step() {
    local name=$1 cmd=$2 label=${3:-$2} rc=0 t=$SECONDS
    echo "[$(stamp)] $label"
    in_root "$cmd" >"$logs/$name.log" 2>&1 || rc=$?
    timings+=("$label: $(elapsed $((SECONDS - t))) (exit $rc)")
    local left
    left=$(leftovers)
    [ -z "$left" ] || { echo "left behind by $label:"; echo "$left"; }
    return $rc
}

failed_steps=()
started=$SECONDS
step prerequisites "apt-get update && apt-get install -y --no-install-recommends git make" \
    || { tail -20 "$logs/prerequisites.log"; exit 1; }
packages > "$logs/packages-prerequisites.txt"

git clone -q --no-local "$repo" "$root/root/tavrine"
git -C "$root/root/tavrine" checkout -q --detach "$sha"
timings+=("clone of $sha: done")
mvars=${make_vars[*]-}

# `make run` under an Xvfb of this script's, until a frame shows: Xvfb keeps
# its screen in a file (-fbdir), read here without any other program. The
# root is black (-br); the window, light or dark, covers far more than the
# fifth of the screen asked for.
drawn() {
    python3 - "$1" "${2-}" <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
h = struct.unpack(">25I", data[:100])
header, width, height, bpp, line, ncolors = h[0], h[4], h[5], h[11], h[12], h[19]
pixels = data[header + 12 * ncolors:]
lit = 0
for y in range(0, height, 4):
    row = pixels[y * line:(y + 1) * line]
    for x in range(0, width, 4):
        lit += row[x * 4:x * 4 + 3] != b"\0\0\0"
if len(sys.argv) > 2 and sys.argv[2]:
    raw = b"".join(b"\0" + b"".join(pixels[y * line + x * 4:y * line + x * 4 + 3][::-1] for x in range(width))
                   for y in range(height))
    chunk = lambda t, d: struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
    open(sys.argv[2], "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                                  + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
sys.exit(0 if lit * 5 > (width // 4) * (height // 4) else 1)
PY
}

mkdir -p "$work/fb"
exec 9>"$work/display"
Xvfb -displayfd 9 -screen 0 1280x800x24 -br -nolisten tcp -fbdir "$work/fb" >"$logs/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 9>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
display=:$(head -n1 "$work/display")
echo "[$(stamp)] cd tavrine && make run $mvars   (DISPLAY=$display, until the window is drawn)"
t=$SECONDS
BINDS=(/tmp/.X11-unix:/tmp/.X11-unix)
DISPLAY=$display IN_ROOT_EXEC=1 in_root "cd /root/tavrine && make run $mvars" >"$logs/make-run.log" 2>&1 &
run_pid=$!
BINDS=()
result="ended before a window was drawn"
seen=0
while kill -0 "$run_pid" 2>/dev/null; do
    sleep 2
    if drawn "$work/fb/Xvfb_screen0"; then
        seen=$((seen + 1))
        # Drawn twice in a row: the first frame of a window is not yet all of it.
        if [ $seen -ge 2 ]; then
            sleep 2
            drawn "$work/fb/Xvfb_screen0" "$logs/window.png" || true
            result="window drawn (logs/window.png)"
            break
        fi
    else
        seen=0
    fi
done
kill -KILL "$run_pid" 2>/dev/null || true
wait "$run_pid" 2>/dev/null || true
run_pid=
kill "$xvfb_pid" 2>/dev/null || true
wait "$xvfb_pid" 2>/dev/null || true
xvfb_pid=
timings+=("make run $mvars: $(elapsed $((SECONDS - t))) ($result)")
left=$(leftovers)
[ -z "$left" ] || { echo "left behind by make run:"; echo "$left"; }
[ "$result" != "ended before a window was drawn" ] || failed_steps+=("make run: $result (tail of logs/make-run.log below)")

# After the suites, the processes still in the command's namespace besides
# its first and this shell: what a test left behind.
survivors='rc=$?; sleep 2
for p in /proc/[0-9]*; do
    n=${p#/proc/}; read -r _ _ _ parent _ 2>/dev/null <"$p/stat" || continue
    [ "$n" = 1 ] || [ "$n" = $$ ] || [ "$parent" = $$ ] || echo "left behind by a test: $n $(tr "\0" " " <"$p/cmdline")"
done
exit $rc'
if [ "$run_only" -eq 0 ] && [ ${#failed_steps[@]} -eq 0 ]; then
    for preset in default asan; do
        step make-test-$preset "cd /root/tavrine && make test-$preset $mvars; $survivors" "cd tavrine && make test-$preset $mvars" || failed_steps+=("make test-$preset")
        grep '^left behind by a test' "$logs/make-test-$preset.log" || true
    done
fi
packages > "$logs/packages-after.txt"

# The summary.
echo
echo "== fresh-machine run of $sha in $root"
echo "== installed"
echo "newcomer's prerequisites: $(comm -13 "$logs/packages-minbase.txt" "$logs/packages-prerequisites.txt" | wc -l) Debian packages ($(comm -13 "$logs/packages-minbase.txt" "$logs/packages-prerequisites.txt" | tr '\n' ' '))"
by_make=$(comm -13 "$logs/packages-prerequisites.txt" "$logs/packages-after.txt")
echo "by make: $(echo "$by_make" | grep -c . || true) Debian packages (listed in logs/packages-after.txt; Go: $(echo "$by_make" | grep '^golang-' | tr '\n' ' '))"
if [ -d "$root/root/tavrine/tools/npm/node_modules" ]; then
    echo "npm packages: $(ls "$root/root/tavrine/tools/npm/node_modules" | grep -v '^\.' | tr '\n' ' ')"
fi
for b in build build-asan; do
    [ -d "$root/root/tavrine/$b" ] && echo "disk: $(du -sh "$root/root/tavrine/$b" | cut -f1) in $b"
done
echo "== times"
printf '%s\n' "${timings[@]}"
echo "== failed"
# From ctest's own output in the step's log (it prints a failed test's
# output after its result line): each failed suite and its failure lines.
for preset in default asan; do
    log=$logs/make-test-$preset.log
    [ -f "$log" ] || continue
    sed -n '/^The following tests FAILED:/,/^Errors while running CTest/p' "$log" \
        | sed -n 's/^[[:space:]]*\([0-9]*\) - \(.*\)$/\1 \2/p' | while read -r number rest; do
        echo "$preset: $rest"
        awk -v n="$number" '$0 ~ "^ *[0-9]+/[0-9]+ Test +#" n ":" {on=1; next} on && /^ *[0-9]+\/[0-9]+ Test +#/ {exit} on' "$log" \
            | grep -E -i 'Failure|FAIL!|Value of|Expected|Which is|Actual|returned FALSE|error|Sanitizer|Timeout|missing|not found' \
            | grep -v -E '^\[  PASSED|^\[       OK' | head -14 | sed 's/^/    /' || true
    done
done
for s in "${failed_steps[@]}"; do
    echo "step: $s"
    case $s in make\ run*) tail -25 "$logs/make-run.log" | sed 's/^/    /' ;;
               *) grep -h -A40 'tests FAILED\|Error [0-9]' "$logs"/make-test-*.log | tail -40 | sed 's/^/    /' ;;
    esac
done
[ ${#failed_steps[@]} -eq 0 ] && echo "none" || true
echo "logs: $logs"
[ ${#failed_steps[@]} -eq 0 ]
