#include "support/console_run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>

#include "support/fake_programs.h"

namespace songcrate::test {

ConsoleRun run_songcrate(const std::filesystem::path& home, const std::string& input,
                         const std::vector<std::pair<std::string, std::string>>& environment,
                         const std::string& executable) {
  TempDir io;
  auto in_file = io.path / "stdin";
  auto out_file = io.path / "stdout";
  write_file(in_file, input);
  pid_t pid = fork();
  if (pid == 0) {
    int in = open(in_file.c_str(), O_RDONLY);
    int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int null = open("/dev/null", O_WRONLY);
    dup2(in, 0);
    dup2(out, 1);
    dup2(null, 2);
    setenv("HOME", home.c_str(), 1);
    unsetenv("TERM");
    for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
    execl(executable.c_str(), executable.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return {read_file(out_file), WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

ConsoleRun run_songcrate_checked(const std::filesystem::path& home, const std::string& input) {
  TempDir tools;
  write_fake_program(tools.path, "deno", "echo 'deno 2.5.0'");
  ConsoleRun run = run_songcrate(home, input, {path_with_first(tools.path)});
  static const std::regex warning("\nWARNING: yt-dlp [^\n]* is more than 90 days old [^\n]*(?=\n)");
  run.output = std::regex_replace(run.output, warning, "", std::regex_constants::format_first_only);
  return run;
}

}  // namespace songcrate::test
