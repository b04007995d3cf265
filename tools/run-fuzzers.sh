#!/usr/bin/env bash
# Builds the libFuzzer targets of every reader of outside input with clang
# and sanitizers in build-fuzz/, then runs each for a bounded time (default
# 60 s). Any crash, leak or sanitizer report fails the run; the reproducer is
# left in build-fuzz/fuzz-artifacts/. Seeds: <module>/fuzz/seeds/<name>/,
# and the inputs that once failed, <module>/fuzz/regressions/<name>/.
# Needs clang and libclang-rt-14-dev (apt-get install clang libclang-rt-14-dev).
#
#   tools/run-fuzzers.sh [seconds] [name...]    (names without "fuzz_")
set -euo pipefail
seconds=${1:-60}
shift || true
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-fuzz
all=(share_link base64 body settings_file traffic_file profiles_file geo_tags routing_text qr_image doh_answer core_reply core_request core_config)
names=("$@")
[ ${#names[@]} -gt 0 ] || names=("${all[@]}")

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DTAVRINE_BUILD_TESTS=OFF -DTAVRINE_FUZZ=ON >/dev/null
cmake --build "$build" -j "${JOBS:-4}" --target "${names[@]/#/fuzz_}"

mkdir -p "$build/fuzz-artifacts"
export QT_QPA_PLATFORM=offscreen
# The file-store targets save (and sync) a file per input; on a memory
# file system that costs nothing, and they run up to ten times as many.
[ -d /dev/shm ] && [ -w /dev/shm ] && export TMPDIR=/dev/shm
for name in "${names[@]}"; do
    program=$(find "$build" -type f -name "fuzz_$name" -perm -u+x | head -n 1)
    seeds=$(find "$root/desktop" "$root/native" -type d -path "*/fuzz/seeds/$name" | head -n 1)
    regressions=$(find "$root/desktop" "$root/native" -type d -path "*/fuzz/regressions/$name" | head -n 1)
    corpus=$build/fuzz-corpus/$name
    mkdir -p "$corpus"
    echo "== fuzz_$name for ${seconds}s"
    "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
        -close_fd_mask=2 -print_final_stats=1 -artifact_prefix="$build/fuzz-artifacts/$name-" \
        "$corpus" ${seeds:+"$seeds"} ${regressions:+"$regressions"}
done
