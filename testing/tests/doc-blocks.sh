#!/usr/bin/env bash
# The documentation harness on a small Markdown fixture: an unmarked block
# is refused, a marked block is exactly its own lines (never the block that
# follows it), a transcript passes only with the output printed.
# usage: doc-blocks.sh SOURCE_DIR
source_dir=$1
source "$source_dir/testing/expect.sh"
blocks=$source_dir/testing/doc-blocks.sh
run=$source_dir/testing/run-doc-block.sh

doc=$work/source/doc.md
mkdir -p "$work/source"
cat >"$doc" <<'MD'
<!-- test first -->
```sh
echo first
```

<!-- not tested: would end the test -->
```sh
exit 1
```

<!-- test with-preset uses compat -->
```sh
true
```

<!-- test good-transcript -->
```sh
$ echo one; echo two
one
two
$ printf ''
```

<!-- test bad-transcript -->
```sh
$ echo one
two
```
MD
expect_eq "list" "$("$blocks" list "$doc")" $'first\nwith-preset compat\ngood-transcript\nbad-transcript'
expect_eq "show first" "$("$blocks" show "$doc" first)" "echo first"
status=0; "$blocks" check "$doc" || status=$?
expect_eq "check of a fully marked file" "$status" 0

status=0; "$run" "$work/source" doc.md good-transcript >"$work/out" 2>&1 || status=$?
expect_eq "good transcript" "$status" 0
status=0; "$run" "$work/source" doc.md bad-transcript >"$work/out" 2>&1 || status=$?
expect_eq "bad transcript" "$status" 1
status=0; "$run" "$work/source" doc.md first >"$work/out" 2>&1 || status=$?
expect_eq "first block" "$status" 0

printf '%s\n' 'text' '```sh' 'rm -rf /' '```' >>"$doc"
status=0; "$blocks" check "$doc" 2>"$work/err" || status=$?
expect_eq "check of an unmarked block" "$status" 1
expect_eq "its complaint" "$(cut -d: -f3- "$work/err")" \
  " sh block without a <!-- test NAME --> or <!-- not tested: REASON --> line"
finish
