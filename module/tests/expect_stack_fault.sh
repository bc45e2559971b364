#!/usr/bin/env bash
# Shows end to end that a Windows module file built to assume the 16-byte aligned stack this
# platform's ABI promises (-mno-stackrealign -mincoming-stack-boundary=4) fails when a host calls it
# with less, and that the project's calls into a DLL really are misaligned:
#   expect_stack_fault.sh DLL FINGERPRINT [EMULATOR]
# The fingerprint's module-file sections through DLL must run to the end with every call at
# ESP % 16 == 0 (what the DLL assumes), and end by a segmentation fault with every call at 4, 8 or 12
# and with the misalignments in turn, as the tests make them.
set -uo pipefail
dll=$1 fingerprint=$2
shift 2
run=("$@" "$fingerprint" --module-file "$dll")
status=0
segfault=$((128 + 11))

"${run[@]}" --stack-misalignment 0 >/dev/null
code=$?
if [ "$code" -eq 0 ]; then
  echo "ESP % 16 == 0 at every call: runs to the end"
else
  echo "FAIL: with the stack it assumes, the DLL should run; it ended with status $code"
  status=1
fi

for misalignment in 4 8 12 "each in turn"; do
  if [ "$misalignment" = "each in turn" ]; then
    "${run[@]}" >/dev/null 2>&1
  else
    "${run[@]}" --stack-misalignment "$misalignment" >/dev/null 2>&1
  fi
  code=$?
  if [ "$code" -eq "$segfault" ]; then
    echo "ESP % 16 == $misalignment: a segmentation fault, as expected"
  else
    echo "FAIL: ESP % 16 == $misalignment should end by a segmentation fault; it ended with status $code"
    status=1
  fi
done
exit $status
