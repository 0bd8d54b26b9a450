#!/usr/bin/env bash
# What a machine loaded far past its cores does to the demo, the README's
# example and the collision monitor: runs them beside the load and counts the
# runs that failed and the monitor's halts of an arm it could not see. Prints
# figures; asserts nothing (a failed run is counted, not an error of this
# script). Needs root (the isolated runner) and a configured release build.
#
#   bench/busy_machine.sh readme [--copies N] [--rounds R] [--busy P] [--one-session] [BUILD]
#       N copies of the README's example at once (default 6), R rounds
#       (default 2), beside P spinning processes per core (default 4), each
#       copy through examples/demo.sh in an isolated runner of its own, as
#       `bash scripts/run.sh my_program.py` runs it.
#   bench/busy_machine.sh demo [--runs R] [--busy P] [--beside COMMAND] [BUILD]
#       the demo through the run command (`bash scripts/run.sh`, which uses
#       build/), R times one after the other (default 3), beside COMMAND
#       (default "bash scripts/test.sh"), started once before the first run
#       and ended after the last, and P spinning processes per core (default 0).
#   bench/busy_machine.sh false-stops [--copies N] [--seconds S] [--busy P] [--one-session] [BUILD]
#       N copies of BM_MonitorFalseStops/load:0 at once (default 6: each pair
#       beside 5 other streaming pairs), S seconds each (default 60).
#
# BUILD defaults to build/. KEEP_WORK=1 keeps the runs' outputs and says where. The spinning processes run each in a session of
# their own, as other programs load a machine (bench/support/busy_loops.h),
# and so do the copies, as programs started from terminals of their own; with
# --one-session the copies share this script's session, as commands started
# with & from one shell do, and the scheduler gives them together the share of
# one session.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"
cd "$ROOT"

usage() {
  sed -n '/^#   bench/,/^set /p' "${BASH_SOURCE[0]}" | grep '^#' | sed 's/^# \{0,1\}//' >&2
  exit 2
}
# The monitor's line for an arm out of sight, for an approach, and for a
# cycle of its own that came late (the program itself kept from a core).
OUT_OF_SIGHT="has sent no recent joint positions"
APPROACH="are about to collide"
OVERRUN="than the desired loop interval"

mode=${1:-}
[[ -n "$mode" ]] || usage
shift
copies=6 rounds=2 runs=3 seconds=60 busy=
own_session=(setsid)
beside="bash scripts/test.sh"
build=build
while (($#)); do
  case $1 in
    --copies) copies=${2:?}; shift 2 ;;
    --rounds) rounds=${2:?}; shift 2 ;;
    --runs) runs=${2:?}; shift 2 ;;
    --seconds) seconds=${2:?}; shift 2 ;;
    --busy) busy=${2:?}; shift 2 ;;
    --beside) beside=${2:?}; shift 2 ;;
    --one-session) own_session=(); shift ;;
    -*) usage ;;
    *) build=$1; shift ;;
  esac
done
case $mode in
  readme) busy=${busy:-4} ;;
  demo | false-stops) busy=${busy:-0} ;;
  *) usage ;;
esac
build=$(cd "$build" && pwd) || exit 2
python=$(find_python313) || { echo "busy_machine: no CPython 3.13 found" >&2; exit 1; }
work=$(mktemp -d)
busy_pids=()
beside_pid=
finish() {
  ((${#busy_pids[@]})) && kill -KILL "${busy_pids[@]}" 2>/dev/null
  if [[ -n "$beside_pid" ]]; then
    kill -TERM -- "-$beside_pid" 2>/dev/null
    wait "$beside_pid" 2>/dev/null
  fi
  wait 2>/dev/null
  [[ -n "${KEEP_WORK:-}" ]] && echo "kept $work" || rm -rf "$work"
}
trap finish EXIT

# Loads of the last minute, as the load rose and fell over the runs.
loads=()
note_load() { loads+=("$(cut -d' ' -f1 /proc/loadavg)"); }
start_busy() {
  local n=$((busy * $(nproc)))
  for ((i = 0; i < n; i++)); do
    setsid bash -c 'while :; do :; done' &
    busy_pids+=($!)
  done
  ((n)) && echo "busy_machine: $n spinning processes ($busy per core)"
}

# count PATTERN FILE...: lines holding PATTERN in the files.
count() {
  local pattern=$1; shift
  (($#)) || { echo 0; return; }
  cat "$@" 2>/dev/null | grep -c -- "$pattern"
}

# report NAME RUNS FAILED OUTPUTS...
report() {
  local name=$1 total=$2 failed=$3; shift 3
  echo
  echo "busy_machine: $name: $total runs, $failed failed, $(count "$OUT_OF_SIGHT" "$@") out-of-sight" \
       "halts, $(count "$APPROACH" "$@") approach stops, $(count "$OVERRUN" "$@") lines of late" \
       "monitor cycles; load average (1 min) ${loads[*]}"
}

case $mode in
  readme)
    mkdir -p "$work/program"
    "$python" - "$ROOT/README.md" >"$work/program/my_program.py" <<'EOF' || exit 1
import re, sys
text = open(sys.argv[1], encoding="utf-8").read()
section = re.search(r"^## Example\n(.*?)^## ", text, re.S | re.M)
block = section and re.search(r"^```python\n(.*?)^```", section.group(1), re.S | re.M)
if not block:
    sys.exit("busy_machine: no Python block in the README's Example section")
sys.stdout.write(block.group(1))
EOF
    start_busy
    failed=0
    outputs=()
    for ((r = 1; r <= rounds; r++)); do
      note_load
      pids=()
      for ((c = 1; c <= copies; c++)); do
        dir="$work/r$r-c$c"
        mkdir -p "$dir"
        cp "$work/program/my_program.py" "$dir/"
        outputs+=("$dir/output")
        (cd "$dir" && exec "${own_session[@]}" "$ROOT/scripts/isolated.sh" bash "$ROOT/examples/demo.sh" "$build" \
           "$python" my_program.py >output 2>&1) &
        pids+=($!)
      done
      for ((c = 1; c <= copies; c++)); do
        if ! wait "${pids[c - 1]}"; then
          failed=$((failed + 1))
          echo "--- round $r copy $c failed; its last lines:"
          tail -n 5 "$work/r$r-c$c/output"
        fi
      done
      note_load
    done
    report "the README's example, $copies at once beside $busy busy processes per core${own_session[*]:+, each in a session of its own}" \
      $((copies * rounds)) "$failed" "${outputs[@]}"
    ;;
  demo)
    echo "busy_machine: beside: $beside"
    setsid bash -c "$beside" >"$work/beside.log" 2>&1 &
    beside_pid=$!
    start_busy
    failed=0
    outputs=()
    for ((r = 1; r <= runs; r++)); do
      note_load
      outputs+=("$work/demo$r")
      if ! bash scripts/run.sh >"$work/demo$r" 2>&1; then
        failed=$((failed + 1))
        echo "--- run $r failed; its last lines:"
        tail -n 5 "$work/demo$r"
      fi
    done
    note_load
    report "the demo through the run command, beside \"$beside\"" "$runs" "$failed" "${outputs[@]}"
    ;;
  false-stops)
    bench=$build/bench/bench_qelm
    [[ -x "$bench" ]] || { echo "busy_machine: $bench is not built (cmake --build $build --target bench_qelm)" >&2; exit 1; }
    start_busy
    note_load
    pids=()
    for ((c = 1; c <= copies; c++)); do
      ORVANE_BENCH_FALSE_STOP_SECONDS=$seconds "${own_session[@]}" scripts/isolated.sh "$bench" \
        --benchmark_filter='BM_MonitorFalseStops/load:0/' --benchmark_out="$work/copy$c.json" \
        --benchmark_out_format=json >"$work/copy$c.log" 2>&1 &
      pids+=($!)
    done
    failed=0
    for ((c = 1; c <= copies; c++)); do
      wait "${pids[c - 1]}" || { failed=$((failed + 1)); tail -n 5 "$work/copy$c.log"; }
    done
    note_load
    "$python" - "$work"/copy*.json <<'EOF'
import json, sys
halts = seconds = 0.0
for path in sys.argv[1:]:
    try:
        runs = json.load(open(path))["benchmarks"]
    except (OSError, ValueError, KeyError):
        print(f"busy_machine: no figures in {path}")
        continue
    for b in runs:
        if b.get("error_occurred"):
            print(f"busy_machine: {b['name']}: {b.get('error_message')}")
            continue
        halts += b.get("halts", 0)
        seconds += b.get("seconds", 0)
        print(f"busy_machine: {b['name']}: {b.get('halts', 0):.0f} halts in {b.get('seconds', 0):.1f} s, "
              f"{b.get('commands_per_second', 0):.0f} commands/s reached the right arm")
print(f"busy_machine: all copies: {halts:.0f} halts in {seconds:.1f} s of streaming")
EOF
    report "BM_MonitorFalseStops, $copies pairs streaming at once" "$copies" "$failed" "$work"/copy*.log
    ;;
esac
