// Reading fields of the extractor's JSON records, which may each be absent, null or of an unexpected kind.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace songcrate {

// The field, or nullptr when the record is not an object or has no such key.
const nlohmann::json* record_field(const nlohmann::json& record, std::string_view key);

// The text of a string field, `fallback` when it is absent or null; nothing when it holds another kind.
std::optional<std::string> text_field(const nlohmann::json& record, std::string_view key,
                                      std::string_view fallback);

// The text of a string field when it is present and not empty, else an empty text; never fails.
std::string non_empty_text(const nlohmann::json& record, std::string_view key);

}  // namespace songcrate
