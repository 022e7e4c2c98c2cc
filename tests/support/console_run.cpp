#include "support/console_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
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

// The environment of a run under wine in the prefix `wine_prefix`, before the run's own entries.
std::vector<std::pair<std::string, std::string>> wine_environment(const std::filesystem::path& wine_prefix) {
  return {{"WINEPREFIX", wine_prefix.string()}, {"WINEDEBUG", "-all"}, {"DISPLAY", ""},
          {"WINEDLLOVERRIDES", "mscoree,mshtml="}, {"SONGCRATE_MODS_FOLDER", ""}};
}

// The output with its escape sequences left out; a cursor move to the right stays as that many blanks. A
// sequence cut off at the end gives nothing yet, so the text of more output starts with this one's.
std::string visible_text(const std::string& output) {
  std::string text;
  std::size_t i = 0;
  while (i < output.size()) {
    if (output[i] != '\x1b') {
      text += output[i++];
      continue;
    }
    if (i + 1 >= output.size()) break;
    if (output[i + 1] == '[') {
      std::size_t end = i + 2;
      while (end < output.size() && (output[end] < 0x40 || output[end] > 0x7e)) ++end;
      if (end >= output.size()) break;
      if (output[end] == 'C') {
        const std::string count = output.substr(i + 2, end - i - 2);
        text.append(count.empty() ? 1 : std::strtoul(count.c_str(), nullptr, 10), ' ');
      }
      i = end + 1;
    } else if (output[i + 1] == ']') {
      // A window title, ended by BEL or by ESC backslash.
      const std::size_t end = output.find_first_of("\a\x1b", i + 2);
      if (end == std::string::npos) break;
      i = end + (output[end] == '\a' ? 1 : 2);
    } else {
      i += 2;
    }
  }
  return text;
}

}  // namespace

std::filesystem::path native_mods_in(const std::filesystem::path& home) {
  return home / ".local" / "share" / "BeamNG" / "BeamNG.drive" / "current" / "mods";
}

std::filesystem::path windows_mods_in(const std::filesystem::path& profile) {
  return profile / "AppData" / "Local" / "BeamNG" / "BeamNG.drive" / "current" / "mods";
}

std::string native_game_line(const std::filesystem::path& home) {
  return "Game folder: " + native_mods_in(home).string() + " (native Linux game)\n";
}

std::string no_game_line_under_wine(const std::filesystem::path& profile) {
  return "WARNING: BeamNG.drive's user folder was not found; the pack goes to C:\\users\\" +
         profile.filename().string() + "\\AppData\\Local\\BeamNG\\BeamNG.drive\\current\\mods. Start the game once "
         "if it does not show the pack.\n";
}

ConsoleRun run_songcrate(const std::filesystem::path& home, const std::string& input,
                         const std::vector<std::pair<std::string, std::string>>& environment,
                         const std::string& executable) {
  // A test may have put a file in the way on purpose: the run then meets it.
  std::error_code ec;
  std::filesystem::create_directories(native_mods_in(home).parent_path(), ec);
  std::vector<std::pair<std::string, std::string>> env = {
      {"HOME", home.string()},
      {"TERM", ""},
      {"XDG_DATA_HOME", (home / ".local" / "share").string()},
      {"SONGCRATE_MODS_FOLDER", ""}};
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
  std::vector<std::pair<std::string, std::string>> env = wine_environment(wine_prefix);
  env.insert(env.end(), environment.begin(), environment.end());
  ConsoleRun run = run_console({"wine", exe.string()}, input, env);
  // wine leaves its server running for a few seconds; end it so that the prefix can be removed.
  run_console({"wineserver", "-k"}, "", {{"WINEPREFIX", wine_prefix.string()}});
  return run;
}

int set_wine_registry_text(const std::filesystem::path& wine_prefix, const std::string& key, const std::string& value,
                           const std::string& text) {
  const ConsoleRun run = run_console({"wine", "reg", "add", key, "/v", value, "/t", "REG_SZ", "/d", text, "/f"}, "",
                                     wine_environment(wine_prefix));
  run_console({"wineserver", "-k"}, "", {{"WINEPREFIX", wine_prefix.string()}});
  return run.exit_code;
}

ConsoleRun run_under_wine_in_terminal(const std::filesystem::path& wine_prefix, const std::filesystem::path& exe,
                                      const std::vector<TypedAnswer>& answers,
                                      const std::vector<std::pair<std::string, std::string>>& environment) {
  ConsoleRun run;
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0) return run;
  const std::string terminal_name = ptsname(terminal);
  winsize size{};
  size.ws_row = 40;
  size.ws_col = 120;
  ioctl(terminal, TIOCSWINSZ, &size);
  std::vector<std::pair<std::string, std::string>> env = wine_environment(wine_prefix);
  // wine reads the terminal's bytes, and draws on it, in the locale's character set.
  env.emplace_back("LC_ALL", "C.UTF-8");
  env.insert(env.end(), environment.begin(), environment.end());
  const std::string program = exe.string();
  pid_t pid = fork();
  if (pid == 0) {
    // A session of its own, whose controlling terminal is the new one.
    setsid();
    const int own = open(terminal_name.c_str(), O_RDWR);
    ioctl(own, TIOCSCTTY, 0);
    dup2(own, 0);
    dup2(own, 1);
    dup2(own, 2);
    if (own > 2) close(own);
    close(terminal);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    execlp("wine", "wine", program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Not an expected duration: only a run that hangs waiting for an answer comes near it.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  std::size_t next_answer = 0, searched_to = 0;
  // An answer goes out once its text is shown and wine's console reads the terminal raw: before that, the
  // terminal itself would turn the typed CR into a line feed, which the console takes for Ctrl+J.
  const auto type_answers = [&] {
    termios mode{};
    if (tcgetattr(terminal, &mode) != 0 || (mode.c_lflag & ICANON) || (mode.c_iflag & ICRNL)) return;
    const std::string text = visible_text(run.output);
    while (next_answer < answers.size()) {
      const std::size_t at = text.find(answers[next_answer].shown, searched_to);
      if (at == std::string::npos) return;
      searched_to = at + answers[next_answer].shown.size();
      const std::string& typed = answers[next_answer].typed;
      if (::write(terminal, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size())) return;
      ++next_answer;
    }
  };
  int status = 0;
  bool ended = false, killed = false;
  while (!ended) {
    pollfd waiting{terminal, POLLIN, 0};
    if (poll(&waiting, 1, 200) > 0) {
      char buffer[4096];
      const ssize_t got = read(terminal, buffer, sizeof buffer);
      // Once nothing holds the terminal open any more, reading it fails.
      if (got <= 0) break;
      run.output.append(buffer, static_cast<std::size_t>(got));
    } else {
      // wine's own background processes may keep the terminal open after the program has gone.
      ended = waitpid(pid, &status, WNOHANG) == pid;
      if (!ended && std::chrono::steady_clock::now() > give_up) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ended = killed = true;
      }
    }
    type_answers();
  }
  if (!ended) waitpid(pid, &status, 0);
  close(terminal);
  run.exit_code = !killed && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run_console({"wineserver", "-k"}, "", {{"WINEPREFIX", wine_prefix.string()}});
  return run;
}

std::vector<std::string> terminal_lines(const std::string& output) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : visible_text(output)) {
    if (c == '\r' || c == '\n') {
      if (!line.empty()) lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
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
  return {{"WINEPATH", wine_path(standins)},
          {"SONGCRATE_STANDIN_FIXTURE", wine_path(fixture)},
          {std::string(ca_file_variable),
           wine_path(std::filesystem::path(SONGCRATE_SOURCE_DIR) / "tests" / "support" / "self_signed.pem")}};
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
