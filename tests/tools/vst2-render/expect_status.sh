#!/bin/sh
# expect_status.sh STATUS COMMAND... : runs COMMAND and passes when it exits with STATUS.
expected=$1
shift
"$@"
status=$?
if [ "$status" -ne "$expected" ]; then
    echo "expected exit status $expected, got $status" >&2
    exit 1
fi
