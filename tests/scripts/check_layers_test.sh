#!/usr/bin/env bash
# scripts/check-layers accepts a tree whose includes run downward and names every include that runs
# upward, sideways or from one tool's folder into another's.
set -euo pipefail
script=$(cd "$(dirname "$0")/../.." && pwd)/scripts/check-layers
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
src=$tree/src
mkdir -p "$src"/{core,model,database,services/mcp,tools/claude,tools/codex,app}
echo '#pragma once' > "$src/core/error.h"
echo '#include "core/error.h"' > "$src/model/app_type.h"
printf '#include "model/app_type.h"\n#include <vector>\n' > "$src/database/database.h"
printf '#include "database/database.h"\n#include "tool.h"\n' > "$src/tools/registry.cpp"
echo '#pragma once' > "$src/tools/tool.h"
printf '#include "tools/tool.h"\n#include "claude_json.h"\n' > "$src/tools/claude/claude_mcp.cpp"
echo '#pragma once' > "$src/tools/claude/claude_json.h"
echo '#include "tools/claude/claude_json.h"' > "$src/tools/registry.h"
echo '#include "tools/tool.h"' > "$src/services/mcp/mcp_service.cpp"
echo '#include "services/mcp/mcp_service.cpp"' > "$src/app/entry.cpp"

fail() { echo "FAIL: $*"; exit 1; }

out=$("$script" "$src") || fail "a downward tree was refused: $out"

plant() {  # file, include line, expected words in the report
  local file=$1 line=$2 want=$3
  cp "$src/$file" "$tree/saved"
  echo "$line" >> "$src/$file"
  if out=$("$script" "$src"); then fail "$file with '$line' passed"; fi
  grep -qF -- "$want" <<<"$out" || fail "report for $file lacks '$want': $out"
  cp "$tree/saved" "$src/$file"
}
plant database/database.h '#include "services/mcp/mcp_service.cpp"' \
  'database/database.h:3: database (layer 4) includes services/mcp/mcp_service.cpp (services, layer 8): upward'
echo '#include "formats/none.h"' >> "$src/model/app_type.h"  # not in the tree: a library's header
out=$("$script" "$src") || fail "an include of a library header was refused: $out"
mkdir -p "$src/formats"; echo '#pragma once' > "$src/formats/toml_edit.h"
plant model/app_type.h '#include "formats/toml_edit.h"' 'sideways'
echo '#pragma once' > "$src/tools/codex/x.h"
mkdir -p "$src/gadgets"; echo '#pragma once' > "$src/gadgets/g.h"
plant core/error.h '#include "gadgets/g.h"' "folder 'gadgets' has no layer"
plant tools/codex/x.h '#include "tools/claude/claude_json.h"' "one tool's folder reaches into another's"
plant services/mcp/mcp_service.cpp '#include "app/entry.cpp"' 'upward'
echo "check-layers: all cases behave"
