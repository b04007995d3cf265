#!/bin/sh
# Runs the program's built-in self-test under Xvfb on a private session bus,
# with temporary home, temp and XDG folders of its own, so that neither the
# user's data nor another test's is touched.
#   tools/run-selftest.sh <tavrine program> <report path>
# The report, its progress trace and the window images stay at the report
# path; the exit status is 0 only when the run ended on its own with every
# check passed. The report's failures are printed.
set -u
here=$(cd "$(dirname "$0")" && pwd)
program=$1
report=$2

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tavrine-selftest-run.XXXXXX") || exit 2
trap 'rm -rf "$scratch"' EXIT INT TERM
mkdir -p "$scratch/tmp" "$scratch/home" "$scratch/runtime" "$scratch/config" "$scratch/data" "$scratch/cache"
chmod 0700 "$scratch/runtime"

# The trace and the exit file are appended to: start them afresh, and leave
# no earlier report that could stand in for a missing one.
mkdir -p "$(dirname "$report")"
rm -f "$report" "$report.progress" "$report.exit" "$report".*.png

env TMPDIR="$scratch/tmp" HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime" \
    XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" XDG_CACHE_HOME="$scratch/cache" \
    QT_QPA_PLATFORM=xcb TAVRINE_SELFTEST="$report" \
    "$here/../tests/support/under-xvfb.sh" dbus-run-session -- "$program"
code=$?

if [ ! -s "$report" ]; then
    echo "self-test: no report at $report (exit status $code)"
    [ -f "$report.progress" ] && tail -n 20 "$report.progress"
    exit 1
fi
head -n 1 "$report"
grep '^FAIL' "$report"
if [ "$code" -ne 0 ]; then
    echo "self-test: exit status $code; report, trace and window images at $report*"
    exit 1
fi
exit 0
