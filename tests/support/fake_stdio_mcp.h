// A stdio MCP server for the probe tests: a shell script in a temp dir that records what it received,
// starts a grandchild (to show that stopping the probe stops it too) and answers the handshake.
#pragma once

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/temp_home.h"

namespace vellmar::testing {

inline const char* kInitializeLine =
    R"({"jsonrpc":"2.0","id":0,"result":{"protocolVersion":"2025-03-26","capabilities":{},"serverInfo":{"name":"fake","version":"1"}}})";

// `answer`: false for a server that never answers (it only writes to standard error).
inline std::filesystem::path write_stdio_server(const std::filesystem::path& dir, bool answer = true) {
  auto script = dir / (answer ? "server.sh" : "silent.sh");
  std::string body = "#!/bin/sh\n"
                     "out=\"$(dirname \"$0\")\"\n"
                     "sleep 1000 &\n"
                     "echo $! > \"$out/grandchild.$$\"\n"
                     "echo $$ > \"$out/child.$$\"\n"
                     "env > \"$out/env.$$\"\n"
                     "pwd > \"$out/cwd.$$\"\n"
                     "echo \"$@\" > \"$out/args.$$\"\n"
                     "echo noise >&2\n";
  if (answer) {
    body += "IFS= read -r line\n"
            "printf '%s\\n' \"$line\" > \"$out/request.$$\"\n"
            "echo 'not json'\n"
            "echo '";
    body += kInitializeLine;
    body += "'\n";
  }
  body += "exec sleep 1000\n";
  write_file(script, body);
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  return script;
}

// The pids the script recorded ("child" or "grandchild"), one per run.
inline std::vector<int> recorded_pids(const std::filesystem::path& dir, std::string_view kind) {
  std::vector<int> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    auto name = entry.path().filename().string();
    if (name.rfind(std::string(kind) + ".", 0) != 0) continue;
    // A file the script is still writing holds no complete number yet.
    std::string content = read_file(entry.path());
    if (content.empty() || content.back() != '\n') continue;
    out.push_back(std::stoi(content));
  }
  return out;
}

// True when the process is gone (or a zombie) within a few seconds.
inline bool process_ends(int pid) {
  for (int i = 0; i < 500; ++i) {
    std::string content;
    try {
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      if (!stat) return true;
      content.assign(std::istreambuf_iterator<char>(stat), {});
    } catch (const std::exception&) {
      return true;  // it went away while we read
    }
    if (content.empty()) return true;
    auto close = content.rfind(')');
    if (close != std::string::npos && close + 2 < content.size() && content[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace vellmar::testing
