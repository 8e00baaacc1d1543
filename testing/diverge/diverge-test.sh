#!/usr/bin/env bash
# The diverge subcommand: the native reference traced by the runner, the
# subject under real stubs (qemu-i386, valgrind).
# usage: diverge-test.sh CASE KNOWN_ANSWERS BIN_DIR [ARG...]
#   planted-fault            a copy of orbitsim-bits with one vsubsd's operands
#                            swapped in place: reported at that instruction
#   planted-store TOOL...    a copy of orbitsim-bits whose first fstp of a double
#                            in print_energies stores a float instead (dd -> d9, the
#                            registers the same after it): reported at that
#                            instruction with the 8 bytes written on each side
#   planted-registers TOOL...
#                            copies of programs with one instruction of main
#                            patched, the length kept (a table): reported at
#                            that instruction with the register it wrote
#   clean TOOL... --         hellomalloc, orbitsim-bits 1 and orbitsim 12:
#                            no divergence, same statuses and outputs
#   row CASEFILE...          a row by name, its program from BIN_DIR
#   rule NAME TOOL... -- PROGRAM[:N] [ARG...]
#                            the rule acts on the clean run (to a step bound
#                            with ":N"), and without it the run diverges (the
#                            false divergence it removes)
#   correct TOOL... -- RUN... -- CASEFILE...
#                            correct runs, each a row of CASEFILE or a program
#                            of BIN_DIR with its arguments (words joined by
#                            commas), ":N" after it for a step bound: no
#                            divergence, status 0, or 3 at the bound
#   threads TOOL...          threaded programs: with the reference under the
#                            tool too, lockstep stops at the clone and says why
#                            for the tool's stub, the outputs still compared;
#                            with the native reference, valgrind's threads are
#                            followed to the end, qemu-user's stop at the clone
#   thread-fault TOOL...     a copy of stackflip with one load of its workers'
#                            code patched (another field of their record, the
#                            length kept): reported at that instruction
#   wiring CASEFILE          the runner under qemu-i386 on a row that fails:
#                            its diverge command, and --diverge's result
#   solo                     each side alone, to its exit and to a step bound
#   ends                     a long run stopped by SIGINT, by SIGTERM, its stub
#                            killed: every process ends, the scratch folder
#                            goes, the reason is given
#   stopped                  a copy of hellomalloc whose main starts with hlt:
#                            the subject's stop on SIGSEGV, with its pc and
#                            instruction
#   refusals                 a tool without a known stub, an unknown rule, bad
#                            option values
set -euo pipefail
case_name=$1 ka=$2 bin=$3
shift 3
work=$(mktemp -d "${TMPDIR:-/tmp}/diverge test.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The runner makes its own folder (stub outputs, vgdb's FIFOs) in TMPDIR.
export TMPDIR=$work
fail() { echo "FAIL: $*" >&2; exit 1; }

# copy_to_patch PROGRAM [FOLDER]: a copy of BIN_DIR's PROGRAM in FOLDER
# (default "a copy") of the work folder, its path in $copy.
copy_to_patch() {
  copy="$work/${2:-a copy}/$1"
  mkdir -p "$(dirname "$copy")"
  cp "$bin/$1" "$copy"
}

# patch_code ADDRESS AT BYTE: the byte AT bytes past code address ADDRESS
# (hex, in .text) of $copy made BYTE (a number).
patch_code() {
  local text_addr text_offset
  read -r text_addr text_offset < <(objdump -h "$copy" | awk '$2 == ".text" {print $4, $6}')
  printf '%b' "$(printf '\\x%02x' "$3")" | dd of="$copy" bs=1 conv=notrunc status=none \
    seek=$((16#$1 - 16#$text_addr + 16#$text_offset + $2))
}
# Whether the subject's stub is one whose threads lockstep follows.
subject_followed=no

# refused WORDS: the last run ended with status 2 and said WORDS.
refused() {
  [ "$status" -eq 2 ] || fail "status $status, not 2, for: $1"
  grep -qF -- "$1" <<<"$out" || fail "no '$1'"
}

# diverge ARGS...: runs the subcommand; its output in $out, status in $status.
diverge() {
  status=0
  out=$("$ka" diverge "$@" 2>&1) || status=$?
  printf '%s\n' "$out"
}

expect_clean() {
  [ "$status" -eq 0 ] || fail "status $status, not 0"
  # A multi-threaded run is compared to its first clone, and says so,
  # where the subject's stub cannot be followed (valgrind's can).
  local line='^no divergence in [1-9][0-9]* steps$'
  if grep -q '^  multi-threaded: lockstep stops at the first clone' <<<"$out"; then
    [ "$subject_followed" = yes ] && fail "lockstep stopped at the clone under valgrind"
    line='^no divergence in [1-9][0-9]* steps \(lockstep did not reach the end: see below\)$'
  fi
  grep -Eq "$line" <<<"$out" || fail "no 'no divergence' line"
  grep -q '^statuses: .* (same)$' <<<"$out" || fail "statuses differ"
  grep -q '^standard output: same' <<<"$out" || fail "outputs differ"
}

# expect_clean_within BOUND: as expect_clean; with a step bound (BOUND not
# empty), the bounded status and its line.
expect_clean_within() {
  [ -z "$1" ] && { expect_clean; return; }
  [ "$status" -eq 3 ] || fail "status $status, not 3"
  grep -qx "no divergence in the first $1 steps; neither side ended" <<<"$out" ||
    fail "no bounded 'no divergence' line"
}

case $case_name in
  planted-fault)
    copy_to_patch orbitsim-bits
    # The first register-to-register vsubsd of advance, c5 VEX 5c MODRM:
    # its two sources (VEX.vvvv, ModRM.rm) swapped, the length kept.
    line=$(objdump -d "$bin/orbitsim-bits" |
      awk '/^[0-9a-f]+ <advance>:$/{on=1; next} /^[0-9a-f]+ </{on=0}
           on && !found && /\tc5 [0-9a-f][0-9a-f] 5c [c-f][0-9a-f] /{print; found=1}')
    [ -n "$line" ] || fail "no vsubsd xmm, xmm, xmm in advance"
    read -r address vex modrm < <(awk '{sub(":", "", $1); print $1, $3, $5}' <<<"$line")
    vex=$((16#$vex)) modrm=$((16#$modrm))
    first=$(((~vex >> 3) & 15)) second=$((modrm & 7)) dest=$(((modrm >> 3) & 7))
    [ "$first" -ne "$second" ] || fail "the vsubsd's sources are one register"
    new_vex=$(((vex & 0x87) | ((~second & 15) << 3)))
    new_modrm=$((0xc0 | dest << 3 | first))
    patch_code "$address" 1 "$new_vex"
    patch_code "$address" 3 "$new_modrm"
    cmp -s "$copy" "$bin/orbitsim-bits" && fail "the copy was not patched"
    diverge --json "$work/result.json" --subject-program "$copy" --run "$bin/orbitsim-bits" 1 -- qemu-i386
    [ "$status" -eq 1 ] || fail "status $status, not 1"
    grep -q "^  instruction  orbitsim-bits+0x$address <advance+0x[0-9a-f]*>$" <<<"$out" ||
      fail "the divergence is not reported at orbitsim-bits+0x$address"
    grep -q '^  subject ran  vsubsd ' <<<"$out" || fail "the subject's instruction is not shown"
    grep -Eq '^  xmm[0-7] ' <<<"$out" || fail "no differing xmm register named"
    grep -q '"result": "divergence"' "$work/result.json" || fail "JSON: no divergence"
    grep -q "\"where\": \"orbitsim-bits+0x$address " "$work/result.json" || fail "JSON: not at the patch"
    ;;
  planted-store)
    copy_to_patch orbitsim-bits
    # fstp qword [esp+disp8] (dd 5c 24 XX) made fstp dword (d9 5c 24 XX):
    # the same pop, the same place, half the width and another format.
    address=$(objdump -d "$bin/orbitsim-bits" |
      awk '/^[0-9a-f]+ <_Z14print_energiesiPd>:$/{on=1; next} /^[0-9a-f]+ </{on=0}
           on && !found && /\tdd 5c 24 [0-9a-f][0-9a-f] /{sub(":", "", $1); print $1; found=1}')
    [ -n "$address" ] || fail "no fstp qword [esp+disp8] in print_energies"
    patch_code "$address" 0 0xd9
    cmp -s "$copy" "$bin/orbitsim-bits" && fail "the copy was not patched"
    diverge --json "$work/result.json" --subject-program "$copy" --run "$bin/orbitsim-bits" 1 -- "$@"
    [ "$status" -eq 1 ] || fail "status $status, not 1"
    grep -q '^first divergence at step [0-9]*: the memory written by this instruction differs$' \
      <<<"$out" || fail "no memory divergence"
    grep -q "^  instruction  orbitsim-bits+0x$address <_Z14print_energiesiPd+0x[0-9a-f]*>$" <<<"$out" ||
      fail "the divergence is not reported at orbitsim-bits+0x$address"
    grep -q '^  subject ran  fstp \[esp+0x[0-9A-F]*\]    (d9 5c 24 ' <<<"$out" ||
      fail "the subject's instruction is not shown"
    grep -q '^  register ' <<<"$out" && fail "registers named: the patch leaves them the same"
    grep -Eq '^  memory   8 bytes written, at reference [0-9a-f]{8}, subject [0-9a-f]{8}$' \
      <<<"$out" || fail "the store's place and width are not named"
    reference_bytes=$(sed -n 's/^           reference \(.*\)$/\1/p' <<<"$out")
    subject_bytes=$(sed -n 's/^           subject   \(.*\)$/\1/p' <<<"$out")
    [[ $reference_bytes =~ ^([0-9a-f]{2} ){7}[0-9a-f]{2}$ ]] || fail "the reference's bytes"
    [[ $subject_bytes =~ ^([0-9a-f]{2} ){7}[0-9a-f]{2}$ ]] || fail "the subject's bytes"
    [ "$reference_bytes" != "$subject_bytes" ] || fail "the bytes shown are the same"
    grep -q "\"where\": \"orbitsim-bits+0x$address " "$work/result.json" || fail "JSON: not at the patch"
    grep -q '"width": 8' "$work/result.json" || fail "JSON: no memory difference"
    ;;
  planted-registers)
    # lea: main's first lea with a 32-bit displacement (no SIB byte), one
    # byte off: an address moved by its delta and one more, as a tool that
    # computes an address wrongly gives it.
    # add: main's first add of a 32-bit number to a register (the GOT's
    # address from the get-pc thunk's), the number one off.
    # after-pushf: the pop right after main's first pushf, into the next
    # register: the flags word stored as data is compared where it is read.
    names=(eax ecx edx ebx esp ebp esi edi)
    while read -r patch program; do
      copy_to_patch "$program" "$patch copy"
      main_code=$(objdump -d "$bin/$program" | awk '/^[0-9a-f]+ <main>:$/{on=1; next} /^$/{on=0} on')
      address=
      case $patch in
        lea)
          read -r address modrm disp < <(awk '$2 == "8d" && $3 ~ /^[89ab][0-35-9abd-f]$/ {
            sub(":", "", $1); print $1, $3, $4; exit}' <<<"$main_code")
          [ -n "$address" ] || fail "$program: no lea with a 32-bit displacement in main"
          at=2 new=$((16#$disp ^ 1)) reg=${names[$(((16#$modrm >> 3) & 7))]}
          ;;
        add)
          read -r address modrm imm < <(awk '$2 == "81" && $3 ~ /^c[0-7]$/ {
            sub(":", "", $1); print $1, $3, $4; exit}' <<<"$main_code")
          [ -n "$address" ] || fail "$program: no add of a 32-bit number to a register in main"
          at=2 new=$((16#$imm ^ 1)) reg=${names[$((16#$modrm & 7))]}
          ;;
        after-pushf)
          read -r address pop < <(awk 'after {sub(":", "", $1); print $1, $2; exit}
            $2 == "9c" && NF >= 3 {after=1}' <<<"$main_code")
          [ -n "$address" ] || fail "$program: no pushf in main"
          popped=$((16#$pop - 0x58))
          { [ "$popped" -ge 0 ] && [ "$popped" -lt 8 ]; } || fail "$program: no pop after the pushf"
          into=$(((popped + 1) % 8))
          [ "$into" -eq 4 ] && into=5
          at=0 new=$((0x58 + into)) reg=${names[$popped]}
          ;;
      esac
      patch_code "$address" "$at" "$new"
      cmp -s "$copy" "$bin/$program" && fail "$patch: the copy of $program was not patched"
      echo "== $patch: $program+0x$address"
      diverge --subject-program "$copy" --run "$bin/$program" -- "$@"
      [ "$status" -eq 1 ] || fail "$patch: status $status, not 1"
      grep -q "^  instruction  $program+0x$address <main+0x[0-9a-f]*>$" <<<"$out" ||
        fail "$patch: the divergence is not reported at $program+0x$address"
      grep -q '^  subject ran  ' <<<"$out" || fail "$patch: the subject's instruction is not shown"
      grep -Eq "^  $reg +[0-9a-f]{8} +[0-9a-f]{8}$" <<<"$out" || fail "$patch: $reg not named"
    done <<'EOF'
lea hellomalloc
lea machine-xmm-syscall
add hellomalloc
after-pushf machine-flags
EOF
    ;;
  clean)
    tool=()
    while [ "$1" != -- ]; do tool+=("$1"); shift; done
    shift
    for run in hellomalloc "orbitsim-bits 1" "orbitsim 12"; do
      read -r -a words <<<"$run"
      diverge --explain --json "$work/result.json" --run "$bin/${words[0]}" "${words[@]:1}" -- "${tool[@]}"
      expect_clean
      grep -q '"result": "no divergence"' "$work/result.json" || fail "JSON: $run"
    done
    ;;
  row)
    diverge orbitsim-bits/steps/1 --bin-dir "$bin" "$@" -- qemu-i386
    expect_clean
    diverge no/such/row --bin-dir "$bin" "$@" -- qemu-i386
    refused 'no row named no/such/row'
    ;;
  rule)
    rule=$1
    shift
    tool=()
    while [ "$1" != -- ]; do tool+=("$1"); shift; done
    shift
    program=${1%%:*} bound=${1#*:}
    [ "$bound" = "$1" ] && bound=
    limit=(${bound:+--max-steps "$bound"})
    diverge --explain "${limit[@]}" --run "$bin/$program" "${@:2}" -- "${tool[@]}"
    expect_clean_within "$bound"
    grep -Eq "^  $rule +[1-9][0-9]* " <<<"$out" || fail "$rule did not act"
    diverge --without-rule "$rule" "${limit[@]}" --run "$bin/$program" "${@:2}" -- "${tool[@]}"
    [ "$status" -eq 1 ] || fail "without $rule: status $status, not 1"
    grep -Eq '^(first divergence|divergence after)' <<<"$out" || fail "without $rule: no divergence"
    ;;
  correct)
    tool=()
    while [ "$1" != -- ]; do tool+=("$1"); shift; done
    shift
    [ "${tool[0]}" = valgrind ] && subject_followed=yes
    runs=()
    while [ "$1" != -- ]; do runs+=("$1"); shift; done
    shift
    for run in "${runs[@]}"; do
      bound=${run#*:}
      [ "$bound" = "$run" ] && bound=
      what=${run%%:*}
      args=(${bound:+--max-steps "$bound"})
      if [[ $what == */* ]]; then
        args+=("$what" --bin-dir "$bin" "$@")
      else
        IFS=, read -r -a words <<<"$what"
        args+=(--run "$bin/${words[0]}" "${words[@]:1}")
      fi
      echo "== $run"
      diverge "${args[@]}" -- "${tool[@]}"
      expect_clean_within "$bound"
    done
    ;;
  threads)
    # Both sides under the tool (--reference): the reference's stub cannot
    # be told which thread to run, so lockstep stops at the clone and says
    # why for the tool's stub.
    tool=("$@")
    case ${tool[0]} in
      qemu-*) why="qemu-user's stub lets the other threads run on while one is stopped" ;;
      valgrind) why="valgrind's stub steps the thread its scheduler runs, not the one asked for" ;;
      *) fail "no reason known for ${tool[0]}" ;;
    esac
    diverge --reference "${tool[*]}" --run "$bin/stackflip" 3 -- "${tool[@]}"
    [ "$status" -eq 0 ] || fail "status $status"
    grep -qF "  multi-threaded: lockstep stops at the first clone ($why)" <<<"$out" ||
      fail "no clone note with the stub's reason"
    grep -q 'lockstep did not reach the end' <<<"$out" || fail "claims a complete lockstep"
    grep -q '^standard output: same' <<<"$out" || fail "outputs not compared"
    # The native reference runs the thread it is told: valgrind's threads
    # (one at a time, each stop naming its thread) are followed to the end,
    # every worker of each program; qemu-user's are not.
    for run in "stackflip 3" machine-threads; do
      read -r -a words <<<"$run"
      diverge --run "$bin/${words[0]}" "${words[@]:1}" -- "${tool[@]}"
      if [ "${tool[0]}" = valgrind ]; then
        subject_followed=yes
        expect_clean
        grep -Eq '^  threads: ([3-9]|[1-9][0-9]+) followed, one at a time' <<<"$out" ||
          fail "$run: no note of the threads followed"
      else
        [ "$status" -eq 0 ] || fail "$run: status $status"
        grep -qF "  multi-threaded: lockstep stops at the first clone ($why)" <<<"$out" ||
          fail "$run: no clone note with the stub's reason"
      fi
    done
    ;;
  thread-fault)
    copy_to_patch stackflip
    # The first mov eax, [ebx+disp32] of task_body, which only the workers
    # run: its displacement 4 more, the next field of the worker's record.
    line=$(objdump -d "$bin/stackflip" |
      awk '/^[0-9a-f]+ <task_body>:$/{on=1; next} /^[0-9a-f]+ </{on=0}
           on && !found && /\t8b 83 [0-9a-f][0-9a-f] 00 00 00 /{print; found=1}')
    [ -n "$line" ] || fail "no mov eax, [ebx+disp32] in task_body"
    read -r address disp < <(awk '{sub(":", "", $1); print $1, $4}' <<<"$line")
    patch_code "$address" 2 $(((16#$disp + 4) & 255))
    cmp -s "$copy" "$bin/stackflip" && fail "the copy was not patched"
    diverge --json "$work/result.json" --subject-program "$copy" --run "$bin/stackflip" 3 -- "$@"
    [ "$status" -eq 1 ] || fail "status $status, not 1"
    grep -q "^  instruction  stackflip+0x$address <task_body+0x[0-9a-f]*>$" <<<"$out" ||
      fail "the divergence is not reported at stackflip+0x$address"
    grep -Eq '^  subject ran  mov eax, \[ebx\+0x[0-9A-F]+\]' <<<"$out" ||
      fail "the subject's instruction is not shown"
    grep -Eq '^  eax ' <<<"$out" || fail "eax is not named"
    grep -q "\"where\": \"stackflip+0x$address " "$work/result.json" || fail "JSON: not at the patch"
    ;;
  wiring)
    # A failing row under qemu-i386: its diverge command printed, and run
    # with --diverge, its result in the report.
    status=0
    out=$("$ka" --bin-dir "$bin" --json "$work/plain.json" "$1" -- qemu-i386 2>&1) || status=$?
    printf '%s\n' "$out"
    [ "$status" -eq 1 ] || fail "the failing row: status $status"
    grep -q '^  known-answers diverge diverge/expects-the-wrong-greeting --bin-dir .* -- qemu-i386$' <<<"$out" ||
      fail "no diverge command for the failing row"
    grep -q '"diverge":' "$work/plain.json" && fail "a diverge result without --diverge"
    status=0
    out=$("$ka" --diverge --bin-dir "$bin" --json "$work/run.json" "$1" -- qemu-i386 2>&1) || status=$?
    printf '%s\n' "$out"
    [ "$status" -eq 1 ] || fail "with --diverge: status $status"
    grep -q '^no divergence in [1-9][0-9]* steps$' <<<"$out" || fail "diverge did not run"
    grep -q '"diverge": {' "$work/run.json" || fail "no meta.diverge in the report"
    grep -q '"result": "no divergence"' "$work/run.json" || fail "no diverge result in the report"
    grep -q '"row": "diverge/expects-the-wrong-greeting"' "$work/run.json" || fail "meta.diverge.row"
    # Only a multi-threaded program fails: no row qualifies, and why.
    printf 'case diverge/threaded-fails\nrun stackflip 3\nstdout "no\\n"\n' >"$work/threaded.cases"
    status=0
    out=$("$ka" --diverge --bin-dir "$bin" "$work/threaded.cases" -- qemu-i386 2>&1) || status=$?
    printf '%s\n' "$out"
    grep -qF "diverge: no failing row qualifies: 0 XFAIL (failures the table expects), 1 failing of a multi-threaded program (lockstep stops at its clone: qemu-user's stub lets the other threads run on while one is stopped)" <<<"$out" ||
      fail "no reason why no row qualifies"
    ;;
  solo)
    # Each side stepped alone, to the exit and to a step bound, which is
    # no failure: what the benchmark measures a stub's own rate with.
    diverge --solo reference --run "$bin/hellomalloc" -- qemu-i386
    [ "$status" -eq 0 ] || fail "the reference alone: status $status"
    grep -q '^the reference (ptrace) alone: [1-9][0-9]* steps from main in .*; exit 14$' <<<"$out" ||
      fail "the reference alone did not step to the exit"
    diverge --solo subject --max-steps 100 --run "$bin/orbitsim-bits" 50 -- qemu-i386
    [ "$status" -eq 0 ] || fail "the subject alone to a step bound: status $status"
    grep -q '^the subject (qemu-user) alone: 100 steps from main in .*; still running$' <<<"$out" ||
      fail "the subject alone did not stop at the bound"
    ;;
  ends)
    for end in INT TERM stub; do
      "$ka" diverge --run "$bin/getuidloop10m" -- qemu-i386 >"$work/out" 2>&1 &
      pid=$!
      children=
      for _ in $(seq 100); do
        pgrep -P "$pid" -x qemu-i386 >/dev/null && children=$(pgrep -P "$pid") && break
        sleep 0.1
      done
      [ -n "$children" ] || fail "$end: no stub started"
      sleep 1
      if [ "$end" = stub ]; then kill -KILL "$(pgrep -P "$pid" -x qemu-i386)"; else kill -"$end" "$pid"; fi
      status=0
      wait "$pid" || status=$?
      out=$(<"$work/out")
      printf '%s\n' "$out"
      if [ "$end" = stub ]; then
        refused 'could not run: subject: the stub closed the connection; the stub (qemu-i386) was killed by SIGKILL'
      else
        [ "$status" -eq $((128 + $(kill -l "$end"))) ] || fail "$end: status $status"
        grep -qx "known-answers diverge: stopped by SIG$end; both sides ended" <<<"$out" ||
          fail "$end: not said"
      fi
      grep -q known-answers-diverge- <<<"$out" && fail "$end: a removed file named"
      compgen -G "$work/known-answers-diverge-*" >/dev/null && fail "$end: the scratch folder is left"
      for child in $children; do
        for _ in $(seq 50); do kill -0 "$child" 2>/dev/null || break; sleep 0.1; done
        kill -0 "$child" 2>/dev/null && fail "$end: process $child is left"
      done
    done
    ;;
  stopped)
    copy_to_patch hellomalloc
    patch_code "$(nm "$copy" | awk '$3 == "main" {print $1}')" 0 0xf4
    diverge --json "$work/result.json" --subject-program "$copy" --run "$bin/hellomalloc" -- qemu-i386
    [ "$status" -eq 1 ] || fail "status $status, not 1"
    grep -Eq '^  the subject stopped at 0x[0-9a-f]{8} hellomalloc\+0x[0-9a-f]+ <main\+0x0>: hlt$' <<<"$out" ||
      fail "the subject's pc and instruction are not shown"
    grep -q '"stopped_at": "0x[0-9a-f]* hellomalloc+0x[0-9a-f]* <main+0x0>: hlt"' "$work/result.json" ||
      fail "JSON: no stopped_at"
    ;;
  refusals)
    diverge --run "$bin/hellomalloc" -- true
    refused 'a tool without a stub the runner knows: true'
    diverge --without-rule no-such-rule --run "$bin/hellomalloc" -- qemu-i386
    refused 'no artefact rule named no-such-rule'
    diverge --run "$bin/hellomalloc"
    refused 'no tool: give it after --'
    # Each command line is refused before anything runs, with why.
    while IFS='|' read -r args why; do
      read -ra words <<<"$args"
      diverge "${words[@]}"
      refused "$why"
    done <<'EOF'
--window 0 --run hellomalloc -- qemu-i386|--window takes a number from 1 to 200
--window 201 --run hellomalloc -- qemu-i386|--window takes a number from 1 to 200
--window 12x --run hellomalloc -- qemu-i386|--window takes a number from 1 to 200
--max-steps 0 --run hellomalloc -- qemu-i386|--max-steps takes a number above 0
--solo both --run hellomalloc -- qemu-i386|--solo takes reference or subject
--frobnicate --run hellomalloc -- qemu-i386|unknown option --frobnicate
--run|--run needs a program
-- qemu-i386|no row named
--json|--json needs a value
--reference qemu-i386 --run hellomalloc -- valgrind -q|the reference under 'qemu-i386' and the subject under 'valgrind -q': two different tools are not compared
--reference valgrind --run hellomalloc -- qemu-i386|the reference under 'valgrind' and the subject under 'qemu-i386': two different tools are not compared
EOF
    ;;
  *)
    fail "unknown case $case_name"
    ;;
esac
echo "ok: $case_name"
