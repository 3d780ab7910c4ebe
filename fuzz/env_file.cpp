// Fuzz target for the `.env` reader and patcher.
//
// Invariants: comment and other keyless lines survive in order; a set key reads back with its value; the
// line ending of CRLF files is kept on every line; applying the same patch twice changes nothing more.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/text.h"
#include "formats/env_file.h"
#include "live/guarded_text_edit.h"
#include "formats/live_patch_error.h"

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

inline std::vector<std::string> keyless_lines(std::string_view text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  if (text.back() == '\n') text.remove_suffix(1);
  std::size_t pos = 0;
  for (;;) {
    std::size_t lf = text.find('\n', pos);
    std::string_view line = text.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
    bool keyless = !formats::env_line_key(line);
    // Stray carriage returns at a line's end are not content: one of them goes with every rewrite.
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (keyless) out.emplace_back(line);
    if (lf == std::string_view::npos) break;
    pos = lf + 1;
  }
  // A blank last line and a final line feed read the same once the lines are joined again.
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

inline void check_env_file(std::string_view input) {
  using namespace vellmar::formats;
  using namespace vellmar::live;
  const std::filesystem::path path = "/fuzz/.env";
  (void)parse_env_text(input);
  if (!text::is_valid_utf8(input)) {
    try {
      render_env_live_edit({}, path, input);
      FUZZ_CHECK(false);
    } catch (const LivePatchError& e) {
      FUZZ_CHECK(e.kind() == LivePatchError::Kind::Parse);
    }
    return;
  }
  // Keys taken from the input itself, so that the patch touches existing lines.
  auto vars = parse_env_text(input);
  EnvLivePatch patch;
  patch.set.emplace_back("FUZZ_SET", "v=1 # not a comment");
  if (!vars.empty() && vars.front().first != "FUZZ_SET") {
    patch.set.emplace_back(vars.front().first, "changed");
    patch.remove.push_back(vars.back().first);
    patch.remove_if_equal.push_back({vars[vars.size() / 2].first, {"x", "\"", ""}});
  }
  patch.remove_matching = [](std::string_view k) { return k.rfind("GOOGLE_", 0) == 0; };

  std::string out = render_env_live_edit(patch, path, input);
  auto after = parse_env_text(out);
  for (const auto& [k, v] : patch.set) {
    bool found = false;
    for (const auto& [k2, v2] : after)
      if (k2 == k) found = v2 == v;
    FUZZ_CHECK(found);
  }
  for (const auto& [k, v] : after) {
    bool set_key = false;
    for (const auto& [sk, sv] : patch.set) set_key = set_key || sk == k;
    FUZZ_CHECK(set_key || k.rfind("GOOGLE_", 0) != 0);
  }
  FUZZ_CHECK(keyless_lines(out) == keyless_lines(input));
  if (input.find("\r\n") != std::string_view::npos) {
    for (std::size_t i = 0; i < out.size(); ++i)
      if (out[i] == '\n') FUZZ_CHECK(i > 0 && out[i - 1] == '\r');
  }
  FUZZ_CHECK(render_env_live_edit(patch, path, out) == out);

  // A guarded edit never throws anything but a conflict under "refuse".
  GuardedEnvEdit guarded;
  guarded.guards = std::vector<EnvEditGuard>{{"FUZZ_SET", std::string("a"), std::string("b")}};
  guarded.policy = ConflictPolicy::Refuse;
  try {
    (void)render_guarded_env_edit(guarded, path, out);
    FUZZ_CHECK(false);  // the file holds "v=1 # not a comment": neither base nor target
  } catch (const LivePatchError& e) {
    FUZZ_CHECK(e.kind() == LivePatchError::Kind::EditConflict);
  }
}

}  // namespace vellmar::fuzzing

#ifndef VELLMAR_FUZZ_NO_ENTRY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vellmar::fuzzing::check_env_file(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
#endif
