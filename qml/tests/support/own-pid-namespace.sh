#!/bin/sh
# Runs the command in a PID namespace of its own with its own /proc, so it
# sees only its own processes; where the machine refuses namespaces, runs
# it as it is (the command then learns so from TAVRINE_TEST_PID_NAMESPACE).
# A shell stays the namespace's first process and collects its orphans.
if unshare --pid --fork --mount-proc true 2>/dev/null; then
    exec unshare --pid --fork --mount-proc env TAVRINE_TEST_PID_NAMESPACE=1 \
        sh -c '"$@"; status=$?; exit $status' sh "$@"
fi
exec "$@"
