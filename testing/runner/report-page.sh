#!/usr/bin/env bash
# The report page as it is looked at: small reports of the real table
# (natively, and under qemu-i386 with --compare-native), with one row of
# our own that fails on both sides, and a native report of the day before,
# as the morning finds them when hellomalloc broke overnight; the page
# rendered by headless Chromium, a screenshot taken, and the page's DOM
# checked after a measuring script (added to a copy of the page only) has
# marked every text that overflows its box or covers another.
#
# usage: report-page.sh RUNNER BIN_DIR CASE_LIST [SCREENSHOT]
#   CASE_LIST   the build's known-answers.list (the table's files)
#   SCREENSHOT  where to keep the screenshot (the README's picture)
# Chromium is the first of $CHROMIUM, chromium, chromium-browser found.
set -u
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../expect.sh
source "$here/../expect.sh"

runner=$1 bin_dir=$2 case_list=$3 keep=${4:-}
skip_without qemu-i386
skip_without jq
skip_without xmllint
chromium=
for candidate in "${CHROMIUM:-}" chromium chromium-browser; do
    if [ -n "$candidate" ] && command -v "$candidate" >/dev/null; then
        chromium=$(command -v "$candidate")
        break
    fi
done
if [ -z "$chromium" ]; then
    echo "skipped: no chromium (set CHROMIUM to its path)"
    exit 77
fi

dir="$work/report page"
mkdir "$dir"
mapfile -t cases <"$case_list"
cp "$here/report-page/fails.cases" "$dir/"
# stackflip/report/11 is heavy: it runs natively, and is SKIPPED under a tool.
rows=(--filter 'orbitsim/steps/[0-9]' --filter 'orbitsim/steps/[0-9][0-9][0-9][0-9]'
    --filter 'orbitsim/steps/[0-9][0-9][0-9][0-9][0-9]' --filter 'stackflip/report/[3-8]'
    --filter stackflip/report/11 --filter hellomalloc --filter own-library --filter report-page)
"$runner" --bin-dir "$bin_dir" --json "$dir/native.json" "${cases[@]}" "$dir/fails.cases" \
    "${rows[@]}" >"$dir/native.out"
expect_eq "native run's status (one row fails)" $? 1
"$runner" --bin-dir "$bin_dir" --json "$dir/qemu.json" --compare-native --repeat 2 \
    "${cases[@]}" "$dir/fails.cases" "${rows[@]}" -- qemu-i386 >"$dir/qemu.out"
expect_eq "qemu-i386 run's status (one row fails)" $? 1

# Today's native run, on a copy of the programs' folder (links) whose
# hellomalloc broke; yesterday's, the native run of a day earlier.
mkdir "$dir/broken bin"
ln -s "$(cd "$bin_dir" && pwd)"/* "$dir/broken bin/"
rm "$dir/broken bin/hellomalloc"
printf '#!/bin/sh\necho "goodbye, world!"\nexit 14\n' >"$dir/broken bin/hellomalloc"
chmod +x "$dir/broken bin/hellomalloc"
"$runner" --bin-dir "$dir/broken bin" --json "$dir/today.json" "${cases[@]}" "$dir/fails.cases" \
    "${rows[@]}" >"$dir/today.out"
expect_eq "today's native run's status (hellomalloc broke)" $? 1
jq '.meta.date |= (fromdateiso8601 - 86400 | todateiso8601)' "$dir/native.json" \
    >"$dir/yesterday.json"

"$runner" report "$dir/yesterday.json" "$dir/today.json" "$dir/qemu.json" \
    --html "$dir/report.html" --text >"$dir/report.txt"
expect_eq "report's status" $? 0
if ! [ -s "$dir/report.html" ]; then
    fail "no page written"
    cat "$dir/report.txt"
    exit 1
fi
# Self-contained: nothing fetched, nothing run, links only within the page.
outside='<script|<link|<img|src=|href="[^#]|@import|url\((http|//)'
if grep -Eiq "$outside" "$dir/report.html"; then
    fail "the page refers outside itself or has a script: $(grep -Eio "$outside" "$dir/report.html" | head -3)"
fi

# Chromium as a headless screenshot taker: a fresh profile in this folder
# for each start (one still shutting down would take over the next start's
# page in its own profile), nothing fetched in the background; as root it
# refuses to start sandboxed.
# Pages are measured in a window of a common laptop's width; the picture
# is taken wider, where the charts stand beside the matrix.
browser=("$chromium" --headless --disable-gpu --disable-quic --no-first-run
    --disable-background-networking --disable-component-update --disable-sync
    --hide-scrollbars)
[ "$(id -u)" -eq 0 ] && browser+=(--no-sandbox)
starts=0
browse() {
    starts=$((starts + 1))
    "${browser[@]}" --user-data-dir="$dir/profile $starts" "$@"
}
url_of() { printf 'file://%s' "$(jq -rn --arg p "$1" '$p | @uri | gsub("%2F"; "/")')"; }

browse "--window-size=1600,1500" --screenshot="$dir/report.png" \
    "$(url_of "$dir/report.html")" \
    >"$dir/screenshot.log" 2>&1
if [ "$(head -c 8 "$dir/report.png" 2>/dev/null | od -An -tx1 | tr -d ' \n')" != 89504e470d0a1a0a ]; then
    fail "no screenshot: $(tail -3 "$dir/screenshot.log")"
elif [ -n "$keep" ]; then
    cp "$dir/report.png" "$keep"
fi

# measure NAME REPORT...: the page of these reports rendered with the
# measuring script; its DOM in $dir/NAME.dom, and no text may overflow.
measure() {
    local name=$1 measured overflowing
    shift
    if ! "$runner" report "$@" --html "$dir/$name.html" >/dev/null; then
        fail "$name: the report was refused"
        return
    fi
    sed 's|</body>|<script>\n</script>\n</body>|' "$dir/$name.html" >"$dir/$name measured.html"
    sed -i "/^<script>\$/r $here/report-page/measure.js" "$dir/$name measured.html"
    browse "--window-size=1280,1000" --dump-dom "$(url_of "$dir/$name measured.html")" \
        >"$dir/$name.dom" \
        2>"$dir/$name.log"
    measured=$(dom_of "$name" 'string(//body/@data-measured)')
    if [ -z "$measured" ] || [ "$measured" -eq 0 ]; then
        fail "$name: the measuring script did not run: $(tail -3 "$dir/$name.log")"
    fi
    overflowing=$(dom_of "$name" '//*[@data-overflow]/@data-overflow' | sed 's/^ *data-overflow=//')
    expect_eq "$name: texts that overflow their box or cover another" "$overflowing" ""
}
dom_of() { xmllint --html --xpath "$2" "$dir/$1.dom" 2>/dev/null; }
dom() { dom_of two "$1"; }

measure two "$dir/native.json" "$dir/qemu.json"

# One matrix row per table row, each with the result word of each report.
report_rows() {  # the rows as "name native-word qemu-word", sorted
    jq -rn --slurpfile a "$dir/native.json" --slurpfile b "$dir/qemu.json" '
        ($a[0].cases | map({(.name): .result}) | add) as $n
        | ($b[0].cases | map({(.name): .result}) | add) as $q
        | ($n + $q | keys[]) as $k | "\($k) \($n[$k] // "-") \($q[$k] // "-")"' | sort
}
page_rows() {
    local n i
    n=$(dom "count(//table[@class='matrix']/tbody/tr[th[@class='row']])")
    for ((i = 1; i <= n; i++)); do
        dom "concat((//table[@class='matrix']/tbody/tr[th[@class='row']])[$i]/th, ' ',
            (//table[@class='matrix']/tbody/tr[th[@class='row']])[$i]/td[1], ' ',
            (//table[@class='matrix']/tbody/tr[th[@class='row']])[$i]/td[2])"
        echo
    done | sed '/^$/d; s/\xe2\x80\x94/-/g' | sort
}
expect_eq "matrix rows" "$(page_rows)" "$(report_rows)"
# Marked ≠: the rows whose results differ, a SKIPPED one left out (the
# heavy row SKIPPED under qemu-i386 is none); UNSUPPORTED against PASS is.
differing() {  # REPORT...: the rows whose results differ, SKIPPED left out, sorted
    jq -rn '[inputs] | map(.cases | map({(.name): .result}) | add) as $reports
        | ($reports | add | keys[]) as $k
        | select([$reports[] | .[$k] // "missing" | select(. != "SKIPPED")] | unique | length > 1)
        | $k' "$@" | sort
}
marked() {  # PAGE CLASS: the matrix rows of that class, sorted
    dom_of "$1" "//tr[contains(concat(' ', @class, ' '), ' $2 ')]/@id" | sed 's/^ *id="row-//; s/"$//' |
        sort
}
expect_eq "rows marked as differing" "$(marked two differs)" "$(differing "$dir/native.json" "$dir/qemu.json")"
expect_eq "rows marked as differing hold own-library (UNSUPPORTED under qemu-i386)" \
    "$(dom "count(//tr[contains(@class,'differs')]/th[.='jumpgate/check/own-library'])")" 1
expect_eq "the heavy row, SKIPPED under qemu-i386, marked as differing" \
    "$(dom "count(//tr[contains(@class,'differs')]/th[.='stackflip/report/11'])")" 0

# One bar per row that passed on both sides; the failing row has none.
passing=$(jq -r '.cases[] | select((.result == "PASS" or .result == "XFAIL")
    and (.slowdown | type) == "number" and ((.detail // "") | contains("natively:") | not))
    | .name' "$dir/qemu.json" | sort)
bars=$(dom "//figure[@data-column='2']//*[local-name()='g'][@class='bar-row']/@data-row" |
    sed 's/^ *data-row="//; s/"$//' | sort)
expect_eq "bars of the qemu-i386 report" "$bars" "$passing"
if [ -z "$passing" ]; then fail "no row passed under qemu-i386"; fi
expect_eq "bar drawn for the failing row" \
    "$(dom "count(//*[local-name()='g'][@data-row='report-page/fails'])")" 0
expect_eq "bars of the native report (it has no native comparison)" \
    "$(dom "count(//figure[@data-column='1'])")" 0
# Each bar with the spread of its repeats (a whisker and two caps), where
# the report has one; each series' fit drawn where the report has one.
expect_eq "spread strokes of the qemu-i386 bars" \
    "$(dom "count(//figure[@data-column='2']//*[local-name()='line'][@class='spread'])")" \
    "$(jq '[.cases[] | select((.result == "PASS" or .result == "XFAIL")
        and (.slowdown_spread | type) == "array")] | length * 3' "$dir/qemu.json")"
expect_eq "fitted series drawn" "$(dom "count(//*[local-name()='path'][@class='fit'])")" \
    "$(jq '[.meta.figures.series // [] | .[] | select((.startup_seconds | type) == "number"
        and (.steady_state_slowdown | type) == "number")] | length' "$dir/qemu.json")"
expect_eq "points against native time" "$(dom "count(//*[local-name()='circle'][@class='point'])")" \
    "$(wc -l <<<"$passing" | tr -d ' ')"

# Every chart has its axes labelled and ticked.
chart="//*[local-name()='svg'][contains(@class,'chart')]"
charts=$(dom "count($chart)")
[ "$charts" -ge 2 ] || fail "charts: $charts, expected the bars and the points"
for ((i = 1; i <= charts; i++)); do
    svg="($chart)[$i]"
    kind=$(dom "string($svg/@class)")
    labels=$(dom "count($svg/*[local-name()='text'][@class='axis-label'])")
    ticks=$(dom "count($svg/*[local-name()='text'][@class='tick'])")
    [ "$labels" -ge 2 ] || fail "$kind: $labels axis labels, expected one per axis"
    [ "$ticks" -ge 2 ] || fail "$kind: $ticks tick labels"
done
expect_eq "the scatter's y axis label" \
    "$(dom "string(//*[local-name()='svg'][contains(@class,'scatter')]/*[local-name()='text'][@class='axis-label'][@transform])")" \
    "slowdown (log scale)"

# The morning's page: yesterday's and today's native reports and
# qemu-i386's. It opens on what changed: hellomalloc/plain got worse, its
# detail visible text before the matrix, a link to its line.
measure morning "$dir/yesterday.json" "$dir/today.json" "$dir/qemu.json"
morning() { dom_of morning "$1"; }
expect_eq "morning: the first section" "$(morning 'string(//section[1]/@id)')" since
broke=$(jq -r '.cases[] | select(.name == "hellomalloc/plain") | .detail | split("\n")[0]' "$dir/today.json")
visible=$(morning 'string(//body/@data-visible-text)')
before_matrix=${visible%%$'\n'Results$'\n'*}
case $before_matrix in
*"hellomalloc/plain"*"$broke"*) ;;
*) fail "morning: no hellomalloc/plain with its detail '$broke' as visible text before the matrix: $before_matrix" ;;
esac
expect_eq "morning: the link to hellomalloc/plain's line" \
    "$(morning "count(//section[@id='since']//a[@href='#row-hellomalloc/plain'])")" 1
expect_eq "morning: the line it links to" "$(morning "count(//tr[@id='row-hellomalloc/plain'])")" 1
# Marked Δ: the rows whose native result changed since yesterday.
expect_eq "morning: rows marked as changed" "$(marked morning changed)" \
    "$(differing "$dir/yesterday.json" "$dir/today.json")"
# The failures list: each failed row of each report with its first detail
# line as text.
failed_list=$(morning "string(//div[@id='failures'])")
while IFS=$'\t' read -r name detail; do
    case $failed_list in
    *"$name"*"$detail"*) ;;
    *) fail "morning: failures list without $name: $detail" ;;
    esac
done < <(jq -r '.cases[] | select(.result | IN("FAIL", "XPASS", "TIMEOUT", "UNRESOLVED"))
    | "\(.name)\t\(.detail | split("\n")[0])"' "$dir/today.json" "$dir/qemu.json")
# Each column names its build; the two native runs are told apart in their
# headings by date.
builds=$(jq -r '"build \(.meta.build.preset), \(.meta.build.instruction_set)"' \
    "$dir/yesterday.json" "$dir/today.json" "$dir/qemu.json")
expect_eq "morning: each column's build" \
    "$(for i in 1 2 3; do printf '%s\n' "$(morning "string((//th[@class='column'])[$i]/span[@class='build'])")"; done)" \
    "$builds"
[ "$(morning "string((//th[@class='column'])[1])")" != "$(morning "string((//th[@class='column'])[2])")" ] ||
    fail "morning: the two native runs have the same heading"
# The native trend: no two lines alike, a legend entry per line, the
# worse ring listed in words.
lines=$(morning "//*[local-name()='path'][@class='trend-line']/@stroke" | wc -l)
styles=$(dom_of morning "//*[local-name()='path'][@class='trend-line']" |
    grep -o 'stroke="[^"]*"\( stroke-dasharray="[^"]*"\)\?' | sort -u | wc -l)
[ "$lines" -ge 2 ] || fail "morning: $lines lines in the trend"
expect_eq "morning: lines of one colour and style in the trend" "$styles" "$lines"
expect_eq "morning: legend entries of the trend" \
    "$(morning "count(//figure[@class='trend']//*[local-name()='svg'][@class='key-line'])")" "$lines"
case $(morning "string(//figure[@class='trend']//ul[@class='worse-list'])") in
*"hellomalloc: worse than in [1]: hellomalloc/plain (PASS → FAIL)"*) ;;
*) fail "morning: the trend's worse ring on hellomalloc is not listed" ;;
esac

# The terminal report: the same rows, one line each.
expect_eq "text report lines for own-library" \
    "$(grep -c 'jumpgate/check/own-library  *PASS  *PASS  *UNSUPPORTED' "$dir/report.txt")" 1

# Readable at both ends: one report alone, and 60 rows by 6 reports (made
# from the qemu-i386 report: three tools, one of them at three commits, a
# long row name, results that differ between columns).
measure single "$dir/native.json"
expect_eq "single: matrix rows" \
    "$(dom_of single "count(//table[@class='matrix']/tbody/tr[th[@class='row']])")" \
    "$(jq '.cases | length' "$dir/native.json")"
wide=()
for column in 1 2 3 4 5 6; do
    jq --argjson column "$column" '
        [["qemu-i386"], ["valgrind", "-q", "--error-exitcode=99", "--soname-synonyms=somalloc=nouserintercepts"],
         ["qemu-i386", "-cpu", "pentium3"]][($column - 1) % 3] as $tool
        | .meta.wrapper = $tool
        | .meta.wrapper_version = "\($tool[0]) version 8.\($column).0 (a distribution build 1:8.\($column)+dfsg-1)"
        | .meta.commit = "\($column)0a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d"
        | .meta.date = "2026-12-0\($column)T12:00:00Z"
        | (.cases | map(select(.result == "PASS"))) as $passing
        | .cases = [range(0; 60) as $i | $passing[$i % ($passing | length)]
            | .name = (if $i == 7 then "hellomalloc/a-row-name-as-long-as-any-the-table-may-hold/7"
                       else "\(.name)/\($i)" end)
            | .slowdown = (.slowdown * (1 + $column / 10))
            | if ($i + $column) % 11 == 0 then .result = "FAIL" | .slowdown = null
              | .slowdown_spread = null else . end]' "$dir/qemu.json" >"$dir/wide $column.json"
    wide+=("$dir/wide $column.json")
done
measure wide "${wide[@]}"
expect_eq "wide: matrix rows" \
    "$(dom_of wide "count(//table[@class='matrix']/tbody/tr[th[@class='row']])")" 60
expect_eq "wide: bar charts" "$(dom_of wide "count(//figure[@class='bars'])")" 6
[ "$(dom_of wide "count(//figure[@class='trend'])")" -ge 1 ] ||
    fail "wide: no trend for the tool with reports at several commits"

if [ "$failures" -ne 0 ]; then
    echo "--- text report"
    cat "$dir/report.txt"
fi
finish
