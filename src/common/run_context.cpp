#include "common/run_context.h"

#include <optional>

#include "platform/environment.h"

namespace songcrate {

namespace {

std::optional<std::string> set_variable(std::string_view name) {
  std::optional<std::string> value = environment_variable(std::string(name).c_str());
  if (value && value->empty()) return std::nullopt;
  return value;
}

}  // namespace

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (c == ' ') {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

RunSettings settings_from_environment(RunSettings settings) {
  if (auto ca_file = set_variable(ca_file_variable)) settings.https_ca_file = *ca_file;
  if (auto installer = set_variable(installer_variable)) settings.package_installer = split_words(*installer);
  auto url = set_variable(ffmpeg_url_variable);
  auto sha256 = set_variable(ffmpeg_sha256_variable);
  if (url && sha256) {
    settings.ffmpeg_archive_url = *url;
    settings.ffmpeg_archive_sha256 = *sha256;
  }
  if (auto releases = set_variable(extractor_releases_variable)) settings.extractor_releases = *releases;
  if (auto releases = set_variable(js_runtime_releases_variable)) settings.js_runtime_releases = *releases;
  if (auto update = set_variable(update_variable)) {
    // Only these two words are read; any other value leaves the setting as built.
    if (*update == "off") settings.update_tools = false;
    if (*update == "on") settings.update_tools = true;
  }
  if (auto days = set_variable(check_age_variable)) {
    // A whole number of days, of at most five digits; anything else is not taken.
    if (days->size() <= 5 && days->find_first_not_of("0123456789") == std::string::npos)
      settings.extractor_check_age = std::chrono::days(std::stoi(*days));
  }
  return settings;
}

}  // namespace songcrate
