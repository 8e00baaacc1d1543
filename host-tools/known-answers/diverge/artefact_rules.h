// The artefact rules: each difference between a reference and a subject
// that is not the subject's fault, named once, with how often it acted in
// this run (--explain prints the counts).
#pragma once

enum class rule {
  flags_where_read,
  undefined_flags_copied,
  loader_unchecked,
  tool_objects_unchecked,
  same_hardware_caps,
  no_restartable_sequences,
  at_random_copied,
  same_auxiliary_vector,
  x87_physical_order,
  status_word_bits,
  partial_writes,
  x87_condition_codes_where_read,
  mxcsr_exception_flags,
  pointer_taint,
  memory_taint,
  address_deltas,
  stack_at_main,
  stack_after_unchecked,
  mangled_pointers,
  thread_block_ids,
  segment_selectors,
  syscall_results_copied,
  descriptor_numbers,
  vsyscall_one_unit,
  rep_string_one_unit,
  lagging_side,
  replaced_functions,
  stored_addresses,
  copied_memory,
  count
};

struct rule_entry {
  const char* name;
  const char* what;  // the false divergence it removes
};

extern const rule_entry rule_table[static_cast<int>(rule::count)];

// The rule by its name; false when there is none of that name.
bool rule_named(const char* name, rule& out);

// How often each rule acted, and the rules switched off (--without-rule,
// how the tests show the false divergence each one removes).
struct rule_counts {
  long long n[static_cast<int>(rule::count)] = {};
  bool off[static_cast<int>(rule::count)] = {};
  bool on(rule r) const { return !off[static_cast<int>(r)]; }
  // Counts the rule's acting, when it is on.
  bool take(rule r) {
    if (!on(r)) return false;
    ++n[static_cast<int>(r)];
    return true;
  }
  long long of(rule r) const { return n[static_cast<int>(r)]; }
};
