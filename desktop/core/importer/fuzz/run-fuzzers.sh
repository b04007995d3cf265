#!/usr/bin/env bash
# Builds the importer's libFuzzer targets with clang in build-fuzz/ and runs
# each for a bounded time (default 60 s). Any crash, leak or sanitizer report
# fails the run; the reproducer is left in build-fuzz/fuzz-artifacts/.
# Needs clang and libclang-rt-14-dev (apt-get install clang libclang-rt-14-dev).
set -euo pipefail
seconds=${1:-60}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../../.." && pwd)
build=$root/build-fuzz

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DTAVRINE_BUILD_TESTS=OFF -DTAVRINE_FUZZ=ON >/dev/null
cmake --build "$build" -j "${JOBS:-3}" --target fuzz_share_link fuzz_base64 fuzz_body

mkdir -p "$build/fuzz-artifacts"
for name in share_link base64 body; do
    corpus=$build/fuzz-corpus/$name
    mkdir -p "$corpus"
    echo "== fuzz_$name for ${seconds}s"
    "$build/desktop/core/importer/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -max_len=65536 -print_final_stats=1 -artifact_prefix="$build/fuzz-artifacts/$name-" \
        "$corpus" "$here/seeds/$name"
done
