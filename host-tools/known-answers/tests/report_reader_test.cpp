// Every subcommand that reads a report, over a report the runner wrote and
// then damaged one field at a time: each refuses it with status 2 and a
// message naming the file, none dies of a signal.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <map>
#include <set>
#include <sys/wait.h>

#include "compare.h"
#include "expect_command.h"
#include "file_text.h"
#include "merge.h"
#include "process.h"
#include "report_page.h"
#include "runner_fixture.h"
#include "table_run.h"

namespace {

using nlohmann::ordered_json;
namespace fs = std::filesystem;

// What one subcommand did with a report: its status and what it said.
struct reading {
  int status;
  std::string said;
};

int call_with_words(const std::function<int(int, char**)>& command,
                    std::vector<std::string> words) {
  std::vector<char*> argv;
  for (auto& w : words)
    argv.push_back(w.data());
  return command(static_cast<int>(argv.size()), argv.data());
}

// Each subcommand that reads a report, by name, run here on `path`.
std::vector<std::pair<std::string, std::function<int(const std::string&)>>> readers(
    const std::string& dir, const std::string& good) {
  static FILE* nowhere = std::fopen("/dev/null", "w");
  return {
      {"compare NEW", [=](const std::string& p) { return compare_reports(good, p, {}, nowhere); }},
      {"compare OLD", [=](const std::string& p) { return compare_reports(p, good, {}, nowhere); }},
      {"expect", [=](const std::string& p) { return write_expectations(p, nowhere); }},
      {"merge",
       [=](const std::string& p) {
         return call_with_words(merge_command, {p, "--json", dir + "/merged.json"});
       }},
      {"report",
       [=](const std::string& p) {
         return call_with_words(report_command, {p, "--html", dir + "/page.html"});
       }},
      {"--costs",
       [=](const std::string& p) {
         options o;
         o.costs_path = p;
         o.case_files = {fixtures + "/mixed.cases"};
         table_run run(o);
         std::string error;
         if (load_table(run, error)) return 0;
         std::fprintf(stderr, "known-answers: %s\n", error.c_str());
         return 2;
       }},
  };
}

reading read_with(const std::function<int(const std::string&)>& reader, const std::string& path) {
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  const int status = reader(path);
  testing::internal::GetCapturedStdout();
  return {status, testing::internal::GetCapturedStderr()};
}

// One damaged copy of the report: what was done, and what the format
// makes of it.
enum class verdict_on { refused, allowed, older_report };
struct mutation {
  std::string what;
  ordered_json report;
  verdict_on expected;
};

// Fields that a report of this version may lack: written only with the
// options that make them. Every part of meta.diverge is optional; without
// meta.report_version a report is read as one of version 1.
const std::set<std::string> optional_fields = {
    "log",     "work_dirs",   "native_cpu_seconds",    "figures", "slowdown_geometric_mean",
    "diverge", "merged_from", "native_startup_seconds"};
// Fields that may be null, with a value of the kind they hold otherwise.
const std::map<std::string, ordered_json> nullable_fields = {
    {"processor", "x"},
    {"wrapper_version", "x"},
    {"commit", "x"},
    {"costs", "x"},
    {"shard", ordered_json::object()},
    {"stopped_by", "x"},
    {"expected", ordered_json::object()},
    {"actual_status", 7},
    {"signal", "x"},
    {"stdout", "x"},
    {"stderr", "x"},
    {"stdout_tail", "x"},
    {"stderr_tail", "x"},
    {"stdout_bytes", 7},
    {"stderr_bytes", 7},
    {"wall_seconds", 0.5},
    {"cpu_seconds", 0.5},
    {"max_rss_kib", 7},
    {"slowdown", 0.5},
    {"slowdown_spread", ordered_json::array()},
    {"work", 7},
    {"series", "x"},
    {"cause", "x"},
    {"build", ordered_json::object()},
    {"startup_seconds", 0.5},
    {"startup_seconds_spread", ordered_json::array()},
    {"steady_state_slowdown", 0.5},
    {"steady_state_slowdown_spread", ordered_json::array()},
    {"geometric_mean_slowdown", 0.5},
    {"geometric_mean_slowdown_spread", ordered_json::array()},
    {"slowdown_geometric_mean", 0.5},
    {"divergence", ordered_json::object()},
    {"native_startup_seconds", 0.5}};

// A value of each kind JSON has; the ones of another kind than the field
// holds are its wrong types (a number is an integer's wrong type, not the
// reverse; null is one where the field may not be null).
std::vector<ordered_json> wrong_types(const ordered_json& v, const std::string& key) {
  const auto nullable = nullable_fields.find(key);
  const ordered_json& kind =
      v.is_null() && nullable != nullable_fields.end() ? nullable->second : v;
  std::vector<ordered_json> wrong;
  for (const ordered_json& other :
       {ordered_json(nullptr), ordered_json(true), ordered_json(7), ordered_json(0.5),
        ordered_json("x"), ordered_json::array(), ordered_json::object()}) {
    const bool same = other.type() == kind.type() ||
                      (kind.is_number_integer() && other.is_number_integer()) ||
                      (kind.is_number_float() && other.is_number()) ||
                      (other.is_null() && nullable != nullable_fields.end());
    if (!same) wrong.push_back(other);
  }
  return wrong;
}

// Every field of `at` (an object or a list) in `report`, recursively:
// removed (an object's fields), and given each wrong type.
void mutate(const ordered_json& report, const ordered_json::json_pointer& at, bool in_diverge,
            std::vector<mutation>& out) {
  const ordered_json& here = report[at];
  std::vector<std::pair<std::string, ordered_json::json_pointer>> fields;
  if (here.is_object())
    for (const auto& [key, value] : here.items())
      fields.emplace_back(key, at / key);
  else
    for (size_t i = 0; i < here.size(); ++i)
      fields.emplace_back(std::to_string(i), at / i);
  for (const auto& [key, path] : fields) {
    if (here.is_object()) {
      ordered_json removed = report;
      removed[at].erase(key);
      out.push_back({path.to_string() + " removed", removed,
                     key == "report_version"                       ? verdict_on::older_report
                     : in_diverge || optional_fields.contains(key) ? verdict_on::allowed
                                                                   : verdict_on::refused});
    }
    for (const auto& wrong : wrong_types(report[path], here.is_object() ? key : "")) {
      ordered_json changed = report;
      changed[path] = wrong;
      out.push_back({path.to_string() + " = " + wrong.dump(), changed, verdict_on::refused});
    }
    if (report[path].is_structured()) mutate(report, path, in_diverge || key == "diverge", out);
  }
}

class ReportReader : public testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/known-answers reader XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    dir = folder;
  }
  void TearDown() override { fs::remove_all(dir); }

  // A report with every field the runner writes: native times, figures
  // and a series, an expected row, a stale entry, a shard, logs and kept
  // folders, a capability trial; and a diverge finding added by hand.
  ordered_json runner_report() {
    std::ofstream(dir + "/listed.expect") << "fixture/fail-byte FAIL greets the wrong one\n"
                                             "gone/row FAIL a row no longer there\n";
    fs::create_directory(dir + "/tmp");
    std::vector<std::string> argv = runner_command();
    for (const std::string& word : {std::string("--bin-dir"),
                                    std::string(FIXTURE_BIN_DIR),
                                    std::string("--json"),
                                    dir + "/written.json",
                                    std::string("--compare-native"),
                                    std::string("--repeat"),
                                    std::string("2"),
                                    std::string("--shard"),
                                    std::string("1/1"),
                                    std::string("--expect"),
                                    dir + "/listed.expect",
                                    std::string("--log-dir"),
                                    dir + "/logs",
                                    std::string("--keep-work"),
                                    std::string("--filter"),
                                    std::string("fixture/pass"),
                                    std::string("--filter"),
                                    std::string("fail-byte"),
                                    std::string("--filter"),
                                    std::string("series/"),
                                    fixtures + "/mixed.cases",
                                    fixtures + "/series.cases",
                                    std::string("--"),
                                    std::string("env")})
      argv.push_back(word);
    process_result r = run_process(argv, "", 120, {"TMPDIR=" + dir + "/tmp"});
    EXPECT_EQ(WEXITSTATUS(r.wait_status), 1) << r.stdout_bytes << r.stderr_bytes;
    ordered_json report = ordered_json::parse(read_file(dir + "/written.json"), nullptr, false);
    if (!report.is_object()) return report;
    report["meta"]["diverge"] = {
        {"row", "fixture/fail-byte"},
        {"result", "divergence"},
        {"steps", 12},
        {"divergence",
         {{"reason", "registers differ"},
          {"instruction", {{"where", "greet+0x10"}, {"disassembly", "inc eax"}, {"bytes", "40"}}},
          {"registers", {{{"name", "eax"}, {"reference", "1"}, {"subject", "2"}}}}}}};
    return report;
  }

  std::string dir;
};

TEST_F(ReportReader, EverySubcommandRefusesEveryDamagedField) {
  ordered_json report = runner_report();
  ASSERT_TRUE(report.is_object());
  ASSERT_TRUE(report["meta"]["figures"]["series"].size() == 1) << report["meta"].dump(2);
  ASSERT_TRUE(report["meta"]["shard"].is_object());
  ASSERT_FALSE(report["meta"]["stale_expectations"].empty());
  // Two cases are enough to damage: one listed in the expectations (its
  // `expected` an object), one not; the others have the same fields.
  ASSERT_TRUE(report["cases"][0]["expected"].is_null());
  ASSERT_TRUE(report["cases"][1]["expected"].is_object());
  const std::string good = dir + "/good.json", damaged = dir + "/damaged.json";
  std::ofstream(good) << report.dump(2);
  const auto subcommands = readers(dir, good);
  std::map<std::string, int> whole;  // each one's status on the good report
  for (const auto& [name, reader] : subcommands) {
    const reading r = read_with(reader, good);
    EXPECT_NE(r.status, 2) << name << ": " << r.said;
    whole[name] = r.status;
  }

  std::vector<mutation> mutations;
  mutate(report, ordered_json::json_pointer("/meta"), false, mutations);
  for (const char* at : {"/cases/0", "/cases/1"})
    mutate(report, ordered_json::json_pointer(at), false, mutations);
  // Without meta at all it is a report of version 1 too.
  ordered_json no_meta = report;
  no_meta.erase("meta");
  mutations.push_back({"/meta removed", no_meta, verdict_on::older_report});
  ordered_json twice = report;
  twice["cases"].push_back(twice["cases"][2]);
  twice["cases"].back()["result"] = "FAIL";
  mutations.push_back({"a row twice, the second FAIL", twice, verdict_on::refused});
  ordered_json newer = report;
  newer["meta"]["report_version"] = 99;
  mutations.push_back({"a newer format", newer, verdict_on::refused});
  ASSERT_GT(mutations.size(), 400u);

  for (const auto& m : mutations) {
    std::ofstream(damaged) << m.report.dump(2);
    for (const auto& [name, reader] : subcommands) {
      const reading r = read_with(reader, damaged);
      if (m.expected == verdict_on::allowed) {
        EXPECT_EQ(r.status, whole[name]) << name << ", " << m.what << ": " << r.said;
        continue;
      }
      if (m.expected == verdict_on::older_report) {
        EXPECT_NE(r.status, 2) << name << ", " << m.what << ": " << r.said;
        continue;
      }
      EXPECT_EQ(r.status, 2) << name << ", " << m.what;
      EXPECT_NE(r.said.find(damaged + ": "), std::string::npos)
          << name << ", " << m.what << ": " << r.said;
    }
  }
}

}  // namespace
