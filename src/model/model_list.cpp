#include "model/model_list.h"

namespace vellmar::model {

VELLMAR_RECORD_DEF(ModelEntry, "ModelEntry",
                   field<&ModelEntry::id_>("id"),
                   field<&ModelEntry::owned_by_>("owned_by"),
                   field<&ModelEntry::supported_endpoint_types_>("supported_endpoint_types"))

VELLMAR_RECORD_DEF(ModelsResponse, "ModelsResponse",
                   field<&ModelsResponse::data_>("data"),
                   field<&ModelsResponse::models_>("models"))

VELLMAR_RECORD_DEF(FetchedModel, "FetchedModel",
                   field<&FetchedModel::id_>("id"),
                   field<&FetchedModel::owned_by_>("ownedBy").null_if_none())

namespace {

bool is_non_chat_model(const ModelEntry& model) {
  if (!model.supported_endpoint_types_ || !model.supported_endpoint_types_->is_array()) return false;
  const json::array& types = model.supported_endpoint_types_->get_array();
  if (types.empty() || !types.front().is_string()) return false;
  std::string_view first = types.front().get_string();
  return first == "image-generation" || first == "openai-video" || first == "embeddings" || first == "jina-rerank";
}

}  // namespace

std::vector<FetchedModel> filter_fetched_models(const std::vector<ModelEntry>& models, bool include_non_chat_models) {
  std::vector<FetchedModel> kept;
  for (const ModelEntry& model : models) {
    if (!include_non_chat_models && is_non_chat_model(model)) continue;
    kept.push_back({model.id_, model.owned_by_});
  }
  return kept;
}

}  // namespace vellmar::model
