#!/usr/bin/env bash
# Shell blocks of a Markdown file that the documentation tests run.
#
# A fenced block whose info string is `sh` must follow a marking line:
#   <!-- test NAME -->               run the block's commands; each must succeed
#   <!-- test NAME uses PRESET... --> the same, with those presets' builds linked in
#   <!-- not tested: REASON -->       shown to the reader only
# A block whose first line starts with "$ " is a transcript: each "$ " line
# is a command, and the lines up to the next one are its exact output.
#
# usage: doc-blocks.sh list FILE        one line per test: NAME [PRESET...]
#        doc-blocks.sh show FILE NAME   the block's text
#        doc-blocks.sh check FILE       fails on an sh block without a marking
set -euo pipefail
mode=$1 file=$2 name=${3-}
awk -v mode="$mode" -v want="$name" -v file="$file" '
  function complain(text) { print file ":" NR ": " text > "/dev/stderr"; bad = 1 }
  /^```/ {
    if (inside) { inside = 0; next }
    inside = 1
    info = substr($0, 4)
    current = ""
    if (info == "sh") {
      if (marking == "") complain("sh block without a <!-- test NAME --> or <!-- not tested: REASON --> line")
      else if (marking ~ /^test /) {
        split(substr(marking, 6), words, " ")
        current = words[1]
        if (current in seen) complain("second block named " current)
        seen[current] = 1
        uses = ""
        if (words[2] == "uses") for (i = 3; i in words; i++) uses = uses " " words[i]
        if (mode == "list") print current uses
      }
    }
    marking = ""
    next
  }
  inside { if (mode == "show" && current == want && want != "") { print; found = 1 } next }
  /^<!-- test [^ ]+( uses [^>]+)? -->$/ { marking = $0; sub(/^<!-- /, "", marking); sub(/ -->$/, "", marking); next }
  /^<!-- not tested: .+ -->$/ { marking = "not tested"; next }
  /^[[:space:]]*$/ { next }
  { marking = "" }
  END {
    if (mode == "show" && !found) { print file ": no block named " want > "/dev/stderr"; exit 1 }
    if (bad) exit 1
  }
' "$file"
