#!/bin/sh
# Plants one fault in the real program, walks only the stages that reach
# the broken control, and passes only when the walk fails on the check
# meant to catch that fault: each pattern given has to match a FAIL line.
#   planted-fault.sh <runner> <program> <report> <fault> <stages> <FAIL line pattern>...
set -u
runner=$1 program=$2 report=$3 fault=$4 stages=$5
shift 5

TAVRINE_SELFTEST_PLANT=$fault TAVRINE_SELFTEST_ONLY=$stages "$runner" "$program" "$report"
code=$?
if [ ! -s "$report" ]; then
    echo "planted $fault: the walk wrote no report"
    exit 1
fi
if ! grep -q "^note  .* — planted: $fault\$" "$report"; then
    echo "planted $fault: the walk planted nothing"
    exit 1
fi
if [ "$code" -eq 0 ]; then
    echo "planted $fault: the walk passed"
    exit 1
fi
status=0
for pattern in "$@"; do
    if ! grep -Eq -- "^FAIL  $pattern" "$report"; then
        echo "planted $fault: no FAIL line matches \"$pattern\""
        status=1
    fi
done
[ "$status" -eq 0 ] && echo "planted $fault: caught"
exit $status
