// Records of the session commands: the identity of a session to delete, and the answers of the session
// search, the paged reading of one content block and the import of token usage from session logs.
#pragma once

#include "model/record.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vellmar::model {

// The three identifying keys of a session-list entry, copied as the list gave them.
struct DeleteSessionRequest {
  std::string provider_id_;  // the session source (the tool's session reader) that listed it
  std::string session_id_;
  std::string source_path_;  // the file or store that holds the session

  bool operator==(const DeleteSessionRequest&) const = default;
};
VELLMAR_RECORD(DeleteSessionRequest);

// A matched range of a snippet's text.
struct SearchHighlight {
  std::uint64_t start_ = 0;
  std::uint64_t end_ = 0;

  bool operator==(const SearchHighlight&) const = default;
};
VELLMAR_RECORD(SearchHighlight);

struct SearchSnippet {
  std::uint64_t message_index_ = 0;
  std::string text_;
  std::vector<SearchHighlight> highlights_;

  bool operator==(const SearchSnippet&) const = default;
};
VELLMAR_RECORD(SearchSnippet);

struct SessionSearchHit {
  std::string provider_id_;
  std::string source_path_;
  std::vector<SearchSnippet> snippets_;
  std::uint64_t match_count_ = 0;

  bool operator==(const SessionSearchHit&) const = default;
};
VELLMAR_RECORD(SessionSearchHit);

// How far the search index has got.
struct SessionIndexStatus {
  bool running_ = false;
  std::uint64_t processed_ = 0;
  std::uint64_t total_ = 0;

  bool operator==(const SessionIndexStatus&) const = default;
};
VELLMAR_RECORD(SessionIndexStatus);

struct SessionSearchResponse {
  std::vector<SessionSearchHit> hits_;
  SessionIndexStatus status_;

  bool operator==(const SessionSearchResponse&) const = default;
};
VELLMAR_RECORD(SessionSearchResponse);

// One page of a content block.
struct BlockContentPage {
  std::string text_;
  std::uint32_t total_len_ = 0;  // length of the block's whole content
  bool truncated_ = false;       // this page does not reach the end
  std::optional<std::uint32_t> next_offset_;  // where the next page starts, when there is one

  bool operator==(const BlockContentPage&) const = default;
};
VELLMAR_RECORD(BlockContentPage);

struct SessionUsageSyncResult {
  std::uint32_t imported_ = 0;
  std::uint32_t skipped_ = 0;
  std::uint32_t files_scanned_ = 0;
  std::uint32_t suspected_duplicates_ = 0;
  std::uint32_t deferred_files_ = 0;
  std::vector<std::string> errors_;

  bool operator==(const SessionUsageSyncResult&) const = default;
};
VELLMAR_RECORD(SessionUsageSyncResult);

}  // namespace vellmar::model
