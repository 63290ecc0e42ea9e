#!/usr/bin/env bash
# The long kill-and-restart soak: a LAN member SIGKILLed 50 times (or $1) at random moments while
# it receives a clip over the LAN, captures one or receives a file, each start showing its window
# within 3 s. CTest runs the same test with 10 kills, as a hang check. Needs the ci build
# (cmake --build --preset ci --target kst_tests kestralon) and network namespaces (root).
# KST_SOAK_SEED repeats a run's random moments.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
tests=build/ci/tests/kst_tests
program=build/ci/kestralon
for f in "$tests" "$program"; do
  [[ -x $f ]] || { echo "lan_kill_restart: build $f first (cmake --build --preset ci --target kst_tests kestralon)" >&2; exit 2; }
done
# The run takes a while: it runs copies, so a rebuild meanwhile changes nothing under it.
copies=$(mktemp -d "${TMPDIR:-/tmp}/lan-kill-restart.XXXXXX")
trap 'rm -rf "$copies"' EXIT
cp "$tests" "$program" "$copies/"
KST_SOAK_KILLS="${1:-50}" KST_SOAK_WINDOW_MS=3000 KST_SOAK_PROGRAM="$copies/kestralon" "$copies/kst_tests" --gtest_filter='LanKillRestart.*'
