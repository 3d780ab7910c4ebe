// The small records that travel as command arguments of the tool, skill, session and diagnostics areas.
#include <gtest/gtest.h>

#include "model/diagnostics.h"
#include "model/session_model.h"
#include "model/skill_apps.h"
#include "model/tool_args.h"
#include "record_check.h"

#include <map>

using namespace record_check;
using namespace vellmar::model;

namespace {
const std::string all_false_apps =
    R"({"mcode":false,"kimi":false,"dsh":false,"workbuddy":false,"agy":false,"copilot":false,"codebuddy":false,)"
    R"("zcode":false,"claude":false,"codex":false,"gemini":false,"grokbuild":false,"opencode":false,"hermes":false,)"
    R"("pi":false,"omp":false})";
}

TEST(ArgumentRecords, ReadAndWriteBack) {
  round_trips<EnvConflict>({
      R"({"varName":"ANTHROPIC_API_KEY","varValue":"v","sourceType":"system","sourcePath":"HKEY_CURRENT_USER\\Environment"})",
  });
  normalizes<EnvConflict>({
      {R"({"note":"n","sourcePath":"p","sourceType":"file","varValue":"v","varName":"N"})",
       R"({"varName":"N","varValue":"v","sourceType":"file","sourcePath":"p"})"},
      {R"(["N","v","system","p"])", R"({"varName":"N","varValue":"v","sourceType":"system","sourcePath":"p"})"},
  });
  round_trips<WslShellPreferenceInput>({"{}", R"({"wslShell":"bash","wslShellFlag":"-lc"})"});
  normalizes<WslShellPreferenceInput>({
      {R"({"wslShell":null})", "{}"},
      {"[]", "{}"},
      {R"(["zsh"])", R"({"wslShell":"zsh"})"},
  });
  using WslByTool = std::optional<std::map<std::string, WslShellPreferenceInput>>;
  auto by_tool = from_value<WslByTool>(nullptr);
  EXPECT_FALSE(by_tool);
  round_trips<ImportSkillSelection>({R"({"directory":"d","apps":)" + all_false_apps + "}"});
  normalizes<ImportSkillSelection>({
      {R"({"directory":"d"})", R"({"directory":"d","apps":)" + all_false_apps + "}"},
      {R"(["d"])", R"({"directory":"d","apps":)" + all_false_apps + "}"},
      // no flag for openclaw or claude-desktop: ignored like any unknown key
      {R"({"directory":"d","apps":{"openclaw":true,"claude-desktop":true}})",
       R"({"directory":"d","apps":)" + all_false_apps + "}"},
  });
  auto sel = from_text<ImportSkillSelection>(R"({"directory":"d","apps":{"claude":true}})");
  SkillApps only_claude;
  only_claude.claude_ = true;
  EXPECT_EQ(sel.apps_, only_claude);
  round_trips<DeleteSessionRequest>({R"({"providerId":"codex","sessionId":"s","sourcePath":"/h/s.jsonl"})"});
  normalizes<DeleteSessionRequest>({{R"(["p","s","f"])", R"({"providerId":"p","sessionId":"s","sourcePath":"f"})"}});
  round_trips<ClientDiagnostic>({
      R"({"id":"c","status":"ok","version":null,"source":null})",
      R"({"id":"c","status":"ok","version":"1.2","source":"npm"})",
  });
  normalizes<ClientDiagnostic>({
      {R"({"id":"c","status":"ok"})", R"({"id":"c","status":"ok","version":null,"source":null})"},
      {R"(["c","ok",null,null])", R"({"id":"c","status":"ok","version":null,"source":null})"},
  });
}

TEST(ArgumentRecords, Errors) {
  fails<EnvConflict>({
      {R"({"varName":"N","varValue":"v","sourceType":"system"})", "missing field `sourcePath`"},
      {R"({"varName":"N","sourceType":"system"})", "missing field `varValue`"},
      {R"(["N","v","system"])", "invalid length 3, expected struct EnvConflict with 4 elements"},
  });
  EXPECT_EQ(tree_error<EnvConflict>(R"(["N","v","s","p","x"])"), "invalid length 5, expected fewer elements in array");
  fails<WslShellPreferenceInput>({{R"({"wslShellFlag":1})", "invalid type: integer `1`, expected a string"}});
  EXPECT_EQ(tree_error<WslShellPreferenceInput>(R"(["a","b","c"])"), "invalid length 3, expected fewer elements in array");
  using WslByTool = std::map<std::string, WslShellPreferenceInput>;
  EXPECT_EQ(tree_error<WslByTool>(R"({"codex":"bash"})"),
            "invalid type: string \"bash\", expected struct WslShellPreferenceInput");
  fails<ImportSkillSelection>({
      {"[]", "invalid length 0, expected struct ImportSkillSelection with 2 elements"},
      {R"({"apps":{}})", "missing field `directory`"},
      {R"({"directory":"d","apps":null})", "invalid type: null, expected struct SkillApps"},
      {R"({"directory":"d","apps":{"codex":1}})", "invalid type: integer `1`, expected a boolean"},
  });
  EXPECT_EQ(tree_error<ImportSkillSelection>(R"(["d",{},3])"), "invalid length 3, expected fewer elements in array");
  fails<DeleteSessionRequest>({
      {R"({"providerId":"p","sessionId":42,"sourcePath":"f"})", "invalid type: integer `42`, expected a string"},
      {R"(["p","s"])", "invalid length 2, expected struct DeleteSessionRequest with 3 elements"},
  });
  fails<ClientDiagnostic>({
      {R"(["c","ok"])", "invalid length 2, expected struct ClientDiagnostic with 4 elements"},
      {R"({"status":"ok"})", "missing field `id`"},
  });
  EXPECT_EQ(tree_error<ClientDiagnostic>(R"(["c","ok",null,null,1])"), "invalid length 5, expected fewer elements in array");
}

// The backup record is answered compact and stored pretty; both keep the key order and write every key.
TEST(ArgumentRecords, EnvBackupInfoForms) {
  const std::string conflict =
      R"({"varName":"ANTHROPIC_API_KEY","varValue":"sk","sourceType":"file","sourcePath":"/h/.bashrc"})";
  round_trips<EnvBackupInfo>({
      R"({"backupPath":"/h/.vellmar/backups/env-backup-20260101_120000.json","timestamp":"20260101_120000","conflicts":[]})",
      R"({"backupPath":"p","timestamp":"t","conflicts":[)" + conflict + "," + conflict + "]}",
  });
  normalizes<EnvBackupInfo>({
      {R"({"conflicts":[],"timestamp":"t","backupPath":"p","extra":1})", R"({"backupPath":"p","timestamp":"t","conflicts":[]})"},
  });

  EnvBackupInfo info;
  info.backup_path_ = "/h/.vellmar/backups/env-backup-20260101_120000.json";
  info.timestamp_ = "20260101_120000";
  info.conflicts_.push_back({"OPENAI_API_KEY", "v", "system", "HKEY_CURRENT_USER\\Environment"});
  info.conflicts_.push_back({"GEMINI_API_KEY", "", "file", "/h/.profile"});
  EXPECT_EQ(to_pretty_text(info),
            "{\n"
            "  \"backupPath\": \"/h/.vellmar/backups/env-backup-20260101_120000.json\",\n"
            "  \"timestamp\": \"20260101_120000\",\n"
            "  \"conflicts\": [\n"
            "    {\n"
            "      \"varName\": \"OPENAI_API_KEY\",\n"
            "      \"varValue\": \"v\",\n"
            "      \"sourceType\": \"system\",\n"
            "      \"sourcePath\": \"HKEY_CURRENT_USER\\\\Environment\"\n"
            "    },\n"
            "    {\n"
            "      \"varName\": \"GEMINI_API_KEY\",\n"
            "      \"varValue\": \"\",\n"
            "      \"sourceType\": \"file\",\n"
            "      \"sourcePath\": \"/h/.profile\"\n"
            "    }\n"
            "  ]\n"
            "}");
  // the stored file reads back as the same record
  EXPECT_EQ(from_text<EnvBackupInfo>(to_pretty_text(info)), info);
  info.conflicts_.clear();
  EXPECT_EQ(to_pretty_text(info),
            "{\n  \"backupPath\": \"/h/.vellmar/backups/env-backup-20260101_120000.json\",\n"
            "  \"timestamp\": \"20260101_120000\",\n  \"conflicts\": []\n}");

  fails<EnvBackupInfo>({
      {R"({"backupPath":"p","timestamp":"t"})", "missing field `conflicts`"},
      {R"({"backupPath":"p","timestamp":"t","conflicts":[{"varName":"N"}]})", "missing field `varValue`"},
      {R"({"backupPath":"p","timestamp":5,"conflicts":[]})", "invalid type: integer `5`, expected a string"},
  });
}
