#include "support/run_context.h"

#include <chrono>
#include <regex>

namespace songcrate::test {

RunSettings test_settings() {
  RunSettings settings = built_in_settings();
  const std::string server = "127.0.0.1:" + std::to_string(SONGCRATE_TEST_HTTP_PORT);
  settings.thumbnail_base = "http://" + server + "/vi/";
  settings.ffmpeg_archive_url = "https://" + server + "/ffmpeg/builds/ffmpeg-release-essentials.zip";
  settings.ffmpeg_archive_sha256.clear();
  settings.https_ca_file = SONGCRATE_SOURCE_DIR "/tests/support/self_signed.pem";
  settings.package_installer.clear();
  settings.update_tools = false;
  settings.extractor_silence_limit = std::chrono::minutes(1);
  // SponsorBlock is a server on the internet: a test that wants its answers points this at a fixture.
  settings.sponsor_block_server.clear();
  return settings;
}

std::string without_progress_writes(const std::string& transcript) {
  static const std::regex progress_write("\r\\[\\d+/\\d+\\] [0-9.]+% - [^\r\n]*? {20}(?=\r)");
  return std::regex_replace(transcript, progress_write, "");
}

TestRun::TestRun()
    : context{test_settings(),
              Reporter{[this](std::string_view text) { transcript += text; }, {},
                       [this]() -> std::optional<std::string> {
                         if (answers.empty()) return std::nullopt;
                         std::string answer = answers.front();
                         answers.pop_front();
                         return answer;
                       }}} {}

}  // namespace songcrate::test
