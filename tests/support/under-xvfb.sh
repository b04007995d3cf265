#!/bin/sh
# Runs a command under an X server of its own (Xvfb, one 1280x800x24
# screen) and ends the server with it, however the command ends. The server
# and the command both get a parent-death signal from this script, so a test
# that ctest's timeout (or anything else) kills takes its server along, and
# its own children with it, which carry such a signal too. Xvfb chooses a
# free display itself (-displayfd): suites started at once never race for
# one, in a chroot as on the machine.
#   under-xvfb.sh COMMAND [ARG...]
set -u
dir=$(mktemp -d "${TMPDIR:-/tmp}/under-xvfb.XXXXXX") || exit 1
trap 'rm -rf "$dir"' EXIT
mkfifo "$dir/display" || exit 1

# -noreset: without it the server starts over when its last client leaves
# and refuses the next one for a while.
setpriv --pdeathsig KILL Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset \
    3>"$dir/display" >"$dir/xvfb.log" 2>&1 </dev/null &
server=$!
read -r display <"$dir/display"
if [ -z "$display" ]; then
    echo "under-xvfb: Xvfb did not start:" >&2
    cat "$dir/xvfb.log" >&2
    exit 1
fi

# The command keeps this script's input; a signal meant for the script ends
# the command, and the server after it.
exec 4<&0
trap 'kill -TERM "$child" 2>/dev/null' TERM INT HUP
DISPLAY=:$display setpriv --pdeathsig KILL -- "$@" <&4 4<&- &
child=$!
exec 4<&-
status=0
wait "$child" || status=$?
# A trapped signal ends the wait, not the command: wait for it again.
while kill -0 "$child" 2>/dev/null; do
    status=0
    wait "$child" || status=$?
done
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
exit "$status"
