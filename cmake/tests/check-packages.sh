#!/usr/bin/env bash
# Builds the Debian packages and the tarball with cpack, and checks them as
# a user would meet them:
# - every package's architecture is that of every ELF file in it, its
#   maintainer and description are filled in, and every shared object that
#   its binaries need comes from the package itself, another of ours, or a
#   Debian package that it depends on;
# - every installed file (PACKAGE:PATH, as the install rules listed them)
#   is in its package;
# - the packages unpacked together (dpkg -x) into a root whose path holds a
#   space, hold only prefixed commands in bin/ and only run paths relative
#   to $ORIGIN, and run their own known-answer table with their own runner, natively
#   and under qemu-i386, with nothing from the build tree; so does the
#   unpacked tarball.
# usage: check-packages.sh SOURCE_DIR CPACK_CONFIG COMPONENT=PACKAGE... -- ENTRY...
# where an ENTRY is COMPONENT:PATH or @FILE, a file of them, one a line.
set -uo pipefail
source "$1/testing/expect.sh"
config=$2
shift 2
declare -A package_of
while [ "$1" != -- ]; do package_of[${1%%=*}]=${1#*=}; shift; done
shift
entries=()
for entry in "$@"; do
    if [[ $entry == @* ]]; then
        [ -s "${entry#@}" ] || { fail "no list of installed files in ${entry#@}"; finish; }
        mapfile -t -O ${#entries[@]} entries <"${entry#@}"
    else
        entries+=("$entry")
    fi
done
set -- "${entries[@]}"

cpack --config "$config" -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack failed"; finish; }

deb_arch_of_elf() {  # file -> Debian architecture of its machine
    case $(readelf -h "$1" | sed -n 's/^ *Machine: *//p') in
        "Intel 80386") echo i386 ;;
        "Advanced Micro Devices X86-64") echo amd64 ;;
        AArch64) echo arm64 ;;
        *) echo unknown ;;
    esac
}

# The Debian package that provides SONAME for machine ARCH on this system.
debian_package_of() {
    local soname=$1 multiarch provider
    multiarch=$(dpkg-architecture -a "$2" -qDEB_HOST_MULTIARCH 2>/dev/null) || return 1
    for dir in /lib/$multiarch /usr/lib/$multiarch /lib /usr/lib; do
        provider=$(dpkg -S "$dir/$soname" 2>/dev/null | head -n1 | sed 's/[:,].*//')
        [ -n "$provider" ] && { echo "$provider"; return 0; }
    done
    return 1
}

ours=" ${package_of[*]} "
mkdir -p "$work/unpacked root"
for component in "${!package_of[@]}"; do
    name=${package_of[$component]}
    mapfile -t debs < <(ls "$work/out/${name}_"*.deb 2>/dev/null)
    has_files=0
    for entry in "$@"; do [ "${entry%%:*}" = "$component" ] && has_files=1; done
    if [ ${#debs[@]} -eq 0 ]; then
        [ $has_files -eq 0 ] || fail "no package $name, though files are installed for it"
        continue
    fi
    expect_eq "number of $name packages" "${#debs[@]}" 1
    deb=${debs[0]}
    arch=$(dpkg-deb --field "$deb" Architecture)
    depends=$(dpkg-deb --field "$deb" Depends)
    maintainer=$(dpkg-deb --field "$deb" Maintainer)
    description=$(dpkg-deb --field "$deb" Description)
    case $maintainer in *@*) ;; *) fail "$name: maintainer '$maintainer' has no address" ;; esac
    [ "$(printf '%s\n' "$description" | wc -l)" -ge 3 ] ||
        fail "$name: description is not a summary and a paragraph: '$description'"

    contents=$(dpkg-deb --contents "$deb" | awk '{ print $6 }')
    for entry in "$@"; do
        [ "${entry%%:*}" = "$component" ] || continue
        grep -qxF "./usr/${entry#*:}" <<<"$contents" || fail "$name lacks /usr/${entry#*:}"
    done

    dpkg-deb -x "$deb" "$work/$name"
    dpkg-deb -x "$deb" "$work/unpacked root"
    while IFS= read -r -d '' file; do
        head -c4 "$file" | grep -q $'\x7fELF' || continue
        [[ $file == *.a || $file == *.o ]] && continue
        shown=${file#"$work/$name"}
        expect_eq "architecture of $shown in $name" "$(deb_arch_of_elf "$file")" "$arch"
        for runpath in $(readelf -d "$file" | sed -n 's/.*(\(RPATH\|RUNPATH\)).*\[\(.*\)\]/\2/p' | tr : ' '); do
            # shellcheck disable=SC2016 # the loader's own token, not a variable
            case $runpath in
                '$ORIGIN'|'$ORIGIN'/*) ;;
                *) fail "$shown in $name has a run path that does not move with the tree: $runpath" ;;
            esac
        done
        for soname in $(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
            provider=$(debian_package_of "$soname" "$arch") ||
                { fail "$shown needs $soname, which no installed $arch package provides"; continue; }
            case $ours in *" $provider "*) continue ;; esac
            grep -Eq "(^|, )$provider( |,|$)" <<<"$depends" ||
                fail "$shown in $name needs $soname from $provider; Depends: '$depends'"
        done
    done < <(find "$work/$name" -type f -print0)
    echo "$(basename "$deb"): Architecture $arch; Depends: $depends"
done

# cases_without TAG... < CASEFILES: how many cases carry none of the tags.
cases_without() {
    awk -v tags=" $* " '
        function count() { if (open && !hit) n++ }
        /^case / { count(); open = 1; hit = 0 }
        /^tags / { for (i = 2; i <= NF; i++) if (index(tags, " " $i " ")) hit = 1 }
        END { count(); print n + 0 }'
}

# run_table ROOT WHAT [WRAPPER...]: the runner found in ROOT, given neither
# a program folder nor a case file, runs the table installed beside it on the
# programs installed beside it, from an empty folder, with a minimal
# environment. Rows tagged heavy are left to the build's own table tests.
run_table() {
    local root=$1 what=$2
    shift 2
    local skipped=(heavy)
    [ $# -gt 0 ] && skipped+=(needs-ptrace)
    local skip=() tag
    for tag in "${skipped[@]}"; do
        skip+=(--skip-tag "$tag=left to the build's own table tests")
    done
    local cases=("$root"/share/jumpgate-suite/known-answers/*.cases)
    local total expected passed
    total=$(cat "${cases[@]}" | grep -c '^case ')
    expected=$(cat "${cases[@]}" | cases_without "${skipped[@]}")
    mkdir -p "$work/cwd"
    (cd "$work/cwd" && env -i PATH=/usr/bin:/bin "$root/bin/known-answers" \
        "${skip[@]}" ${1:+--} "$@") >"$work/table.log" 2>&1
    local status=$?
    passed=$(grep -c ' PASS ' "$work/table.log")
    if [ $status -ne 0 ] || [ "$passed" -ne "$expected" ] || [ "$expected" -eq 0 ]; then
        cat "$work/table.log"
        fail "$what: status $status, $passed cases passed, expected $expected of $total"
    else
        echo "$what: $passed of $total cases passed"
    fi
}

# Only the suite's own prefixed commands go to bin/.
for command in "$work/unpacked root/usr/bin/"*; do
    case $(basename "$command") in
        jumpgate-*|known-answers) ;;
        *) fail "bin/ holds $(basename "$command"), a name that is not the suite's own" ;;
    esac
done

run_table "$work/unpacked root/usr" "unpacked packages, natively"
if command -v qemu-i386 >/dev/null; then
    run_table "$work/unpacked root/usr" "unpacked packages, under qemu-i386" qemu-i386
fi

mapfile -t tarballs < <(ls "$work/out/"*.tar.gz)
expect_eq "number of tarballs" "${#tarballs[@]}" 1
mkdir -p "$work/unpacked tarball"
tar -xzf "${tarballs[0]}" -C "$work/unpacked tarball"
tree=$(find "$work/unpacked tarball" -mindepth 1 -maxdepth 1 -type d)
for entry in "$@"; do
    [ -e "$tree/${entry#*:}" ] || fail "the tarball lacks ${entry#*:}"
done
run_table "$tree" "unpacked tarball, natively"
finish
