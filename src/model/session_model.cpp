#include "model/session_model.h"

namespace vellmar::model {

VELLMAR_RECORD_DEF(DeleteSessionRequest, "DeleteSessionRequest",
                   field<&DeleteSessionRequest::provider_id_>("providerId"),
                   field<&DeleteSessionRequest::session_id_>("sessionId"),
                   field<&DeleteSessionRequest::source_path_>("sourcePath"))

VELLMAR_RECORD_DEF(SearchHighlight, "SearchHighlight",
                   field<&SearchHighlight::start_>("start"),
                   field<&SearchHighlight::end_>("end"))

VELLMAR_RECORD_DEF(SearchSnippet, "SearchSnippet",
                   field<&SearchSnippet::message_index_>("messageIndex"),
                   field<&SearchSnippet::text_>("text"),
                   field<&SearchSnippet::highlights_>("highlights"))

VELLMAR_RECORD_DEF(SessionSearchHit, "SessionSearchHit",
                   field<&SessionSearchHit::provider_id_>("providerId"),
                   field<&SessionSearchHit::source_path_>("sourcePath"),
                   field<&SessionSearchHit::snippets_>("snippets"),
                   field<&SessionSearchHit::match_count_>("matchCount"))

VELLMAR_RECORD_DEF(SessionIndexStatus, "SessionIndexStatus",
                   field<&SessionIndexStatus::running_>("running"),
                   field<&SessionIndexStatus::processed_>("processed"),
                   field<&SessionIndexStatus::total_>("total"))

VELLMAR_RECORD_DEF(SessionSearchResponse, "SessionSearchResponse",
                   field<&SessionSearchResponse::hits_>("hits"),
                   field<&SessionSearchResponse::status_>("status"))

VELLMAR_RECORD_DEF(BlockContentPage, "BlockContentPage",
                   field<&BlockContentPage::text_>("text"),
                   field<&BlockContentPage::total_len_>("totalLen"),
                   field<&BlockContentPage::truncated_>("truncated"),
                   field<&BlockContentPage::next_offset_>("nextOffset"))

VELLMAR_RECORD_DEF(SessionUsageSyncResult, "SessionUsageSyncResult",
                   field<&SessionUsageSyncResult::imported_>("imported"),
                   field<&SessionUsageSyncResult::skipped_>("skipped"),
                   field<&SessionUsageSyncResult::files_scanned_>("filesScanned"),
                   field<&SessionUsageSyncResult::suspected_duplicates_>("suspectedDuplicates"),
                   field<&SessionUsageSyncResult::deferred_files_>("deferredFiles"),
                   field<&SessionUsageSyncResult::errors_>("errors"))

}  // namespace vellmar::model
