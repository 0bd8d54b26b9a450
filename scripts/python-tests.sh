#!/usr/bin/env bash
# Runs the Python tests (tests/python) under CPython 3.13 inside the isolated
# runner, against the modules and simulated controller of a build.
#   scripts/python-tests.sh [build dir, default build] [test name pattern...]
# Ends with the line "N passed, N failed"; exits non-zero when a test failed.
#
# For an address/undefined-behaviour build (build-asan) the interpreter gets
# the sanitizer runtime preloaded, as an instrumented module needs, and every
# report of any process of the run (the interpreter, its children, the
# simulated controller) goes to a file: one report fails the run.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$ROOT"
build=${1:-build}
shift || true
python=$(find_python313) || { echo "python-tests: CPython 3.13 not found (see scripts/install-deps.sh)" >&2; exit 1; }
for f in "$build"/python/orvaneqelm.cpython-313-*.so "$build"/python/orvanezkt.cpython-313-*.so "$build/sim/orvane_sim_server"; do
  [[ -e "$f" ]] || { echo "python-tests: $f is missing; build $build first" >&2; exit 1; }
done

# A crash of the interpreter leaves a core file where the system writes them to
# the working folder; the native stacks of its threads are printed from it.
ulimit -c unlimited 2>/dev/null || true
started=$(mktemp)
trap 'rm -f "$started"' EXIT
crash_stacks() {
  local core
  for core in core core.[0-9]*; do
    [[ -f "$core" && "$core" -nt "$started" ]] || continue
    echo "=== native stacks of the crashed interpreter ($core)"
    if command -v gdb >/dev/null; then
      gdb -batch -nx -ex "info threads" -ex "thread apply all bt 40" "$python" "$core" 2>&1 | grep -v '^\[New LWP'
    else
      echo "python-tests: gdb is missing; the core file is kept" >&2
      continue
    fi
    rm -f "$core"
  done
}

sanitizers=$(sed -n 's/^ORVANE_SANITIZE:STRING=//p' "$build/CMakeCache.txt" 2>/dev/null)
if [[ -z "$sanitizers" ]]; then
  scripts/isolated.sh "$python" -B tests/python/run_tests.py "$build" "$@"
  status=$?
  ((status > 128)) && crash_stacks
  exit $status
fi

compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:FILEPATH=//p' "$build/CMakeCache.txt")
preload=()
for pair in address:libasan.so undefined:libubsan.so; do
  [[ ",$sanitizers," == *",${pair%%:*},"* ]] || continue
  lib=$("$compiler" -print-file-name="${pair#*:}")
  [[ "$lib" == /* && -e "$lib" ]] || { echo "python-tests: $compiler has no ${pair#*:}" >&2; exit 1; }
  preload+=("$lib")
done
reports=$(mktemp -d)
trap 'rm -rf "$reports" "$started"' EXIT
# new_delete_type_mismatch and the suppressions: inside Fast DDS
# (cmake/sanitizer_defaults.cpp). detect_leaks: the interpreter does not free
# all it allocates at exit; the C++ tests of the sanitizer build check the
# native code for leaks.
export ASAN_OPTIONS="new_delete_type_mismatch=0:detect_leaks=0:suppressions=$ROOT/cmake/asan.supp:log_path=$reports/asan${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
preload_list=$(IFS=:; echo "${preload[*]}")
scripts/isolated.sh env LD_PRELOAD="$preload_list" "$python" -B tests/python/run_tests.py "$build" "$@"
status=$?
if compgen -G "$reports/*" >/dev/null; then
  for report in "$reports"/*; do
    echo "=== sanitizer report: $(basename "$report")"
    cat "$report"
  done
  echo "python-tests: the sanitizers reported the errors above" >&2
  status=1
fi
exit $status
