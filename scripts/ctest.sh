#!/usr/bin/env bash
# Runs CTest in BUILD_DIR with the arguments given, showing the output of failing tests, then lists the test
# functions that skipped and why: CTest counts them as passed and shows no output of a passing test.
# Exits with CTest's code.
# Usage: scripts/ctest.sh BUILD_DIR [CTEST_ARG...]
set -euo pipefail
cd "$1"
shift
log=Testing/Temporary/LastTest.log
rm -f "$log"  # a run that tests nothing writes none, and an old one would list old skips
status=0
ctest --output-on-failure --parallel "$(nproc)" "$@" || status=$?
if [ -f "$log" ]; then
    # The log holds each test's whole output after its "N/M Test: NAME" line.
    awk '/^[0-9]+\/[0-9]+ Test: / { test = $3 }
         sub(/^SKIP   : /, "") { skipped[++n] = test "  " $0 }
         END { if (n) print "Skipped:"; for (i = 1; i <= n; i++) print "  " skipped[i] }' "$log"
fi
exit "$status"
