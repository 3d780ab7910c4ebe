// Fuzz target for the DeepSeek Harness patch guard: reading a patch text and splicing one entry in or out.
//
// Invariants: an edit either refuses with a Config error or gives a text whose entries are the old ones
// with exactly the aimed-at entry replaced, removed or appended; an append keeps every old byte in front;
// the dynamic-YAML line scanner never crashes and the YAML writer's lines never look dynamic to it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "tools/dsh/dsh_yaml_guard.h"
#include "formats/yaml_doc.h"

#ifndef FUZZ_CHECK
#include <cstdio>
#define FUZZ_CHECK(cond)                                                    \
  do {                                                                      \
    if (!(cond)) {                                                          \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                         \
    }                                                                       \
  } while (0)
#endif

namespace vellmar::fuzzing {

inline const formats::yaml::Value& dsh_fuzz_entry() {
  using formats::yaml::Pair;
  using formats::yaml::Value;
  static const Value entry = Value::mapping(
      {Pair{Value::string("id"), Value::string("zq-varnel-mcp-fuzz")},
       Pair{Value::string("name"), Value::string("@deepseek-ai/dsh-mcp-client")},
       Pair{Value::string("config"),
            Value::mapping({Pair{Value::string("args"), Value::sequence({Value::string("-y"), Value::string("&x *y")})},
                            Pair{Value::string("env"), Value::mapping()},
                            Pair{Value::string("n"), Value::floating(0.1)}})}});
  return entry;
}

enum class DshSpliceOutcome { Done, Refused, WrongError };

// Runs one edit; a refusal may only be a Config error.
inline DshSpliceOutcome dsh_try_splice(std::string_view text, std::size_t count, bool replace, std::size_t index,
                                       const formats::yaml::Value* entry, std::string& out) {
  try {
    out = tools::splice_dsh_patch_entry(text, count, replace, index, entry);
    return DshSpliceOutcome::Done;
  } catch (const AppError& e) {
    return e.kind() == AppError::Kind::Config ? DshSpliceOutcome::Refused : DshSpliceOutcome::WrongError;
  }
}

inline void check_dsh_patch_splice(std::string_view text) {
  // The scanner takes any line.
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    (void)tools::line_has_dynamic_yaml(text.substr(pos, end - pos));
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }

  std::vector<formats::yaml::Value> entries;
  try {
    entries = tools::parse_dsh_patch_sequence(text);
  } catch (const AppError& e) {
    FUZZ_CHECK(e.kind() == AppError::Kind::Config);
    return;
  }
  const formats::yaml::Value& entry = dsh_fuzz_entry();
  std::string out;

  DshSpliceOutcome outcome = dsh_try_splice(text, entries.size(), false, 0, &entry, out);
  FUZZ_CHECK(outcome != DshSpliceOutcome::WrongError);
  if (outcome == DshSpliceOutcome::Done) {
    std::vector<formats::yaml::Value> after = tools::parse_dsh_patch_sequence(out);
    FUZZ_CHECK(after.size() == entries.size() + 1);
    FUZZ_CHECK(after.back() == entry);
    if (!entries.empty()) FUZZ_CHECK(out.compare(0, text.size(), text) == 0);
  }
  for (std::size_t i = 0; i < entries.size() && i < 8; ++i) {
    outcome = dsh_try_splice(text, entries.size(), true, i, nullptr, out);
    FUZZ_CHECK(outcome != DshSpliceOutcome::WrongError);
    if (outcome == DshSpliceOutcome::Done) {
      std::vector<formats::yaml::Value> expected = entries;
      expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(i));
      FUZZ_CHECK(tools::parse_dsh_patch_sequence(out) == expected);
    }
    outcome = dsh_try_splice(text, entries.size(), true, i, &entry, out);
    FUZZ_CHECK(outcome != DshSpliceOutcome::WrongError);
    if (outcome == DshSpliceOutcome::Done) {
      std::vector<formats::yaml::Value> expected = entries;
      expected[i] = entry;
      FUZZ_CHECK(tools::parse_dsh_patch_sequence(out) == expected);
    }
  }
  // What the writer produces never looks dynamic to the scanner.
  for (const formats::yaml::Value& e : entries) {
    std::string written;
    try {
      written = formats::yaml::emit_sequence({e});
    } catch (const formats::yaml::WriteError&) {
      continue;
    }
    std::size_t p = 0;
    while (p < written.size()) {
      std::size_t nl = written.find('\n', p);
      std::string_view line(written.data() + p, nl - p);
      bool tagged_line = line.find('!') != std::string_view::npos;
      FUZZ_CHECK(tagged_line || !tools::line_has_dynamic_yaml(line));
      p = nl + 1;
    }
  }
}

}  // namespace vellmar::fuzzing

#ifndef VELLMAR_FUZZ_NO_ENTRY
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  vellmar::fuzzing::check_dsh_patch_splice(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
#endif
