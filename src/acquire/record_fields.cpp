#include "acquire/record_fields.h"

namespace songcrate {

const nlohmann::json* record_field(const nlohmann::json& record, std::string_view key) {
  if (!record.is_object()) return nullptr;
  auto it = record.find(key);
  return it == record.end() ? nullptr : &*it;
}

std::optional<std::string> text_field(const nlohmann::json& record, std::string_view key,
                                      std::string_view fallback) {
  const auto* field = record_field(record, key);
  if (field == nullptr || field->is_null()) return std::string(fallback);
  if (!field->is_string()) return std::nullopt;
  return field->get<std::string>();
}

std::string non_empty_text(const nlohmann::json& record, std::string_view key) {
  const auto* field = record_field(record, key);
  if (field == nullptr || !field->is_string()) return {};
  return field->get<std::string>();
}

}  // namespace songcrate
