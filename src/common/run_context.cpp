#include "common/run_context.h"

#include <charconv>
#include <cmath>
#include <optional>

#include "base/text.h"
#include "platform/environment.h"

namespace songcrate {

namespace {

std::optional<std::string> set_variable(std::string_view name) {
  std::optional<std::string> value = environment_variable(std::string(name).c_str());
  if (value && value->empty()) return std::nullopt;
  return value;
}

// A variable's value when it holds more than blanks.
std::optional<std::string> filled_variable(std::string_view name) {
  std::optional<std::string> value = set_variable(name);
  if (value && trim(*value).empty()) return std::nullopt;
  return value;
}

// "Not using «variable»=«value»: «reason»", the value cut short enough for one console line.
std::string refused_line(std::string_view variable, const std::string& value, std::string_view reason) {
  constexpr std::size_t shown = 40;
  std::string text = first_code_points(value, shown);
  if (code_point_count(value) > shown) text += "...";
  return "Not using " + std::string(variable) + "=" + console_text(text) + ": " + std::string(reason);
}

// The waits of a setting ("15,30,60"); nothing when any of them is not a time in minutes.
std::optional<std::vector<std::chrono::milliseconds>> waits_setting(std::string_view text) {
  std::vector<std::chrono::milliseconds> waits;
  while (true) {
    const std::size_t comma = text.find(',');
    const auto wait = minutes_setting(text.substr(0, comma));
    if (!wait) return std::nullopt;
    waits.push_back(*wait);
    if (comma == std::string_view::npos) return waits;
    text.remove_prefix(comma + 1);
  }
}

// The loudness target a setting names, blanks around it aside: none for "off" (in any letter case), the
// number when it is one from -60 to 0 LUFS; nothing for any other text.
std::optional<std::optional<double>> loudness_setting(std::string_view text) {
  const std::string value = trim(text);
  if (to_lower(value) == "off") return std::optional<double>();
  double target = 0;
  const char* end = value.data() + value.size();
  const auto parsed = std::from_chars(value.data(), end, target, std::chars_format::fixed);
  if (parsed.ec != std::errc() || parsed.ptr != end || !(target >= -60 && target <= 0)) return std::nullopt;
  return std::optional<double>(target);
}

}  // namespace

std::optional<std::chrono::milliseconds> minutes_setting(std::string_view text) {
  const std::string number = trim(text);
  // Digits, and at most one full stop with digits on both sides; read without the locale's help.
  double minutes = 0;
  double scale = 0;  // the place of the next digit after the full stop; 0 before it
  bool digit_before = false, digit_after = false;
  for (const char c : number) {
    if (c == '.' && scale == 0 && digit_before) {
      scale = 0.1;
    } else if (c >= '0' && c <= '9') {
      if (scale == 0) {
        minutes = minutes * 10 + (c - '0');
        digit_before = true;
      } else {
        minutes += (c - '0') * scale;
        scale /= 10;
        digit_after = true;
      }
      if (minutes > longest_wait_minutes) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  if (!digit_before || (scale != 0 && !digit_after)) return std::nullopt;
  const auto wait = std::chrono::milliseconds(std::llround(minutes * 60'000));
  if (wait <= std::chrono::milliseconds::zero()) return std::nullopt;
  return wait;
}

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

std::string sponsor_block_server_setting(std::string_view value) {
  std::string server(value);
  if (to_lower(server) == "off") return {};
  while (server.ends_with('/')) server.pop_back();
  return server;
}

RunSettings settings_from_environment(RunSettings settings) {
  if (auto ca_file = set_variable(ca_file_variable)) settings.https_ca_file = *ca_file;
  if (auto installer = set_variable(installer_variable)) settings.package_installer = split_words(*installer);
  auto url = set_variable(ffmpeg_url_variable);
  auto sha256 = set_variable(ffmpeg_sha256_variable);
  if (url && to_lower(*url) == "off") {
    settings.ffmpeg_archive_url.clear();
    settings.ffmpeg_archive_sha256.clear();
  } else if (url && sha256) {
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
  if (auto text = filled_variable(rate_limit_waits_variable)) {
    if (auto waits = waits_setting(*text)) {
      settings.rate_limit_waits = std::move(*waits);
    } else {
      settings.refused_settings.push_back(refused_line(
          rate_limit_waits_variable, *text, "give the waits in minutes, above 0 and at most a week, such as 15,30,60"));
    }
  }
  if (auto text = filled_variable(rate_limit_limit_variable)) {
    if (auto limit = minutes_setting(*text)) {
      settings.rate_limit_wait_limit = *limit;
    } else {
      settings.refused_settings.push_back(refused_line(
          rate_limit_limit_variable, *text, "give the limit in minutes, above 0 and at most a week, such as 360"));
    }
  }
  if (auto server = set_variable(sponsor_block_variable)) settings.sponsor_block_server = sponsor_block_server_setting(*server);
  if (auto text = filled_variable(loudness_variable)) {
    if (auto target = loudness_setting(*text)) {
      settings.loudness_target = *target;
    } else {
      settings.refused_settings.push_back(
          refused_line(loudness_variable, *text, "give the loudness in LUFS, from -60 to 0, such as -14, or off"));
    }
  }
  return settings;
}

}  // namespace songcrate
