// The report page: what changed since the last report, the summary, the
// results matrix with the failed rows, the pictures, then the runs.
#include <algorithm>
#include <map>
#include <set>

#include "markup_text.h"
#include "report_changes.h"
#include "report_charts.h"
#include "report_format.h"
#include "report_page.h"
#include "svg_draw.h"

namespace {

// The class names here are tied to the strings built below: the r- classes are "r-" and the result
// word, so a new word needs its own rule to get a colour, and differs, changed, worse and better
// come from row_classes. The raw string passes the backslashes in content on to CSS, which reads
// them as the ≠ and Δ that the note over the matrix explains. "contain: inline-size" stops long
// log names and notes from stretching the results column beyond the width of the matrix.
const char* const page_style = R"css(
body { font: 14px/1.4 "DejaVu Sans", sans-serif; color: #1d232b; margin: 20px 28px; background: #fff; }
h1 { font-size: 22px; margin: 0 0 4px; }
h2 { font-size: 17px; margin: 28px 0 8px; border-bottom: 1px solid #d7dce2; padding-bottom: 3px; }
p.lede, p.note { color: #4c5560; margin: 4px 0 10px; max-width: 60em; }
table { border-collapse: collapse; }
th, td { padding: 2px 8px; }
table.runs th, table.runs td { border: 1px solid #e1e5ea; text-align: left; vertical-align: top; }
table.runs td { max-width: 22em; overflow-wrap: anywhere; }
table.runs th[scope=row] { color: #4c5560; font-weight: normal; white-space: nowrap; }
table.summary td, table.summary th, table.fits td, table.fits th { border-bottom: 1px solid #e1e5ea; text-align: left; vertical-align: top; }
table.summary td { overflow-wrap: anywhere; max-width: 40em; }
td.finding { font: 12px "DejaVu Sans Mono", monospace; overflow-wrap: anywhere; max-width: 70em; }
table.matrix { font-size: 13px; }
table.matrix thead th { position: sticky; top: 0; background: #fff; border-bottom: 2px solid #9aa4af; vertical-align: bottom; }
table.matrix th.column { max-width: 12em; min-width: 7em; font-weight: normal; text-align: center; overflow-wrap: anywhere; }
th.column .tool { font-weight: bold; display: block; }
th.column .version, th.column .build, th.column .when { color: #5a636e; font-size: 11px; display: block; }
table.matrix th.row { font: 12px "DejaVu Sans Mono", monospace; text-align: left; white-space: nowrap; padding-left: 18px; }
table.matrix tr.group th { text-align: left; padding-top: 10px; font-size: 13px; border-bottom: 1px solid #c9d0d7; }
table.matrix tr.group .count { color: #6b747f; font-weight: normal; }
table.matrix td { text-align: center; font: 11px "DejaVu Sans Mono", monospace; border: 1px solid #fff; white-space: nowrap; }
table.matrix tr.differs th.row { background: #fff3c4; box-shadow: inset 4px 0 #d08c00; }
table.matrix tr.differs th.row::before { content: "\2260"; color: #b06a00; font-weight: bold; margin: 0 6px 0 -12px; }
table.matrix tr.changed th.row::after { content: "\394"; font-weight: bold; margin-left: 6px; color: #4c5560; }
table.matrix tr.changed.worse th.row::after { color: #c0001a; }
table.matrix tr.changed.better th.row::after { color: #14803c; }
table.matrix tr:target th.row { outline: 2px solid #1f6fb4; }
.r-PASS { background: #d6efdb; color: #14532d; }
.r-FLAKYPASS { background: #e4f0c0; color: #3d5200; }
.r-FAIL { background: #f6c9cc; color: #7d1419; font-weight: bold; }
.r-XFAIL { background: #fdecbd; color: #6b4e00; }
.r-XPASS { background: #efc8f5; color: #5b1470; font-weight: bold; }
.r-TIMEOUT { background: #fbd3b4; color: #7a3300; font-weight: bold; }
.r-UNSUPPORTED { background: #dfe3f3; color: #313a6b; }
.r-SKIPPED { background: #f1f2f4; color: #6b737c; }
.r-UNRESOLVED { background: #cfd3d8; color: #111; font-weight: bold; }
td.absent { color: #9aa1a9; }
.failures { contain: inline-size; margin-top: 10px; }
table.failures th, table.failures td, table.shifts td, table.shifts th { border-bottom: 1px solid #e1e5ea; text-align: left; vertical-align: top; }
table.failures td, table.shifts td { font-size: 13px; }
td.detail { font: 12px "DejaVu Sans Mono", monospace; overflow-wrap: anywhere; max-width: 50em; }
td.word { font: 11px "DejaVu Sans Mono", monospace; white-space: nowrap; }
td.log { font: 11px "DejaVu Sans Mono", monospace; overflow-wrap: anywhere; max-width: 24em; }
a.row-link { font: 12px "DejaVu Sans Mono", monospace; color: #1d4f8a; white-space: nowrap; }
#since h3 { font-size: 14px; margin: 14px 0 4px; }
table.shifts tr.worse td.word { color: #a4000f; font-weight: bold; }
table.shifts tr.better td.word { color: #14632d; font-weight: bold; }
.key span { display: inline-block; padding: 0 6px; margin: 0 4px 4px 0; font: 11px "DejaVu Sans Mono", monospace; }
.sheet { display: flex; flex-wrap: wrap; gap: 0 40px; align-items: flex-start; }
.sheet p.note, .sheet figcaption { max-width: 44em; }
.pictures { flex: 1 1 700px; }
#results > p { contain: inline-size; }
.charts { display: flex; flex-wrap: wrap; gap: 12px 36px; align-items: flex-start; }
figure { margin: 0 0 12px; }
figcaption { font-weight: bold; margin-bottom: 4px; max-width: 60em; }
svg.chart { display: block; font: 11px "DejaVu Sans Mono", monospace; }
svg .tick { fill: #4c5560; }
svg .axis-label { fill: #1d232b; font-weight: bold; }
svg .grid { stroke: #e4e8ec; stroke-width: 1; }
svg .grid.one { stroke: #8e98a3; }
svg .axis { stroke: #5a636e; stroke-width: 1; }
svg .band { fill: #f5f7f9; }
svg .bar { fill: #5b8fc7; }
svg .spread { stroke: #1d232b; stroke-width: 1.2; }
svg .value { fill: #1d232b; paint-order: stroke; stroke: #fff; stroke-width: 3px; }
svg .row-label { fill: #1d232b; }
svg .mean { stroke: #c0392b; stroke-width: 1.5; stroke-dasharray: 5 3; }
svg .mean-label { fill: #c0392b; font-weight: bold; }
svg .point { stroke: #fff; stroke-width: 0.8; fill-opacity: 0.85; }
svg .fit { fill: none; stroke-width: 2; stroke-dasharray: 7 3; }
svg .trend-line { fill: none; stroke-width: 2; }
svg .worse circle, svg.key-ring circle { fill: none; stroke: #d00000; stroke-width: 2.5; }
ul.legend { list-style: none; padding: 0; margin: 6px 0; display: flex; flex-wrap: wrap; gap: 2px 18px; max-width: 60em; }
ul.legend svg { vertical-align: middle; margin-right: 6px; }
ul.worse-list { margin: 4px 0; padding-left: 18px; font-size: 13px; max-width: 60em; overflow-wrap: anywhere; }
.swatch { display: inline-block; width: 10px; height: 10px; margin-right: 6px; border-radius: 2px; }
)css";

// Escapes the text but puts the attributes in as they are, so a caller escapes the values itself
// and starts the string with a blank. Cells that hold markup, such as a link or a <br>, are put
// together by hand, since their tags would come out as visible text here.
std::string tag(const std::string& name, const std::string& text,
                const std::string& attributes = "") {
  return "<" + name + attributes + ">" + escaped_for(markup::html, text) + "</" + name + ">";
}

// The table lies on its side: one line per fact, one column per report, so that runs can be
// compared across.
std::string runs_table(const report_set& set) {
  std::string out = "<table class=\"runs\"><thead><tr><th></th>";
  for (size_t c = 0; c < set.columns.size(); ++c)
    out += tag("th", column_name(set.columns[c]), " scope=\"col\"");
  out += "</tr></thead><tbody>\n";
  // The first report names the facts, and the others are read by the same index. So the set needs
  // at least one column, and each column must hold its facts in the same order and be no shorter
  // than the first.
  const auto& facts = set.columns[0].facts;
  for (size_t f = 0; f < facts.size(); ++f) {
    bool any = false;
    for (const auto& col : set.columns)
      any = any || !col.facts[f].second.empty();
    // A fact that is empty in each of the reports gets no line; where at least one has it, the
    // others show a dash.
    if (!any) continue;
    out += "<tr>" + tag("th", facts[f].first, " scope=\"row\"");
    for (const auto& col : set.columns)
      out += tag("td", col.facts[f].second.empty() ? "\u2014" : col.facts[f].second);
    out += "</tr>\n";
  }
  return out + "</tbody></table>\n";
}

std::string summary_table(const report_set& set) {
  std::string out =
      "<table class=\"summary\"><thead><tr><th>report</th><th>results</th>"
      "<th>slowdown, geometric mean</th><th>start-up and steady state, per series</th></tr>"
      "</thead><tbody>\n";
  for (size_t c = 0; c < set.columns.size(); ++c) {
    const report_column& col = set.columns[c];
    std::string series;
    // Each series is escaped on its own before it is joined, so that the <br> between them stays a
    // tag.
    for (const auto& s : col.series)
      series += (series.empty() ? "" : "<br>") + escaped_for(markup::html, series_text(s));
    // A report without native times has an empty mean text, so the cell gets a dash instead. A run
    // that was cut short says so after its counts, as in "14 PASS; stopped by ...".
    out += "<tr>" + tag("td", column_name(col)) +
           tag("td", counts_text(result_counts(set, c)) +
                         (col.stopped_by.empty() ? "" : "; stopped by " + col.stopped_by)) +
           tag("td", col.compared ? geometric_mean_text(col) : "\u2014") + "<td>" +
           (series.empty() ? "\u2014" : series) + "</td></tr>\n";
  }
  return out + "</tbody></table>\n";
}

// The column's tool and its version, then its build, commit and date ("-"
// where the report does not say).
std::string column_heading(const report_set& set, size_t c) {
  const report_column& col = set.columns[c];
  // The tooltip keeps the whole version and the report's path, which the visible heading shortens
  // or leaves out. It goes into an attribute, so it is escaped here by hand.
  std::string about = column_number(col) + " " + col.tool;
  if (!col.tool_version.empty()) about += " (" + col.tool_version + ")";
  about += "\n" + col.path;
  std::string out = "<th class=\"column\" scope=\"col\" title=\"" +
                    escaped_for(markup::html, about) + "\">" +
                    tag("span", column_name(col), " class=\"tool\"");
  // "qemu-i386 version 7.2.22 (Debian ...)" under "qemu-i386" says 7.2.22 (Debian ...).
  std::string version = col.tool_version;
  // The first word of the label; without a blank, find gives npos and the whole label is taken.
  const std::string program = col.label.substr(0, col.label.find(' '));
  // Calling rfind with position 0 tests for a prefix. The program's name has to go first, because
  // "version " is stripped only where it then stands at the front: "qemu-i386 version 7.2.22"
  // becomes "version 7.2.22", then "7.2.22". Both go before the shortening, so that the 40
  // characters are not spent on them.
  if (version.rfind(program + " ", 0) == 0) version.erase(0, program.size() + 1);
  if (version.rfind("version ", 0) == 0) version.erase(0, 8);
  if (!version.empty()) out += tag("span", shortened(version, 40), " class=\"version\"");
  out += tag("span", "build " + (col.build.empty() ? std::string("-") : col.build),
             " class=\"build\"");
  out += tag("span", col.commit.empty() ? "-" : col.commit.substr(0, 10), " class=\"when\"");
  out += tag("span", col.date.empty() ? "-" : heading_date(col.date), " class=\"when\"");
  if (!col.stopped_by.empty())
    out += tag("span", "stopped by " + col.stopped_by, " class=\"when\"");
  return out + "</th>";
}

// "row differs changed worse": a matrix line's classes, which its marks are
// drawn by.
std::string row_classes(const row_marks& m) {
  // The two marks are independent: a row can differ between tools, have changed since the report
  // before, or both, as in "row differs changed".
  std::string classes = m.differs ? "row differs" : "row";
  switch (m.changed) {
    case row_change::worse:
      return classes + " changed worse";
    case row_change::better:
      return classes + " changed better";
    case row_change::other:
      return classes + " changed";
    // Named instead of left to a default label, so that a compiler that warns about unhandled
    // enumerators points here when row_change gets a new value.
    case row_change::none:
      break;
  }
  return classes;
}

// The marks must have an entry for the name of each row in the set, since marks.at throws
// std::out_of_range for a missing one. They may cover more rows than are drawn, as they do when
// they are worked out from a larger set.
std::string matrix(const report_set& set, const std::map<std::string, row_marks>& marks) {
  std::string out = "<p class=\"key\">";
  // The colour key is built from the same word list and r- classes as the cells, so the two cannot
  // drift apart.
  for (const char* word : report_result_words)
    out += tag("span", word, std::string(" class=\"r-") + word + "\"");
  out += "</p>\n<table class=\"matrix\"><thead><tr><th></th>";
  for (size_t c = 0; c < set.columns.size(); ++c)
    out += column_heading(set, c);
  out += "</tr></thead>\n";
  for (const auto& [program, rows] : program_groups(set)) {
    // One more than the number of reports, for the column of row names: three reports give a
    // colspan of 4. Each program has its own tbody.
    out += "<tbody><tr class=\"group\"><th colspan=\"" + std::to_string(set.columns.size() + 1) +
           "\">" + escaped_for(markup::html, program) + " <span class=\"count\">" +
           std::to_string(rows.size()) + (rows.size() == 1 ? " row" : " rows") +
           "</span></th></tr>\n";
    for (size_t r : rows) {
      // The id has to come from row_anchor, as the links in row_link do; a link that is followed
      // then makes this line the :target that the style outlines. The bytes row_anchor lets
      // through need no escaping in an attribute.
      out += "<tr class=\"" + row_classes(marks.at(set.rows[r].name)) + "\" id=\"" +
             row_anchor(set.rows[r].name) + "\">" +
             tag("th", set.rows[r].name, " class=\"row\" scope=\"row\"");
      for (const auto& cell : set.cells[r]) {
        // A row that the report does not hold is drawn apart from one that it holds as SKIPPED: a
        // dash without a result colour, and a tooltip that says so.
        if (!cell.present)
          out += tag("td", "\u2014", " class=\"absent\" title=\"not in this report\"");
        else
          out += tag("td", cell.result,
                     " class=\"r-" + cell.result + "\" title=\"" +
                         escaped_for(markup::html, cell.detail) + "\"");
      }
      out += "</tr>\n";
    }
    out += "</tbody>\n";
  }
  return out + "</table>\n";
}

// A link to the row's line in the matrix.
std::string row_link(const std::string& name) {
  return "<a class=\"row-link\" href=\"#" + row_anchor(name) + "\">" +
         escaped_for(markup::html, name) + "</a>";
}

// Under the matrix: every failed row of every report, with its word, the
// first line of its detail and its log, as text.
std::string failures_list(const report_set& set) {
  std::string rows;
  // Rows outside, reports inside, so that the failures of one row under several tools stand next
  // to each other.
  for (size_t r = 0; r < set.rows.size(); ++r)
    for (size_t c = 0; c < set.columns.size(); ++c) {
      const report_cell& cell = set.cells[r][c];
      // Presence is tested first, as a cell that is not in the report has no result to judge.
      if (!cell.present || !failure_word(cell.result)) continue;
      // The link is markup, so its cell is written out by hand; the other cells go through tag and
      // are escaped there.
      rows += "<tr><td>" + row_link(set.rows[r].name) + "</td>" +
              tag("td", column_name(set.columns[c])) +
              tag("td", cell.result, " class=\"word r-" + cell.result + "\"") +
              tag("td", first_line_of(cell.detail), " class=\"detail\"") +
              tag("td", cell.log.empty() ? "\u2014" : cell.log, " class=\"log\"") + "</tr>\n";
    }
  std::string out = "<div class=\"failures\" id=\"failures\">\n<h3>Failed rows</h3>\n";
  // The heading stays when nothing failed, with a sentence in place of an empty table.
  if (rows.empty())
    return out + tag("p", "No row failed in any report.", " class=\"note\"") + "</div>\n";
  return out +
         "<table class=\"failures\"><thead><tr><th>row</th><th>report</th><th>result</th>"
         "<th>first detail line</th><th>log</th></tr></thead><tbody>\n" +
         rows + "</tbody></table>\n</div>\n";
}

// One tool and build: its latest report against the one before it of the
// same table, worse rows first.
std::string since_one(const report_set& all, const report_set& shown, size_t now) {
  const report_column& latest = all.columns[now];
  const size_t before = previous_report(all, now);
  std::string out = tag("h3", report_named(latest));
  // Has to come before any use of the index, since no_report stands for no column.
  if (before == no_report)
    return out +
           tag("p", "No earlier report of this tool, build and table here.", " class=\"note\"");
  const std::vector<row_shift> shifts = shifts_between(all, before, now);
  std::string summary =
      "Against " + report_named(all.columns[before]) + ": " + shifts_counted(shifts) + ".";
  // Rows that a stopped run did not reach would otherwise read as if they had been dropped from
  // the table. The sentence is added before the early return below, so it also appears when no row
  // shifted.
  if (!latest.stopped_by.empty())
    summary += " The run was stopped by " + latest.stopped_by + ": its rows are not all there.";
  out += tag("p", summary, " class=\"note\"");
  if (shifts.empty()) return out;
  // The full set can hold rows that the matrix does not draw, for example one that only an older
  // report has. A link to such a row would lead nowhere, so its name is written as plain text.
  std::set<std::string> in_matrix;
  for (const auto& row : shown.rows)
    in_matrix.insert(row.name);
  out += "<table class=\"shifts\"><tbody>\n";
  for (const row_shift& s : shifts) {
    const std::string& name = all.rows[s.row].name;
    out += std::string("<tr class=\"") + (s.worse ? "worse" : "better") + "\">" +
           tag("td", s.worse ? "worse" : "better", " class=\"word\"") + "<td>" +
           (in_matrix.contains(name) ? row_link(name) : escaped_for(markup::html, name)) + "</td>" +
           tag("td", shift_text(s), " class=\"word\"") +
           tag("td", shift_detail(all, s, before, now), " class=\"detail\"") + "</tr>\n";
  }
  return out + "</tbody></table>\n";
}

// What opens the page: for each tool and build, what changed since its
// report before.
std::string since_section(const report_set& all, const report_set& shown) {
  std::string out = "<section id=\"since\">\n<h2>Since the last report</h2>\n" +
                    tag("p",
                        "For each tool and build, the rows that got worse or better between its "
                        "latest report and the one before it of the same table, as compare calls "
                        "them, with the first line of each row's detail.",
                        " class=\"note\"") +
                    "\n";
  // The indexes are positions in the full set, which is what since_one expects, and each of them
  // gives one block with its own heading.
  for (size_t c : latest_reports(all))
    out += since_one(all, shown, c);
  return out + "</section>\n";
}

}  // namespace

// Where each tool first went wrong, for the reports that localised a row.
std::string divergence_section(const report_set& set) {
  std::string rows;
  for (size_t c = 0; c < set.columns.size(); ++c) {
    const auto& lines = set.columns[c].divergence;
    if (lines.empty()) continue;
    // There is a first line, as reports without any were skipped above. The lines are escaped one
    // at a time, so that the <br> between them stays a tag.
    std::string cell = escaped_for(markup::html, lines[0]);
    for (size_t i = 1; i < lines.size(); ++i)
      cell += "<br>" + escaped_for(markup::html, lines[i]);
    rows += "<tr><td>" + escaped_for(markup::html, column_name(set.columns[c])) +
            "</td><td class=\"finding\">" + cell + "</td></tr>\n";
  }
  // The empty string leaves the whole section off the page, heading included, when no report has a
  // finding.
  if (rows.empty()) return "";
  return "<section id=\"divergence\">\n<h2>Where the tool first went wrong</h2>\n" +
         tag("p",
             "The first failing row of a run with --diverge, stepped in lockstep natively and "
             "under the tool to the first instruction whose registers differ.",
             " class=\"note\"") +
         "\n<table>\n<tr><th>report</th><th>finding</th></tr>\n" + rows + "</table>\n</section>\n";
}

// Puts the page together from two views of the same reports. The full set feeds what needs earlier
// reports: the changes at the top, the marks in the matrix and the trend. The shown set feeds the
// summary, the matrix, the failed rows, the other charts, the divergence findings and the runs.
// Both must number their columns alike, since the parts name reports by number, and the shown set
// needs at least one column for the runs table. When no folder was given the two sets are the
// same.
std::string report_html(const report_set& all, const report_set& shown) {
  const size_t n = shown.columns.size();
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>Known "
      "answers: " +
      std::to_string(all.columns.size()) + (all.columns.size() == 1 ? " report" : " reports") +
      "</title>\n<style>" + page_style + "</style>\n</head>\n<body>\n<h1>Known answers</h1>\n";
  // The column counts choose the wording. With five reports of which two are shown, the sentence
  // starts with "5 reports, numbered oldest first" and gives 2 as the number in the matrix; with
  // equal counts it gives that one number and calls each report a column.
  const std::string columns =
      n == all.columns.size()
          ? std::to_string(n) + (n == 1 ? " report, " : " reports, ") +
                std::to_string(shown.rows.size()) +
                " rows. Each report is a column, numbered as on the command line; what each run "
                "was is listed under Runs at the end."
          : std::to_string(all.columns.size()) +
                " reports, numbered oldest first; the matrix "
                "shows the latest of each tool and build (" +
                std::to_string(n) + "), over " + std::to_string(shown.rows.size()) +
                " rows, the trend all of them; what each run was is listed under Runs at the end.";
  out += tag("p", columns, " class=\"lede\"");
  out += "\n" + since_section(all, shown);
  out += "<section id=\"summary\">\n<h2>Summary</h2>\n" + summary_table(shown) + "</section>\n";
  // On a wide screen the pictures stand beside the matrix.
  out += "<div class=\"sheet\">\n<section id=\"results\">\n<h2>Results</h2>\n";
  out += tag("p",
             "One line per row, grouped by program. A row marked \u2260 has not the same result "
             "under every tool and build (their latest reports; a SKIPPED row is left out of the "
             "comparison); one marked \u0394 changed result since the tool's report before it, in "
             "red where compare calls that worse, in green where better. Point at a cell for its "
             "detail; the failed rows are listed with theirs under the matrix.",
             " class=\"note\"");
  // The marks are worked out from the full set, because a change can only be seen against a report
  // that the shown set may have dropped. They are matched to the drawn rows by name. The results
  // section closes here, and the pictures div that opens is closed after the trend.
  out += "\n" + matrix(shown, marks_of(all)) + failures_list(shown) +
         "</section>\n<div class=\"pictures\">\n";

  // The bars are collected before the heading is written, so that a set without any native times
  // gets no section with nothing under it. The scatter and the trend below are handled the same
  // way, by testing their text for empty.
  std::string bars;
  for (size_t c = 0; c < n; ++c)
    if (shown.columns[c].compared) bars += slowdown_bars(shown, c);
  if (!bars.empty()) {
    out += "<section id=\"slowdown\">\n<h2>Slowdown per row</h2>\n";
    out += tag("p",
               "CPU time under the tool divided by the CPU time natively, for the rows that passed "
               "on both sides; the whisker spans the repeats, the dashed line is the geometric "
               "mean.",
               " class=\"note\"");
    out += "\n<div class=\"charts\">\n" + bars + "</div>\n</section>\n";
  }
  std::string scatter = slowdown_scatter(shown);
  if (!scatter.empty()) {
    out += "<section id=\"startup\">\n<h2>Slowdown against native time</h2>\n";
    out += tag("p",
               "One point per row and report. Rows that take little time natively are bound by "
               "the tool's start-up, the others show its steady-state slowdown; a dashed line "
               "is a series' fit: under the tool, CPU time = start-up + steady state \u00d7 "
               "(native time \u2212 native start-up).",
               " class=\"note\"");
    out += "\n" + scatter + "</section>\n";
  }
  // Takes the full set, unlike the bars and the scatter: the shown one has only the latest report
  // of each tool and build, which leaves no earlier one to draw a line from.
  std::string trend = trend_charts(all);
  if (!trend.empty()) {
    out += "<section id=\"trend\">\n<h2>Trend</h2>\n";
    out += tag("p",
               "Reports of one tool and build, oldest first: each row's CPU time against its time "
               "in the first of them where it passed; a line per program through the median of "
               "its rows, the vertical stroke their range (a program with a median in one report "
               "only is drawn grey, without a line). A red ring marks a program with a row that "
               "compare calls worse than in the report before; the rings are listed under the "
               "chart.",
               " class=\"note\"");
    out += "\n<div class=\"charts\">\n" + trend + "</div>\n</section>\n";
  }
  // Closes the pictures and then the sheet. This stands outside the tests above, so the tags
  // balance whichever charts were drawn, and the divergence findings and the runs get the full
  // width of the page.
  out += "</div>\n</div>\n" + divergence_section(shown);
  // Lists the shown reports only, so for a folder the facts of the older runs are not on the page;
  // they appear by name in the changes at the top and through the trend.
  out += "<section id=\"runs\">\n<h2>Runs</h2>\n" + runs_table(shown) + "</section>\n";
  return out + "</body>\n</html>\n";
}
