#!/usr/bin/env bash
# Builds the threaded tests listed in scripts/tsan-tests.txt with the thread
# sanitizer and runs them inside the isolated runner.
# Each line of the list: <test target> [gtest filter]
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$ROOT"
mapfile -t entries < <(grep -v '^\s*\(#\|$\)' scripts/tsan-tests.txt)
targets=()
for e in "${entries[@]}"; do targets+=("${e%% *}"); done
configure build-tsan -DORVANE_SANITIZE=thread "${SANITIZER_BUILD_ARGS[@]}" || exit 1
# Helper programs that the listed tests start in a second process; built too
# (when this configuration has them) so those tests find them.
helpers=(orvane_sim_server middleware2_rpc_peer zkt_impl_client_peer)
known=$(cmake --build build-tsan --target help 2>/dev/null)
for h in "${helpers[@]}"; do
  grep -Eq "^(\.\.\. )?$h(:| |\$)" <<<"$known" && targets+=("$h")
done
cmake --build build-tsan -j "$JOBS" --target "${targets[@]}" || exit 1
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$ROOT/scripts/tsan.supp ${TSAN_OPTIONS:-}"
status=0
for e in "${entries[@]}"; do
  read -r target filter <<<"$e"
  echo "--- $target ${filter:-}"
  scripts/isolated.sh "build-tsan/tests/bin/$target" ${filter:+--gtest_filter="$filter"} || status=1
done
exit $status
