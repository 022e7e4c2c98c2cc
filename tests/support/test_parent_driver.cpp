#include "support/test_parent.h"

#include <fstream>
#include <sstream>

#include "platform/process.h"

namespace songcrate::test {

TestParent::TestParent(const std::vector<std::string>& args) {
  const std::string program = (std::filesystem::path(SONGCRATE_EXE).parent_path() / "songcrate_test_parent").string();
  thread = std::thread([this, program, args] {
    ProcessOptions options;
    options.capture_stdout = false;
    exit_code = run_process(program, args, options).exit_code;
  });
}

TestParent::~TestParent() {
  if (thread.joinable()) thread.join();
}

bool wait_until(const std::function<bool()>& ready) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string first_line_when_written(const std::filesystem::path& file) {
  std::string line;
  wait_until([&] {
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto end = text.find('\n');
    if (end == std::string::npos) return false;
    line = text.substr(0, end);
    return true;
  });
  return line;
}

bool send_signal(const std::string& signal, const std::string& pid) {
  return run_process("kill", {"-" + signal, pid}).succeeded();
}

bool process_ends(const std::string& pid) {
  return wait_until([&] {
    std::ifstream in("/proc/" + pid + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto name_end = stat.rfind(')');
    return name_end == std::string::npos || stat.compare(name_end, 3, ") Z") == 0;
  });
}

}  // namespace songcrate::test
