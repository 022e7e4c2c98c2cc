// A program the tests kill while it works: it writes its process id to a file, then either runs a command
// through the process layer ("run «pid file» «program» «arguments»…") or zips a pack folder ("zip «pid file»
// «pack folder» «name»"). Its exit status is the command's, or 0 when the archive was made.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pack/archive.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string mode = argv[1];
  {
    std::ofstream pid_file(argv[2]);
    pid_file << std::filesystem::read_symlink("/proc/self").string() << "\n";
  }
  if (mode == "run") {
    const std::vector<std::string> args(argv + 4, argv + argc);
    songcrate::ProcessOptions options;
    options.capture_stdout = false;
    return songcrate::run_process(argv[3], args, options).exit_code;
  }
  if (mode == "zip" && argc == 5) return songcrate::create_zip_archive(argv[3], argv[4]).ok ? 0 : 1;
  return 2;
}
