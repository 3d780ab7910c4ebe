// The model list that an OpenAI-compatible endpoint answers, as read by the model-list fetch, and the
// models the fetch answers. Keys keep the endpoint's spelling; keys not named here are ignored.
#pragma once

#include "model/record.h"

#include <optional>
#include <string>
#include <vector>

namespace vellmar::model {

struct ModelEntry {
  std::string id_;
  std::optional<std::string> owned_by_;
  std::optional<json::value> supported_endpoint_types_;  // kept as the endpoint sent it

  bool operator==(const ModelEntry&) const = default;
};
VELLMAR_RECORD(ModelEntry);

struct ModelsResponse {
  std::optional<std::vector<ModelEntry>> data_;
  std::optional<json::value> models_;

  bool operator==(const ModelsResponse&) const = default;
};
VELLMAR_RECORD(ModelsResponse);

// A model the fetch answers: {"id": ..., "ownedBy": ...}, with null for an unknown owner.
struct FetchedModel {
  std::string id_;
  std::optional<std::string> owned_by_;

  bool operator==(const FetchedModel&) const = default;
};
VELLMAR_RECORD(FetchedModel);

// The models to answer, in order. Unless `include_non_chat_models` is set, a model whose
// `supported_endpoint_types` is a non-empty array beginning with "image-generation", "openai-video",
// "embeddings" or "jina-rerank" is dropped.
std::vector<FetchedModel> filter_fetched_models(const std::vector<ModelEntry>& models, bool include_non_chat_models);

}  // namespace vellmar::model
