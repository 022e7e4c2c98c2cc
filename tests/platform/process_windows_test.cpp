#include "platform/process.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include "platform/windows_api.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/text.h"
#include "support/environment.h"
#include "support/files.h"

namespace songcrate {
namespace {

using namespace std::chrono_literals;

// The test program's name, found through PATH like ffmpeg and yt-dlp: the folder of this executable goes
// first on PATH for the test.
constexpr const char* child = "songcrate_test_child";

std::string own_folder() {
  wchar_t path[MAX_PATH];
  DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::filesystem::path(std::wstring(path, length)).parent_path().string();
}

struct ChildOnPath : testing::Test {
  test::PathOverride path{own_folder() + ";" + (std::getenv("PATH") ? std::getenv("PATH") : "")};
};

// A process that has ended, or whose id no longer names a process, is dead; waits a while for a killed one.
bool process_dies(DWORD pid) {
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return true;
  bool ended = ::WaitForSingleObject(process, 30000) == WAIT_OBJECT_0;
  ::CloseHandle(process);
  return ended;
}

TEST_F(ChildOnPath, ProgramThatCannotStart) {
  test::TempDir scratch;
  const std::string programs[] = {"songcrate-test-no-such-program", path_utf8(scratch.path)};
  for (const auto& program : programs) {
    ProcessResult result = run_process(program, {"-version"});
    EXPECT_EQ(result.status, ProcessStatus::could_not_start) << program;
    EXPECT_FALSE(result.succeeded()) << program;
    EXPECT_NE(result.error.find(program), std::string::npos) << result.error;
  }
}

TEST_F(ChildOnPath, ExitStatuses) {
  for (int status : {0, 1, 3, 255, 256, 70000}) {
    ProcessOptions options;
    options.time_limit = 60s;
    ProcessResult result = run_process(child, {"exit", std::to_string(status)}, options);
    EXPECT_EQ(result.status, ProcessStatus::exited) << status << ": " << result.error;
    EXPECT_EQ(result.exit_code, status);
    EXPECT_EQ(result.succeeded(), status == 0) << status;
  }
}

// The grandchild holds the output pipe and sleeps for an hour: only killing the whole tree at the limit
// lets the call return.
TEST_F(ChildOnPath, TimeOutKillsTheWholeTree) {
  test::TempDir scratch;
  const auto pid_file = scratch.path / "grandchild.pid";
  for (bool capture_stderr : {false, true}) {
    std::filesystem::remove(pid_file);
    ProcessOptions options;
    options.time_limit = 3s;
    options.capture_stderr = capture_stderr;
    ProcessResult result = run_process(child, {"tree", path_utf8(pid_file)}, options);
    EXPECT_EQ(result.status, ProcessStatus::timed_out) << result.error;
    EXPECT_FALSE(result.succeeded());

    const DWORD grandchild = static_cast<DWORD>(std::strtoul(test::read_file(pid_file).c_str(), nullptr, 10));
    ASSERT_NE(grandchild, 0u);
    EXPECT_TRUE(process_dies(grandchild)) << "grandchild " << grandchild << " still running";
  }
}

// A program killed outright takes everything its children started with it: the job it puts each child in
// ends when its handle closes with the program.
TEST_F(ChildOnPath, AKilledProgramTakesItsChildrensChildrenWithIt) {
  test::TempDir scratch;
  const auto pid_file = scratch.path / "grandchild.pid";
  const std::wstring program = std::filesystem::path(own_folder()).wstring() + L"\\" + L"songcrate_test_child.exe";
  std::wstring command = L"\"" + program + L"\" run \"" + pid_file.wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  ASSERT_TRUE(::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                               &started));
  DWORD grandchild = 0;
  for (int i = 0; i < 600 && grandchild == 0; ++i) {
    ::Sleep(100);
    grandchild = static_cast<DWORD>(std::strtoul(test::read_file(pid_file).c_str(), nullptr, 10));
  }
  ASSERT_NE(grandchild, 0u);
  ::TerminateProcess(started.hProcess, 9);
  ::WaitForSingleObject(started.hProcess, 30000);
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  EXPECT_TRUE(process_dies(grandchild)) << "grandchild " << grandchild << " still running";
}

TEST_F(ChildOnPath, ArgumentsArriveIntact) {
  const std::vector<std::string> arguments = {
      "plain",
      "two words",
      "",
      " lead and trail ",
      "say \"hi\" and 'bye'",
      "\"",
      "back\\slash\\\\ trailing\\",
      "C:\\Program Files\\dir\\",
      "\\\\server\\share\\\"quoted\\\"",
      "caf\xC3\xA9 \xF0\x9F\x8E\xB5 \xE6\x97\xA5\xE6\x9C\xAC",
      "Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC_Songcrate\\art\\sound\\music",
      "%PATH% ^ & | < > !x!",
      "tab\there",
  };
  std::vector<std::string> args = {"echo"};
  args.insert(args.end(), arguments.begin(), arguments.end());
  ProcessResult result = run_process(child, args);
  ASSERT_TRUE(result.succeeded()) << result.error;

  std::vector<std::string> received;
  std::size_t start = 0;
  for (std::size_t end; (end = result.out.find('\0', start)) != std::string::npos; start = end + 1) {
    received.push_back(result.out.substr(start, end - start));
  }
  EXPECT_EQ(start, result.out.size());
  EXPECT_EQ(received, arguments);
}

}  // namespace
}  // namespace songcrate
#endif
