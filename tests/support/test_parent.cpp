// A program the tests kill while it works: it writes its process id to a file, then either runs a command
// through the process layer ("run «pid file» «program» «arguments»…"), runs that many copies of one at once,
// each on a thread of its own ("many «pid file» «count» «program» «arguments»…"), runs a second copy from the
// first one's handler of its first output line, as a failure handler of the extractor's run does ("nested «pid
// file» «program» «arguments»…"), zips every file of a folder into an archive ("zip «pid file» «folder»
// «archive»"), joins every entry of song parts into an archive, each part spent ("join «pid file» «archive»
// «part»…", the reason of a failure on standard error), fetches a release's program ("fetch «pid file» «address» «file» «checksums» «destination» «CA
// file»"), fetches ffmpeg's build into a folder, writing its lines to a file as they come ("ffmpeg «pid file»
// «address» «SHA-256» «folder» «CA file» «lines file»"), names a folder to remove at an interrupt, writes the file "watched" into it, and then works
// in-process for a minute, with no child ("busy «pid file» «folder»"), or claims a folder, writes the file
// "claimed" into it, and holds it for a minute ("claim «pid file» «folder»"). Its exit status is the
// command's (with "many", the first copy's that failed, else 0; with "nested", the outer copy's), 0 when the
// archive was made, the program or ffmpeg fetched or the minute is over.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <zip.h>

#include "pack/archive.h"
#include "platform/file_tree.h"
#include "platform/folder_claim.h"
#include "platform/process.h"
#include "startup/ffmpeg_download.h"
#include "startup/release_fetch.h"

namespace {

int run(const std::string& program, const std::vector<std::string>& args, bool nested = false) {
  songcrate::ProcessOptions options;
  options.capture_stdout = false;
  bool inner_ran = false;
  if (nested) {
    options.on_stdout_line = [&](std::string_view) {
      if (!std::exchange(inner_ran, true)) run(program, args);
    };
  }
  // A child that did not exit fails this parent too.
  return songcrate::run_process(program, args, options).exit_code.value_or(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string mode = argv[1];
  {
    std::ofstream pid_file(argv[2]);
    pid_file << std::filesystem::read_symlink("/proc/self").string() << "\n";
  }
  if (mode == "run" || mode == "nested") return run(argv[3], {argv + 4, argv + argc}, mode == "nested");
  if (mode == "many" && argc >= 5) {
    std::vector<int> exit_codes(static_cast<std::size_t>(std::stoi(argv[3])), 0);
    std::vector<std::thread> threads;
    for (int& exit_code : exit_codes)
      threads.emplace_back([&exit_code, argv, argc] { exit_code = run(argv[4], {argv + 5, argv + argc}); });
    for (std::thread& thread : threads) thread.join();
    for (int exit_code : exit_codes)
      if (exit_code != 0) return exit_code;
    return 0;
  }
  if (mode == "zip" && argc == 5) {
    songcrate::PackContents pack;
    pack.archive = argv[4];
    for (const auto& file : songcrate::files_below(argv[3]).value_or(std::vector<std::filesystem::path>{}))
      pack.entries.push_back({file.generic_string(), songcrate::EntrySource::file, argv[3] / file, {}, {}, {}});
    return songcrate::create_zip_archive(pack).ok ? 0 : 1;
  }
  if (mode == "join" && argc >= 5) {
    songcrate::PackContents pack;
    pack.archive = argv[3];
    for (int i = 4; i < argc; ++i) {
      int code = 0;
      zip_t* part = zip_open(argv[i], ZIP_RDONLY, &code);
      if (part == nullptr) return 2;
      for (zip_int64_t entry = 0; entry < zip_get_num_entries(part, 0); ++entry) {
        const std::string name = zip_get_name(part, static_cast<zip_uint64_t>(entry), 0);
        pack.entries.push_back({name, songcrate::EntrySource::archive_entry, {}, name, {}, {}, argv[i]});
      }
      zip_discard(part);
      pack.spent.push_back(argv[i]);
    }
    const songcrate::ZipArchive made = songcrate::create_zip_archive(pack);
    if (!made.ok) std::cerr << made.error << "\n";
    return made.ok ? 0 : 1;
  }
  if (mode == "fetch" && argc == 8) {
    std::string error;
    return songcrate::fetch_release_program({argv[3], argv[7]}, argv[4], argv[5], argv[6], &error) ? 0 : 1;
  }
  if (mode == "ffmpeg" && argc == 8) {
    std::ofstream lines(argv[7], std::ios::binary);
    const songcrate::Reporter out{[&lines](std::string_view text) { lines << text << std::flush; }, {}, {}};
    return songcrate::download_ffmpeg(out, argv[5], {argv[3], argv[4], argv[6]}) ? 0 : 1;
  }
  if (mode == "busy" && argc == 4) {
    songcrate::remove_at_interrupt(argv[3]);
    std::ofstream(std::filesystem::path(argv[3]) / "watched") << "from now on\n";
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    songcrate::remove_at_interrupt({});
    return 0;
  }
  if (mode == "claim" && argc == 4) {
    const songcrate::ClaimAttempt attempt = songcrate::claim_folder(argv[3]);
    if (attempt.outcome != songcrate::ClaimOutcome::claimed) return 1;
    std::ofstream(std::filesystem::path(argv[3]) / "claimed") << "claimed\n";
    std::this_thread::sleep_for(std::chrono::minutes(1));
    return 0;
  }
  return 2;
}
