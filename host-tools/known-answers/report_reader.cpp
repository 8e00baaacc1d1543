/*
 * Turns the bytes of one runner report into a runner_report, or refuses it with a message about
 * the first fault met. Tables of field rules describe the format, and one recursive checker,
 * check_fields with check_value, walks the JSON against them. The reading functions run after that
 * check and rely on it for the kinds of values; they add what a rule cannot express, such as known
 * result words, ordered spreads and a shard index within its count. read_runner_report takes meta
 * first, whose version decides which fields must be there, and then the cases in file order.
 */
#include "report_reader.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <span>

#include "expectations.h"
#include "regular_file.h"
#include "verdict.h"

using json = nlohmann::ordered_json;

namespace {

// The kinds of value a field may hold.
enum kind : unsigned {
  // One bit per kind, so a rule can allow several at once: text | null_value is 33, and is_kind
  // tests a value against the mask.
  null_value = 1,
  truth = 2,
  whole = 4,  // an integer that fits an int
  count = 8,  // an integer from 0 that fits 64 bits
  number = 16,
  text = 32,
  list = 64,
  object = 128,
};

// One row of the tables below. A field is required when since is above 0 and the report's version
// has reached it: since 2 is demanded of version 2 but not of version 1. A field that is not
// required is still checked for its kind when it is there.
struct field_rule {
  const char* key;
  unsigned kinds;
  int since;              // the first version that always has it; 0: optional in every version
  // A list rule needs this set: check_value tests the elements against it, and 0 allows no kind,
  // so nothing but an empty list would pass.
  unsigned elements = 0;  // a list's element kinds
  std::span<const field_rule> fields = {};  // an object's fields, or each object element's
};

// result and reason are required from version 1 on because read_case takes them from an expected
// object without asking whether they are there. Making either optional would need a default in
// read_case.
constexpr field_rule expected_fields[] = {
    {"result", text, 1},
    {"reason", text, 1},
    {"file", text, 2},
    {"line", whole, 2},
};

constexpr field_rule sample_fields[] = {
    {"wall_seconds", list, 2, number},
    {"cpu_seconds", list, 2, number},
    {"native_cpu_seconds", list, 0, number},
};

// Both keys are read directly by read_case, which works because they are required in version 1 as
// well.
constexpr field_rule attempt_fields[] = {
    {"result", text, 1},
    {"detail", text, 1},
};

// read_cases tests name and result before it applies this table, so that the messages from here on
// can give the case's name. Where null is allowed, the readers turn it into the same default as an
// absent field.
constexpr field_rule case_fields[] = {
    {"name", text, 1},
    {"row", count, 2},
    {"result", text, 1},
    {"detail", text, 2},
    {"cause", text | null_value, 2},
    {"failed_attempts", list, 2, object, attempt_fields},
    {"expected", object | null_value, 2, 0, expected_fields},
    {"selected", truth, 2},
    {"program", text, 2},
    {"tags", list, 2, text},
    {"command", list, 2, text},
    {"env", list, 2, text},
    {"expected_status", whole, 2},
    {"actual_status", whole | null_value, 2},
    {"signal", text | null_value, 2},
    {"stdout", text | null_value, 2},
    {"stderr", text | null_value, 2},
    {"stdout_tail", text | null_value, 2},
    {"stderr_tail", text | null_value, 2},
    {"stdout_bytes", count | null_value, 2},
    {"stderr_bytes", count | null_value, 2},
    {"wall_seconds", number | null_value, 2},
    {"cpu_seconds", number | null_value, 2},
    {"max_rss_kib", count | null_value, 2},
    {"native_cpu_seconds", number, 0},
    {"samples", object, 2, 0, sample_fields},
    {"slowdown", number | null_value, 2},
    {"slowdown_spread", list | null_value, 2, number},
    {"work", count | null_value, 2},
    {"series", text | null_value, 2},
    {"log", text, 0},
    {"work_dirs", list, 0, text},
};

// What `<bin dir>/built-as` states, as far as the reports show it.
constexpr field_rule build_fields[] = {
    {"preset", text, 0},
    {"instruction_set", text, 0},
};

constexpr field_rule stale_fields[] = {
    {"pattern", text, 1},
    {"file", text, 1},
    {"line", whole, 1},
};

// Any count passes here for the two numbers; read_meta holds them to their range.
constexpr field_rule shard_fields[] = {
    {"index", count, 1},
    {"count", count, 1},
    {"from", text, 2},
};

constexpr field_rule capability_fields[] = {
    {"name", text, 1},
    {"result", text, 1},
    {"evidence", text, 1},
};

// The name is required in version 1 too, as read_figures takes it without a test. The figures may
// be null, and then stay empty optionals.
constexpr field_rule series_fields[] = {
    {"series", text, 1},
    {"rows", whole, 2},
    {"startup_seconds", number | null_value, 2},
    {"startup_seconds_spread", list | null_value, 2, number},
    {"steady_state_slowdown", number | null_value, 2},
    {"steady_state_slowdown_spread", list | null_value, 2, number},
    {"native_startup_seconds", number | null_value, 0},
};

constexpr field_rule figure_fields[] = {
    {"rows", whole, 2},
    {"geometric_mean_slowdown", number | null_value, 2},
    {"geometric_mean_slowdown_spread", list | null_value, 2, number},
    {"series", list | null_value, 2, object, series_fields},
};

// diverge's own result: each part optional, the report page shows what
// there is.
constexpr field_rule instruction_fields[] = {
    {"where", text, 0},
    {"disassembly", text, 0},
    {"bytes", text, 0},
};

constexpr field_rule register_fields[] = {
    {"name", text, 0},
    {"reference", text, 0},
    {"subject", text, 0},
};

constexpr field_rule divergence_fields[] = {
    {"reason", text, 0},
    {"instruction", object, 0, 0, instruction_fields},
    {"registers", list, 0, object, register_fields},
};

// With since 0 throughout, no part can be reported as missing, but a part of the wrong kind still
// refuses the whole report.
constexpr field_rule diverge_fields[] = {
    {"row", text, 0},
    {"result", text, 0},
    {"steps", count, 0},
    {"error", text, 0},
    {"divergence", object | null_value, 0, 0, divergence_fields},
};

// meta.totals: a count per result word.
std::span<const field_rule> totals_fields() {
  // Built once from outcome_table, so an outcome added there becomes a required total of version 2
  // at once. The vector is static because meta_fields keeps a span into it; a local one would
  // leave that span dangling.
  static const std::vector<field_rule> fields = [] {
    std::vector<field_rule> f;
    f.reserve(outcome_table.size());
    for (const auto& t : outcome_table)
      f.push_back({t.total_name, count, 2});
    return f;
  }();
  return fields;
}

std::span<const field_rule> meta_fields() {
  // Static for the same reason of lifetime, and built at first use because it takes in
  // totals_fields(), which is no constant. report_version is optional here, as its kind and range
  // are tested before this table is applied.
  static const std::vector<field_rule> fields = {
      {"report_version", whole, 0},
      {"runner_version", text, 2},
      {"date", text, 2},
      {"host", text, 2},
      {"kernel", text, 2},
      {"machine", text, 2},
      {"processor", text | null_value, 2},
      {"usable_cores", whole, 2},
      {"wrapper", list, 2, text},
      {"wrapper_version", text | null_value, 2},
      {"commit", text | null_value, 2},
      {"jobs", whole, 2},
      {"bin_dir", text, 2},
      {"build", object | null_value, 2, 0, build_fields},
      {"case_files", list, 2, text},
      {"filters", list, 2, text},
      {"repeat", whole, 2},
      {"retries", whole, 2},
      {"compare_native", truth, 2},
      {"timeout_scale", number, 2},
      {"ignore_stderr", truth, 2},
      {"excludes", list, 2, text},
      {"tags", list, 2, text},
      {"expect_files", list, 2, text},
      {"strict", truth, 2},
      {"require_all", truth, 2},
      {"costs", text | null_value, 2},
      {"stale_expectations", list, 2, object, stale_fields},
      {"table_digest", text, 2},
      {"table_rows", count, 2},
      {"shard", object | null_value, 2, 0, shard_fields},
      {"totals", object, 2, 0, totals_fields()},
      {"capabilities", list, 2, object, capability_fields},
      {"slowdown_geometric_mean", number | null_value, 0},
      {"figures", object, 0, 0, figure_fields},
      {"stopped_by", text | null_value, 2},
      {"diverge", object, 0, 0, diverge_fields},
      {"merged_from", list, 0, text},
  };
  return fields;
}

// Tells whether a value is of one of the kinds in the mask. Numbers come last, as integers have to
// be told from fractions: 3 can pass as whole, count or number, but 3.0 is parsed as a
// floating-point value and can pass as number alone.
bool is_kind(const json& v, unsigned kinds) {
  if (v.is_null()) return kinds & null_value;
  if (v.is_boolean()) return kinds & truth;
  if (v.is_string()) return kinds & text;
  if (v.is_array()) return kinds & list;
  if (v.is_object()) return kinds & object;
  if (v.is_number_integer()) {
    if (kinds & number) return true;
    // An unsigned value above LLONG_MAX does not survive being read as long long. It is given -1
    // instead and fits neither whole nor count, so count ends at LLONG_MAX.
    const bool fits_long = v.is_number_unsigned() ? v.get<unsigned long long>() <= LLONG_MAX : true;
    const long long n = fits_long ? v.get<long long>() : -1;
    // whole is held to the range of int because fields such as jobs are read into one: 3000000000
    // passes as count but not as whole, and -1 the other way round.
    return ((kinds & whole) && fits_long && n >= INT_MIN && n <= INT_MAX) ||
           ((kinds & count) && fits_long && n >= 0);
  }
  return (kinds & number) && std::isfinite(v.get<double>());
}

// Words a mask for a message in the order of the table, which has null last: text | null_value
// gives "a string or null".
std::string kinds_text(unsigned kinds, unsigned elements) {
  static const std::pair<unsigned, const char*> names[] = {
      {object, "an object"},
      {list, "a list"},
      {text, "a string"},
      {number, "a number"},
      {count, "a whole number from 0"},
      {whole, "a whole number"},
      {truth, "true or false"},
      {null_value, "null"},
  };
  std::string shown;
  for (const auto& [k, name] : names)
    if (kinds & k) {
      shown += (shown.empty() ? "" : " or ") + std::string(name);
      if (k == list && elements) shown += " of " + kinds_text(elements, 0).substr(2);
    }
  return shown;
}

// Declared ahead because the two checkers call each other: a field is a value, and a value may be
// an object with fields or a list of such objects.
bool check_fields(const json& object, std::span<const field_rule> fields, int version,
                  const std::string& at, std::string& fault);

// One value against its rule; `at` names it ("meta.shard.index").
bool check_value(const json& v, const field_rule& rule, int version, const std::string& at,
                 std::string& fault) {
  // The kind comes first, so that the steps below can rely on it. A null that the rule allows is
  // neither object nor array and passes at the array test.
  if (!is_kind(v, rule.kinds)) {
    fault = at + " is not " + kinds_text(rule.kinds, rule.elements);
    return false;
  }
  if (v.is_object() && !rule.fields.empty())
    return check_fields(v, rule.fields, version, at, fault);
  if (!v.is_array()) return true;
  for (size_t i = 0; i < v.size(); ++i) {
    // An element borrows the list's rule: the element kinds become its own kinds, and the field
    // rules go on to object elements. Positions count from 0, as in "meta.capabilities[0].name",
    // while read_cases numbers the cases from 1.
    const field_rule element{rule.key, rule.elements, 0, 0, rule.fields};
    if (!check_value(v[i], element, version, at + "[" + std::to_string(i) + "]", fault))
      return false;
  }
  return true;
}

// Goes by the rules and not by the object's keys, so a key that no rule names passes unnoticed and
// still reaches the written copy. Stops at the first fault in the order of the table.
bool check_fields(const json& object, std::span<const field_rule> fields, int version,
                  const std::string& at, std::string& fault) {
  for (const auto& rule : fields) {
    // `at` is empty for the fields of a case: the message then starts with the bare key, and
    // read_cases puts the case in front of it.
    const std::string here = at.empty() ? rule.key : at + "." + rule.key;
    if (!object.contains(rule.key)) {
      if (rule.since > 0 && version >= rule.since) {
        fault = here + " is missing";
        return false;
      }
      continue;
    }
    if (!check_value(object[rule.key], rule, version, here, fault)) return false;
  }
  return true;
}

// Reading what the checks let through: absent and null take the default.
std::string text_or(const json& o, const char* key, const std::string& otherwise = "") {
  // contains is asked first because operator[] on a const object must not be given a key it lacks.
  return o.contains(key) && o[key].is_string() ? o[key].get<std::string>() : otherwise;
}

// T follows from the default passed in: 0 reads an int, -1LL a long long, -1.0 a double. The
// field's rule has to be narrow enough for T, as get converts without checking the range.
template <typename T>
T number_or(const json& o, const char* key, T otherwise) {
  return o.contains(key) && o[key].is_number() ? o[key].get<T>() : otherwise;
}

// An absent or null list gives an empty vector. The elements are taken as strings untested, so the
// key needs a rule with text elements.
std::vector<std::string> texts_of(const json& o, const char* key) {
  std::vector<std::string> words;
  if (o.contains(key) && o[key].is_array())
    for (const auto& w : o[key])
      words.push_back(w.get<std::string>());
  return words;
}

std::vector<double> numbers_of(const json& o, const char* key) {
  std::vector<double> values;
  if (o.contains(key) && o[key].is_array())
    for (const auto& v : o[key])
      values.push_back(v.get<double>());
  return values;
}

// A [low, high] pair; false when the field is there but is not one.
bool spread_of(const json& o, const char* key, report_spread& spread, std::string& fault) {
  // No spread is no fault, and the caller's empty optional stays empty. Otherwise the size is
  // tested before the elements are touched: [1.2, 1.5] and [1.2, 1.2] are taken, [1.5, 1.2] and
  // [1.2] are refused.
  if (!o.contains(key) || o[key].is_null()) return true;
  const json& s = o[key];
  if (s.size() != 2 || s[0].get<double>() > s[1].get<double>()) {
    fault = std::string(key) + " is not [min, max]";
    return false;
  }
  spread = std::pair{s[0].get<double>(), s[1].get<double>()};
  return true;
}

bool known_word(const std::string& word) {
  return std::any_of(outcome_table.begin(), outcome_table.end(),
                     [&](const outcome_traits& t) { return word == t.word; });
}

// Fills one case from JSON that has already passed case_fields, which the direct reads of name and
// result depend on. On false rc is half filled, and read_cases drops it.
bool read_case(const json& c, report_case& rc, std::string& fault) {
  rc.written = c;
  rc.name = c["name"].get<std::string>();
  rc.result = c["result"].get<std::string>();
  rc.detail = text_or(c, "detail");
  rc.cause = text_or(c, "cause");
  if (c.contains("failed_attempts"))
    for (const auto& a : c["failed_attempts"]) {
      rc.failed_attempts.push_back(
          {a["result"].get<std::string>(), a["detail"].get<std::string>()});
      // The rule table asks for a string and no more; that it is one of the outcome words has to
      // be tested here.
      if (!known_word(rc.failed_attempts.back().result)) {
        fault = "failed_attempts holds " + rc.failed_attempts.back().result + ", not a result word";
        return false;
      }
    }
  rc.program = text_or(c, "program");
  if (c.contains("expected") && c["expected"].is_object()) {
    const json& e = c["expected"];
    rc.expected = report_expectation{e["result"].get<std::string>(), e["reason"].get<std::string>(),
                                     text_or(e, "file"), number_or(e, "line", 0)};
    outcome listed;
    // The yes or no is what counts here; listed is not read afterwards, and the expectation keeps
    // its result as text.
    if (!expectable_word(rc.expected->result, listed)) {
      fault = "expected.result " + rc.expected->result +
              " is not FAIL, TIMEOUT, UNSUPPORTED or UNRESOLVED";
      return false;
    }
  }
  // A report without the field counts the case as selected.
  rc.selected = !c.contains("selected") || c["selected"].get<bool>();
  rc.table_row = number_or(c, "row", -1LL);
  // A null or absent stdout means that no process ran, an empty string that one ran and printed
  // nothing. stdout_head is "" both ways, so ran keeps the difference.
  rc.ran = c.contains("stdout") && c["stdout"].is_string();
  rc.stdout_head = text_or(c, "stdout");
  rc.stderr_head = text_or(c, "stderr");
  rc.wall_seconds = number_or(c, "wall_seconds", -1.0);
  rc.cpu_seconds = number_or(c, "cpu_seconds", -1.0);
  rc.native_cpu_seconds = number_or(c, "native_cpu_seconds", -1.0);
  if (c.contains("samples")) {
    const json& s = c["samples"];
    rc.wall_samples = numbers_of(s, "wall_seconds");
    rc.cpu_samples = numbers_of(s, "cpu_seconds");
    rc.native_cpu_samples = numbers_of(s, "native_cpu_seconds");
  }
  rc.slowdown = number_or(c, "slowdown", 0.0);
  // Null and absent have become 0 by now, which stands for no slowdown, so the test lets 0 pass.
  if (rc.slowdown < 0) {
    fault = "slowdown is negative";
    return false;
  }
  report_spread spread;
  if (!spread_of(c, "slowdown_spread", spread, fault)) return false;
  // Without a spread the bounds keep their 0, 0.
  if (spread) std::tie(rc.slowdown_low, rc.slowdown_high) = *spread;
  rc.work = number_or(c, "work", -1LL);
  rc.log = text_or(c, "log");
  return true;
}

bool read_figures(const json& f, report_figures& figures, std::string& fault) {
  figures.rows = number_or(f, "rows", 0);
  if (f.contains("geometric_mean_slowdown") && f["geometric_mean_slowdown"].is_number())
    figures.geometric_mean_slowdown = f["geometric_mean_slowdown"].get<double>();
  if (!spread_of(f, "geometric_mean_slowdown_spread", figures.geometric_mean_spread, fault))
    return false;
  // Absent or null leaves the list of series empty and is no fault.
  if (!f.contains("series") || f["series"].is_null()) return true;
  for (const auto& s : f["series"]) {
    report_series fit;
    fit.series = s["series"].get<std::string>();
    fit.rows = number_or(s, "rows", 0);
    // Pairs each key with the optional it fills, so that the three share one test for null or
    // absence. The pointers go into fit, which is made anew for each series.
    for (const auto& [key, value] : {std::pair{"startup_seconds", &fit.startup_seconds},
                                     {"steady_state_slowdown", &fit.steady_state_slowdown},
                                     {"native_startup_seconds", &fit.native_startup_seconds}})
      if (s.contains(key) && s[key].is_number()) *value = s[key].get<double>();
    if (!spread_of(s, "startup_seconds_spread", fit.startup_spread, fault) ||
        !spread_of(s, "steady_state_slowdown_spread", fit.steady_state_spread, fault)) {
      // spread_of names the key alone, and with several series the message has to say which one it
      // was.
      fault.insert(0, "meta.figures.series " + fit.series + ": ");
      return false;
    }
    figures.series.push_back(fit);
  }
  return true;
}

// Has no way to fail, as the parts are optional and their kinds already checked. diverged follows
// from the divergence object being there and not from the result word; steps becomes text, "" when
// absent.
report_divergence divergence_of(const json& d) {
  report_divergence found;
  found.row = text_or(d, "row");
  found.result = text_or(d, "result");
  found.error = text_or(d, "error");
  if (d.contains("steps")) found.steps = std::to_string(d["steps"].get<long long>());
  if (!d.contains("divergence") || !d["divergence"].is_object()) return found;
  const json& at = d["divergence"];
  found.diverged = true;
  found.reason = text_or(at, "reason");
  if (at.contains("instruction")) {
    const json& i = at["instruction"];
    found.where = text_or(i, "where");
    found.disassembly = text_or(i, "disassembly");
    found.bytes = text_or(i, "bytes");
  }
  if (at.contains("registers"))
    for (const auto& r : at["registers"])
      found.registers.push_back(
          {text_or(r, "name"), text_or(r, "reference"), text_or(r, "subject")});
  return found;
}

bool read_meta(const json& m, report_meta& meta, std::string& fault) {
  meta.written = m;
  meta.wrapper = texts_of(m, "wrapper");
  meta.wrapper_version = text_or(m, "wrapper_version");
  meta.runner_version = text_or(m, "runner_version");
  meta.commit = text_or(m, "commit");
  meta.date = text_or(m, "date");
  meta.host = text_or(m, "host");
  meta.processor = text_or(m, "processor");
  meta.machine = text_or(m, "machine");
  meta.kernel = text_or(m, "kernel");
  if (m.contains("build") && m["build"].is_object()) {
    meta.build_preset = text_or(m["build"], "preset");
    meta.build_instruction_set = text_or(m["build"], "instruction_set");
  }
  meta.usable_cores = number_or(m, "usable_cores", 0);
  meta.jobs = number_or(m, "jobs", 0);
  meta.repeat = number_or(m, "repeat", 0);
  meta.filters = texts_of(m, "filters");
  meta.table_digest = text_or(m, "table_digest");
  meta.table_rows = number_or(m, "table_rows", -1LL);
  if (m.contains("shard") && m["shard"].is_object()) {
    const long long shards = m["shard"]["count"].get<long long>();
    const long long index = m["shard"]["index"].get<long long>();
    // Tested before the casts to int, because a count may be far larger than an int holds. 3 of 8
    // and 1 of 1 pass; 0 of 4 and 5 of 3 are refused.
    if (shards < 1 || shards > 100000 || index < 1 || index > shards) {
      fault = "meta.shard is not a shard number: " + std::to_string(index) + " of " +
              std::to_string(shards);
      return false;
    }
    meta.shard_count = static_cast<int>(shards);
    meta.shard_index = static_cast<int>(index);
  }
  if (m.contains("capabilities"))
    for (const auto& c : m["capabilities"])
      meta.capabilities.push_back({c["name"].get<std::string>(), c["result"].get<std::string>(),
                                   c["evidence"].get<std::string>()});
  meta.stopped_by = text_or(m, "stopped_by");
  meta.strict = m.contains("strict") && m["strict"].get<bool>();
  meta.require_all = m.contains("require_all") && m["require_all"].get<bool>();
  meta.stale_expectations = m.contains("stale_expectations") ? m["stale_expectations"].size() : 0;
  if (m.contains("figures")) {
    // Filled before reading, so that a report with an empty figures object differs from one with
    // none: take_figures works out a mean of its own in the second case alone.
    meta.figures.emplace();
    if (!read_figures(m["figures"], *meta.figures, fault)) return false;
  }
  if (m.contains("diverge")) meta.diverge = divergence_of(m["diverge"]);
  return true;
}

bool read_cases(const json& cases, runner_report& report, int version, std::string& error) {
  // Each name with its position from 1, for the message on a repeated one: "a.json: case 5 (x/y)
  // is there twice (first as case 2)".
  std::map<std::string, size_t> first_as;
  for (size_t i = 0; i < cases.size(); ++i) {
    const json& c = cases[i];
    const std::string at = report.path + ": case " + std::to_string(i + 1);
    // Name and result are looked at ahead of the rule table, so that later messages can give the
    // case by name. An empty name is refused like a missing one.
    if (!c.is_object() || !c.contains("name") || !c["name"].is_string() ||
        c["name"].get<std::string>().empty()) {
      error = at + " has no name";
      return false;
    }
    const std::string named = at + " (" + c["name"].get<std::string>() + ")";
    if (!c.contains("result") || !c["result"].is_string() ||
        !known_word(c["result"].get<std::string>())) {
      error = named + " has no result word" +
              (c.contains("result") ? " (its result is " + c["result"].dump() + ")" : "");
      return false;
    }
    std::string fault;
    report_case rc;
    if (!check_fields(c, case_fields, version, "", fault) || !read_case(c, rc, fault)) {
      error = named;
      error.append(": ").append(fault);
      return false;
    }
    // emplace leaves an existing entry alone, so when added is false, first points at the earlier
    // case. Since names are unique, add_report can fill one cell per case without overwriting
    // another.
    auto [first, added] = first_as.emplace(rc.name, i + 1);
    if (!added) {
      error = named + " is there twice (first as case " + std::to_string(first->second) + ")";
      return false;
    }
    report.cases.push_back(std::move(rc));
  }
  return true;
}

}  // namespace

bool read_runner_report(const std::string& path, runner_report& report, std::string& error) {
  // Clears what an earlier read left, so that no case or meta value carries over. After a false
  // return the report may be partly filled.
  report = {};
  report.path = path;
  std::string bytes;
  if (!read_regular_file(path, "a report", bytes, error)) return false;
  // The last argument turns exceptions off: text that does not parse comes back as a discarded
  // value.
  const json whole_file = json::parse(bytes, nullptr, false);
  if (whole_file.is_discarded()) {
    error = path + ": not JSON";
    return false;
  }
  if (!whole_file.is_object() || !whole_file.contains("cases") || !whole_file["cases"].is_array() ||
      (whole_file.contains("meta") && !whole_file["meta"].is_object())) {
    error = path + ": not a known-answers report (no \"meta\" object and \"cases\" list)";
    return false;
  }
  // Without meta an empty object stands in; it has no report_version, so the report is read as
  // version 1 with defaults throughout.
  const json meta = whole_file.contains("meta") ? whole_file["meta"] : json::object();
  // The version is tested on its own first, because it decides which fields the table requires.
  // The kind test also ensures that it fits the int it is read into.
  if (meta.contains("report_version") && !is_kind(meta["report_version"], whole)) {
    error = path + ": meta.report_version is not a whole number";
    return false;
  }
  report.meta.version = number_or(meta, "report_version", 1);
  if (report.meta.version < 1 || report.meta.version > report_format_version) {
    error = path + ": of report format " + std::to_string(report.meta.version) +
            ", which this runner does not read (it reads 1 to " +
            std::to_string(report_format_version) + ")";
    return false;
  }
  std::string fault;
  // The order matters: read_meta reads parts such as the shard's count directly and relies on
  // check_fields having seen them. The || keeps it from running after a fault.
  if (!check_fields(meta, meta_fields(), report.meta.version, "meta", fault) ||
      !read_meta(meta, report.meta, fault)) {
    error = path + ": " + fault;
    return false;
  }
  return read_cases(whole_file["cases"], report, report.meta.version, error);
}
