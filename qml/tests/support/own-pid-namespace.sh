#!/bin/sh
# Runs the command in a PID namespace of its own with its own /proc, so it
# sees only its own processes: as root directly, else inside a user
# namespace of its own. Where the machine refuses both, runs it as it is;
# the command learns which from TAVRINE_TEST_PID_NAMESPACE.
# A shell stays the namespace's first process and collects its orphans.
for user in "" "--user --map-root-user"; do
    # shellcheck disable=SC2086
    if unshare $user --pid --fork --mount-proc true 2>/dev/null; then
        # shellcheck disable=SC2086
        exec unshare $user --pid --fork --mount-proc env TAVRINE_TEST_PID_NAMESPACE=1 \
            sh -c '"$@"; status=$?; exit $status' sh "$@"
    fi
done
exec "$@"
