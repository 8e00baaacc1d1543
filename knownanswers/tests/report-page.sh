#!/usr/bin/env bash
# The report page as it is looked at: two small reports of the real table
# (natively, and under qemu-i386 with --compare-native), with one row of
# our own that fails on both sides; the page rendered by headless Chromium,
# a screenshot taken, and the page's DOM checked after a measuring script
# (added to a copy of the page only) has marked every text that overflows
# its box or covers another.
#
# usage: report-page.sh RUNNER BIN_DIR CASE_LIST [SCREENSHOT]
#   CASE_LIST   the build's known-answers.list (the table's files)
#   SCREENSHOT  where to keep the screenshot (the README's picture)
# Chromium is the first of $CHROMIUM, chromium, chromium-browser found.
set -u
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../testing/expect.sh
source "$here/../../testing/expect.sh"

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
rows=(--filter 'orbitsim/steps/[0-9]' --filter 'orbitsim/steps/[0-9][0-9][0-9][0-9]'
    --filter 'orbitsim/steps/[0-9][0-9][0-9][0-9][0-9]' --filter 'stackflip/report/[3-8]'
    --filter hellomalloc --filter own-library --filter report-page)
"$runner" --bin-dir "$bin_dir" --json "$dir/native.json" "${cases[@]}" "$dir/fails.cases" \
    "${rows[@]}" >"$dir/native.out"
expect_eq "native run's status (one row fails)" $? 1
"$runner" --bin-dir "$bin_dir" --json "$dir/qemu.json" --compare-native --repeat 2 \
    "${cases[@]}" "$dir/fails.cases" "${rows[@]}" -- qemu-i386 >"$dir/qemu.out"
expect_eq "qemu-i386 run's status (one row fails)" $? 1

"$runner" report "$dir/native.json" "$dir/qemu.json" --html "$dir/report.html" --text \
    >"$dir/report.txt"
expect_eq "report's status" $? 0
if ! [ -s "$dir/report.html" ]; then
    fail "no page written"
    cat "$dir/report.txt"
    exit 1
fi
# Self-contained: nothing fetched, nothing run.
if grep -Eiq '<script|<link|<img|src=|href=|@import|url\((http|//)' "$dir/report.html"; then
    fail "the page refers outside itself or has a script: $(grep -Eio '<script|<link|<img|src=|href=|@import|url\((http|//)' "$dir/report.html" | head -3)"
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
expect_eq "rows marked as differing (own-library is UNSUPPORTED under qemu-i386)" \
    "$(dom "count(//tr[contains(@class,'differs')]/th[.='jumpgate/check/own-library'])")" 1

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
charts=$(dom "count(//*[local-name()='svg'])")
[ "$charts" -ge 2 ] || fail "charts: $charts, expected the bars and the points"
for ((i = 1; i <= charts; i++)); do
    svg="(//*[local-name()='svg'])[$i]"
    kind=$(dom "string($svg/@class)")
    labels=$(dom "count($svg/*[local-name()='text'][@class='axis-label'])")
    ticks=$(dom "count($svg/*[local-name()='text'][@class='tick'])")
    [ "$labels" -ge 2 ] || fail "$kind: $labels axis labels, expected one per axis"
    [ "$ticks" -ge 2 ] || fail "$kind: $ticks tick labels"
done
expect_eq "the scatter's y axis label" \
    "$(dom "string(//*[local-name()='svg'][contains(@class,'scatter')]/*[local-name()='text'][@class='axis-label'][@transform])")" \
    "slowdown (log scale)"

# The terminal report: the same rows, one line each.
expect_eq "text report lines for own-library" \
    "$(grep -c 'jumpgate/check/own-library  *PASS  *UNSUPPORTED' "$dir/report.txt")" 1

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
