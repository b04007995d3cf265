#!/bin/sh
# The self-test runner's verdicts, against stand-in programs: only a run
# that ends on its own with a clean report passes; a failed check, a crash
# after the report was written and a missing report fail, and the report's
# FAIL lines are printed.
#   runner-verdicts.sh <runner>
set -u
runner=$1
work=$(mktemp -d) || exit 2
trap 'rm -rf "$work"' EXIT

program() { # name, body
    printf '#!/bin/sh\n%s\n' "$2" > "$work/$1"
    chmod +x "$work/$1"
}
program clean 'printf "passed 2, failed 0\nok    A — b\nok    A — c\n" > "$TAVRINE_SELFTEST"'
program failing 'printf "passed 1, failed 1\nok    A — b\nFAIL  A — c\n" > "$TAVRINE_SELFTEST"; exit 1'
program crashing 'printf "passed 1, failed 0\nok    A — b\n" > "$TAVRINE_SELFTEST"; kill -SEGV $$'
program silent 'exit 0'
# The program sees only the run's own folders, never the caller's.
program private '[ "$HOME" != "$CALLER_HOME" ] && [ "$TMPDIR" != "$CALLER_TMPDIR" ] \
    && [ "$(stat -c %a "$XDG_RUNTIME_DIR")" = 700 ] && [ -d "$XDG_CONFIG_HOME" ] && [ -d "$XDG_DATA_HOME" ] \
    && [ -d "$XDG_CACHE_HOME" ] && [ -n "$DBUS_SESSION_BUS_ADDRESS" ] && [ -n "$DISPLAY" ] \
    && printf "passed 0, failed 0\n" > "$TAVRINE_SELFTEST"'

status=0
expect() { # program, exit status, text the output must hold
    out=$(CALLER_HOME=$HOME CALLER_TMPDIR=${TMPDIR:-/tmp} "$runner" "$work/$1" "$work/report/$1.txt" 2>&1)
    code=$?
    if [ "$code" -ne "$2" ]; then
        echo "$1: exit status $code, expected $2"; echo "$out"; status=1
    elif ! printf '%s\n' "$out" | grep -qF -- "$3"; then
        echo "$1: the output lacks \"$3\""; echo "$out"; status=1
    fi
}
expect clean 0 "passed 2, failed 0"
expect failing 1 "FAIL  A — c"
expect crashing 1 "exit status 139"
expect silent 1 "no report"
expect private 0 "passed 0, failed 0"
exit $status
