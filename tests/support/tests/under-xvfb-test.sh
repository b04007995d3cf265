#!/bin/sh
# The X server of under-xvfb.sh lives exactly as long as its command: gone
# when the command ends, and both gone when the starter itself is killed
# with SIGKILL, as ctest's timeout kills a test.
#   under-xvfb-test.sh PATH/TO/under-xvfb.sh
set -u
starter=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/under-xvfb-test.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# The pid of the Xvfb whose parent is $1, or nothing.
server_of() {
    for stat in /proc/[0-9]*/stat; do
        read -r pid comm _ ppid _ 2>/dev/null <"$stat" || continue
        [ "$ppid" = "$1" ] && [ "$comm" = "(Xvfb)" ] && echo "$pid"
    done
}
alive() { [ -d "/proc/$1" ] && ! grep -q '^State:.*Z' "/proc/$1/status" 2>/dev/null; }
gone_within() { # pid seconds*10
    n=0
    while alive "$1"; do
        n=$((n + 1))
        [ $n -gt "$2" ] && return 1
        sleep 0.1
    done
}

# The command's status comes back, and it ran on the server's display.
timeout -s KILL 30 "$starter" sh -c 'case $DISPLAY in :[0-9]*) [ -S "/tmp/.X11-unix/X${DISPLAY#:}" ] && exit 3 ;; esac; exit 1'
status=$?
[ $status -eq 3 ] || fail "the command's status 3 with its display's socket present, got $status"

# Ended with the command.
"$starter" sh -c 'while [ ! -e "$1/go" ]; do sleep 0.1; done' sh "$work" &
wrapper=$!
n=0
while [ -z "$(server_of $wrapper)" ] && [ $n -lt 100 ]; do n=$((n + 1)); sleep 0.1; done
server=$(server_of $wrapper)
[ -n "$server" ] || fail "no Xvfb started by the starter"
touch "$work/go"
gone_within $wrapper 100 || { fail "the starter did not end with its command"; kill -KILL $wrapper; }
wait $wrapper 2>/dev/null
[ -z "$server" ] || gone_within "$server" 20 || { fail "Xvfb $server still runs after its command ended"; kill "$server"; }

# Killed: the server and the command go with the starter.
"$starter" sh -c 'echo $$ > "$1/command"; exec sleep 600' sh "$work" &
wrapper=$!
n=0
while { [ ! -s "$work/command" ] || [ -z "$(server_of $wrapper)" ]; } && [ $n -lt 100 ]; do n=$((n + 1)); sleep 0.1; done
server=$(server_of $wrapper)
command=$(cat "$work/command" 2>/dev/null)
if [ -z "$server" ] || [ -z "$command" ]; then
    fail "the starter did not start both Xvfb and the command"
else
    kill -KILL $wrapper
    wait $wrapper 2>/dev/null
    gone_within "$server" 50 || { fail "Xvfb $server outlived its killed starter"; kill "$server"; }
    gone_within "$command" 50 || { fail "the command $command outlived its killed starter"; kill "$command"; }
fi
exit $failed
