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
  return settings;
}

}  // namespace songcrate
