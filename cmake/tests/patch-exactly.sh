#!/usr/bin/env bash
# The fault matrix's patches apply line for line or not at all: a patch
# applies where its line numbers say; a line added above the edit (an
# offset), the edited text found twice, or its context changed each stop
# the configuration with a message that says so.
# usage: patch-exactly.sh SOURCE_DIR
source_dir=$1
source "$source_dir/testing/expect.sh"

dir="$work/a folder"
mkdir "$dir"
seq 1 20 | sed 's/^/line /' >"$dir/original"
sed 's/^line 10$/line ten/' "$dir/original" >"$dir/edited"
(cd "$dir" && diff -u --label a/source --label b/source original edited) >"$dir/edit.patch"

# apply SOURCE_TEXT: runs the patch on a source with that text; sets
# $status, $said and leaves the result in $dir/output.
apply() {
    printf '%s\n' "$1" >"$dir/source"
    rm -f "$dir/output"
    status=0
    said=$(cmake -DSOURCE="$dir/source" -DPATCH="$dir/edit.patch" -DOUTPUT="$dir/output" \
        -P "$source_dir/cmake/modules/PatchExactly.cmake" 2>&1) || status=$?
}

apply "$(cat "$dir/original")"
expect_eq "status where the patch fits" "$status" 0
cmp -s "$dir/output" "$dir/edited" || fail "the patch made: $(diff "$dir/edited" "$dir/output")"

apply "$(printf 'added\n'; cat "$dir/original")"
[ "$status" -ne 0 ] || fail "a hunk one line down was applied at an offset"
[[ $said == *"does not apply to"*"line for line"*"offset 1 line"* ]] || fail "offset: said '$said'"
[ ! -e "$dir/output" ] || fail "the offset patch left an output"

apply "$(cat "$dir/original"; sed -n 7,13p "$dir/original")"
[ "$status" -ne 0 ] || fail "a hunk whose text is found twice was applied"
[[ $said == *"at more than one place"* ]] || fail "twice: said '$said'"
[ ! -e "$dir/output" ] || fail "the twice-found patch left an output"

apply "$(sed 's/^line 12$/line twelve/' "$dir/original")"
[ "$status" -ne 0 ] || fail "a hunk whose context changed was applied (with fuzz)"
[[ $said == *"FAILED"* ]] || fail "changed context: said '$said'"

finish
