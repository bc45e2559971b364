#!/usr/bin/env bash
# Runs a 32-bit test program under valgrind's DRD race detector. DRD runs the program natively, so a
# kernel that runs no 32-bit x86 programs cannot host it: the test is then reported as skipped (77),
# never as passed.
#   under_drd.sh VALGRIND PROGRAM [ARGUMENTS...]
set -uo pipefail
valgrind=$1 program=$2
shift 2
if ! "$program" --gtest_list_tests >/dev/null 2>&1; then
  echo "SKIPPED: this kernel does not run 32-bit x86 programs directly, which DRD needs"
  exit 77
fi
exec "$valgrind" --tool=drd --error-exitcode=1 -q "$program" "$@"
