// The model variables of a Claude provider's settings: the per-family defaults are filled from the main
// and small-fast models, and the small-fast variable, which Claude Code no longer reads, is dropped.
#pragma once

#include "core/json.h"

namespace vellmar::tools {

// On a settings object with an `env` object: fills each absent ANTHROPIC_DEFAULT_HAIKU_MODEL,
// _SONNET_MODEL and _OPUS_MODEL (in that order) from the first string among, for haiku: haiku, small-fast,
// main; for sonnet and opus: the family's own, main, small-fast; then removes ANTHROPIC_SMALL_FAST_MODEL.
// ANTHROPIC_MODEL never changes. A key holding any value counts as present. Returns whether anything
// changed; other shapes are left alone (false).
bool normalize_claude_model_keys(json::value& settings);

}  // namespace vellmar::tools
