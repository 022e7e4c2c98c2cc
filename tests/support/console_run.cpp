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
namespace {

// Runs argv[0] (looked up on PATH) with `input` on standard input and standard error discarded, after
// applying the environment changes (an empty value removes the variable).
ConsoleRun run_console(const std::vector<std::string>& argv, const std::string& input,
                       const std::vector<std::pair<std::string, std::string>>& environment) {
  TempDir io;
  auto in_file = io.path / "stdin";
  auto out_file = io.path / "stdout";
  write_file(in_file, input);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int in = open(in_file.c_str(), O_RDONLY);
    int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int null = open("/dev/null", O_WRONLY);
    dup2(in, 0);
    dup2(out, 1);
    dup2(null, 2);
    for (const auto& [name, value] : environment) {
      if (value.empty()) {
        unsetenv(name.c_str());
      } else {
        setenv(name.c_str(), value.c_str(), 1);
      }
    }
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return {read_file(out_file), WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

}  // namespace

ConsoleRun run_songcrate(const std::filesystem::path& home, const std::string& input,
                         const std::vector<std::pair<std::string, std::string>>& environment,
                         const std::string& executable) {
  std::vector<std::pair<std::string, std::string>> env = {{"HOME", home.string()}, {"TERM", ""}};
  env.insert(env.end(), environment.begin(), environment.end());
  return run_console({executable}, input, env);
}

ConsoleRun run_songcrate_checked(const std::filesystem::path& home, const std::string& input,
                                 const std::vector<std::pair<std::string, std::string>>& environment) {
  TempDir tools;
  write_fake_program(tools.path, "deno", "echo 'deno 2.5.0'");
  std::vector<std::pair<std::string, std::string>> env = {path_with_first(tools.path)};
  env.insert(env.end(), environment.begin(), environment.end());
  ConsoleRun run = run_songcrate(home, input, env);
  static const std::regex warning("\nWARNING: yt-dlp [^\n]* is more than 90 days old [^\n]*(?=\n)");
  run.output = std::regex_replace(run.output, warning, "", std::regex_constants::format_first_only);
  return run;
}


ConsoleRun run_under_wine(const std::filesystem::path& wine_prefix, const std::filesystem::path& exe,
                          const std::string& input,
                          const std::vector<std::pair<std::string, std::string>>& environment) {
  std::vector<std::pair<std::string, std::string>> env = {{"WINEPREFIX", wine_prefix.string()},
                                                          {"WINEDEBUG", "-all"},
                                                          {"DISPLAY", ""},
                                                          {"WINEDLLOVERRIDES", "mscoree,mshtml="}};
  env.insert(env.end(), environment.begin(), environment.end());
  ConsoleRun run = run_console({"wine", exe.string()}, input, env);
  // wine leaves its server running for a few seconds; end it so that the prefix can be removed.
  run_console({"wineserver", "-k"}, "", {{"WINEPREFIX", wine_prefix.string()}});
  return run;
}

std::string wine_path(const std::filesystem::path& path) {
  std::string text = "Z:" + std::filesystem::absolute(path).string();
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

std::vector<std::pair<std::string, std::string>> standin_environment(const std::filesystem::path& standins,
                                                                     const std::filesystem::path& fixture) {
  // wine puts WINEPATH's folders at the end of the Windows PATH, after the system's own folders, which hold
  // no yt-dlp, ffmpeg or winget.
  return {{"WINEPATH", wine_path(standins)}, {"SONGCRATE_STANDIN_FIXTURE", wine_path(fixture)}};
}

std::string with_crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::filesystem::path wine_user_profile(const std::filesystem::path& wine_prefix) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(wine_prefix / "drive_c" / "users", ec)) {
    if (entry.is_directory() && entry.path().filename() != "Public") return entry.path();
  }
  return {};
}

}  // namespace songcrate::test
