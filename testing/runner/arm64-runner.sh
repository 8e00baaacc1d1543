#!/usr/bin/env bash
# arm64-runner.sh SOURCE_DIR VERSION BUILD_DIR BIN_DIR
# What a user on an arm64 host does, from the cross build on: the host
# tools cross-built for arm64 with cmake/toolchains/aarch64-linux-gnu.cmake
# (GoogleTest from its Debian source), the runner's unit tests run under
# qemu-aarch64, the runner's Debian package made with cpack and checked,
# then unpacked beside the i386 suite of the build (BUILD_DIR's `suite` and
# `library` install components) into a root whose path holds a space, and
# the unpacked arm64 runner, itself under qemu-aarch64 and given neither a
# program folder nor a case file, runs the installed table with qemu-i386
# as its wrapper. Heavy rows are skipped there as in every wrapper run; no
# row may fail or be unresolved. BIN_DIR is the build's deliverables'
# folder, whose host-preload/ holds this machine's empty preloads.
set -u
source_dir=$1 version=$2 top_build=$3 bin_dir=$4
source "$source_dir/testing/expect.sh"

skip_without aarch64-linux-gnu-g++
skip_without qemu-aarch64
skip_without qemu-i386
skip_without dpkg-deb
toolchain=$source_dir/cmake/toolchains/aarch64-linux-gnu.cmake

# The emulator the toolchain names, for the runs that this script starts.
cat >"$work/emulator.cmake" <<'SCRIPT'
include(${TOOLCHAIN})
foreach(word IN LISTS CMAKE_CROSSCOMPILING_EMULATOR)
  message("${word}")
endforeach()
SCRIPT
mapfile -t emulator < <(cmake -DTOOLCHAIN="$toolchain" -P "$work/emulator.cmake" 2>&1)
[ "${emulator[0]:-}" = qemu-aarch64 ] ||
    { fail "the toolchain names no qemu-aarch64 emulator: '${emulator[*]}'"; finish; }

build="$work/arm64 build"
jobs=$(( $(nproc) < 4 ? $(nproc) : 4 ))
if ! cmake -S "$source_dir/host-tools" -B "$build" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" >"$work/configure.log" 2>&1 ||
   ! cmake --build "$build" -j "$jobs" >"$work/build.log" 2>&1; then
    cat "$work/configure.log" "$work/build.log" 2>/dev/null | tail -40
    fail "the host tools do not cross-build for arm64"
    finish
fi
machine_of() { readelf -h "$1" | sed -n 's/^ *Machine: *//p'; }
expect_eq "the runner's machine" "$(machine_of "$build/tools/known-answers")" AArch64

status=0
ctest --test-dir "$build" -R "^known_answers_test/" -j "$jobs" --output-on-failure \
    --timeout 300 >"$work/unit.log" 2>&1 || status=$?
expect_eq "unit tests under qemu-aarch64: status" "$status" 0
[ "$status" -eq 0 ] || tail -60 "$work/unit.log"

# The package, as cpack makes it in the arm64 build.
if ! cpack --config "$build/CPackConfig.cmake" -B "$work/packages" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    fail "cpack makes no runner package in the arm64 build"
    finish
fi
mapfile -t debs < <(ls "$work/packages/"*.deb)
expect_eq "packages made" "${debs[*]##*/}" "jumpgate-suite-runner_${version}_arm64.deb"
deb=${debs[0]}
field() { dpkg-deb --field "$deb" "$1"; }
expect_eq "Package" "$(field Package)" jumpgate-suite-runner
expect_eq "Version" "$(field Version)" "$version"
expect_eq "Architecture" "$(field Architecture)" arm64
expect_eq "Suggests" "$(field Suggests)" jumpgate-suite
# The runner needs the C library (libc.so.6, libm.so.6) and nothing else.
[[ $(field Depends) =~ ^libc6(:arm64)?\ \(\>=\ [0-9.]+\)$ ]] ||
    fail "Depends is not the arm64 C library: '$(field Depends)'"
case $(field Maintainer) in *@*) ;; *) fail "Maintainer has no address: '$(field Maintainer)'" ;; esac
[ "$(field Description | wc -l)" -ge 3 ] ||
    fail "Description is not a summary and a paragraph: '$(field Description)'"

root="$work/unpacked root"
mkdir -p "$root"
dpkg -x "$deb" "$root" || fail "dpkg -x failed"
contents=$(dpkg-deb --contents "$deb" | awk '{ print $6 }')
while IFS= read -r entry; do
    [ "${entry%%:*}" = runner ] || continue
    grep -qxF "./usr/${entry#*:}" <<<"$contents" || fail "the package lacks /usr/${entry#*:}"
done <"$build/packaged-files.txt"
elf_files=0
while IFS= read -r -d '' file; do
    head -c4 "$file" | grep -q $'\x7fELF' || continue
    elf_files=$((elf_files + 1))
    expect_eq "machine of ${file#"$root"}" "$(machine_of "$file")" AArch64
done < <(find "$root" -type f -print0)
expect_eq "ELF files in the package (the runner, an empty twin of each preload)" "$elf_files" \
    $((1 + $(find "$bin_dir/host-preload" -type f | wc -l)))

# The i386 suite beside it, as its two packages would put it.
for component in suite library; do
    cmake --install "$top_build" --component "$component" --prefix "$root/usr" \
        >"$work/install-$component.log" 2>&1 ||
        { cat "$work/install-$component.log"; fail "installing the $component component failed"; }
done

# On an arm64 host the tool's own loader is an arm64 one: where a row's
# setting points it (a bare LD_PRELOAD name, the i386 folder first, then
# host-preload/), it must skip the i386 library and take the package's
# empty twin without a word. Any dynamically linked arm64 program shows
# it; the unpacked runner is one. Without host-preload/ the same loader
# complains, so the check can tell.
runner=$root/usr/bin/known-answers
libexec=$root/usr/libexec/jumpgate-suite
expect_eq "the empty preloads" "$(cd "$libexec/host-preload" && ls)" "$(cd "$bin_dir/host-preload" && ls)"
for twin in "$libexec/host-preload/"*; do
    name=${twin##*/}
    [ -f "$libexec/$name" ] || fail "host-preload/$name has no i386 library of its name in the suite"
    quiet=$("${emulator[@]}" -E "LD_PRELOAD=$name" -E "LD_LIBRARY_PATH=$libexec:$libexec/host-preload" \
        "$runner" --help 2>&1 >/dev/null)
    expect_eq "an arm64 loader preloading $name as the rows do: what it prints" "$quiet" ""
    loud=$("${emulator[@]}" -E "LD_PRELOAD=$name" -E "LD_LIBRARY_PATH=$libexec" \
        "$runner" --help 2>&1 >/dev/null)
    [[ $loud == *"'$name'"*"cannot be preloaded"* ]] ||
        fail "without host-preload/, an arm64 loader preloading $name printed '$loud'"
done

# Here the wrapper, qemu-i386, is a program of the build machine, not of
# the emulated arm64 host, and its loader skips the arm64 twins too, finds
# nothing and complains: the preload trial would call the tool unable to
# preload, and the counted-call rows would not run. A real arm64 host's
# qemu-i386 is an arm64 program, whose loader takes the package's twins
# (checked above). So this run gets the build machine's twins.
cp "$bin_dir/host-preload/"* "$libexec/host-preload/"

status=0
(cd "$work" && timeout -k 10 600 "${emulator[@]}" "$runner" -- qemu-i386) \
    >"$work/table.log" 2>&1 || status=$?
expect_eq "the installed table under qemu-i386, from the unpacked arm64 runner: status" "$status" 0
grep -q ' PASS ' "$work/table.log" || fail "no row passed"
! grep -E ' UNSUPPORTED +needs preload' "$work/table.log" || fail "the preload rows did not run"
if grep -E ' (FAIL|UNRESOLVED) ' "$work/table.log" || [ "$status" -ne 0 ]; then
    cat "$work/table.log"
fi
finish
