#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cwchar>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/process.h"
#include "platform/process_output.h"
#include "platform/wide_text.h"

namespace songcrate {

namespace {

using Clock = std::chrono::steady_clock;

constexpr DWORD read_chunk_size = 64 * 1024;

struct Handle {
  HANDLE handle = nullptr;
  Handle() = default;
  explicit Handle(HANDLE value) : handle(value == INVALID_HANDLE_VALUE ? nullptr : value) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : handle(other.handle) { other.handle = nullptr; }
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      handle = other.handle;
      other.handle = nullptr;
    }
    return *this;
  }
  ~Handle() { reset(); }
  void reset() {
    if (handle) ::CloseHandle(handle);
    handle = nullptr;
  }
  bool open() const { return handle != nullptr; }
};

std::string error_text(DWORD code) {
  wchar_t* message = nullptr;
  DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::string text;
  if (length > 0 && message) {
    text = wide_to_utf8(std::wstring_view(message, length));
    ::LocalFree(message);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
      text.pop_back();
    }
  }
  if (text.empty()) text = "error " + std::to_string(code);
  return text;
}

std::optional<std::wstring> environment_variable(const wchar_t* name) {
  DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  DWORD written = ::GetEnvironmentVariableW(name, value.data(), size);
  if (written == 0 || written >= size) return std::nullopt;
  value.resize(written);
  return value;
}

std::optional<std::wstring> search_path(const std::optional<std::wstring>& path_list, const std::wstring& name,
                                        const wchar_t* extension) {
  const wchar_t* list = path_list ? path_list->c_str() : nullptr;
  std::wstring found(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 3; ++attempt) {
    DWORD length = ::SearchPathW(list, name.c_str(), extension, static_cast<DWORD>(found.size()), found.data(),
                                 nullptr);
    if (length == 0) return std::nullopt;
    if (length < found.size()) {
      found.resize(length);
      return found;
    }
    found.resize(length);  // too small: the length asked for includes the terminating null
  }
  return std::nullopt;
}

bool ends_with_exe(const std::wstring& name) {
  if (name.size() < 4) return false;
  return ::CompareStringOrdinal(name.c_str() + name.size() - 4, 4, L".exe", 4, TRUE) == CSTR_EQUAL;
}

// The program's full path through PATH: the name as given when it names an existing file with an extension,
// else with ".exe" added, the way a Windows shell finds "ffmpeg".
std::optional<std::wstring> find_program(const std::string& program) {
  std::wstring name = utf8_to_wide(program);
  if (name.empty()) return std::nullopt;
  std::optional<std::wstring> path_list = environment_variable(L"PATH");
  std::optional<std::wstring> found = search_path(path_list, name, L".exe");
  if (!found && !ends_with_exe(name)) found = search_path(path_list, name + L".exe", nullptr);
  if (found) {
    DWORD attributes = ::GetFileAttributesW(found->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
  }
  return found;
}

std::wstring variable_name(std::wstring_view entry) {
  // Entries such as "=C:=C:\dir" keep per-drive folders; their name starts with the '='.
  std::size_t equals = entry.find(L'=', 1);
  return std::wstring(entry.substr(0, equals));
}

bool same_name(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// The inherited environment with the requested variables set or replaced, as a block for CreateProcessW:
// sorted by name without regard to case, each entry null-terminated, and one more null at the end.
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::pair<std::wstring, std::wstring>> wide_overrides;
  for (const auto& [name, value] : overrides) wide_overrides.emplace_back(utf8_to_wide(name), utf8_to_wide(value));

  std::vector<std::wstring> entries;
  if (wchar_t* inherited = ::GetEnvironmentStringsW()) {
    for (const wchar_t* entry = inherited; *entry; entry += std::wcslen(entry) + 1) {
      std::wstring_view text(entry);
      std::wstring name = variable_name(text);
      bool replaced = std::any_of(wide_overrides.begin(), wide_overrides.end(),
                                  [&](const auto& item) { return same_name(item.first, name); });
      if (!replaced) entries.emplace_back(text);
    }
    ::FreeEnvironmentStringsW(inherited);
  }
  for (std::size_t i = 0; i < wide_overrides.size(); ++i) {
    // A name given twice: the later value wins, as with setting them one after the other.
    bool later = std::any_of(wide_overrides.begin() + static_cast<std::ptrdiff_t>(i) + 1, wide_overrides.end(),
                             [&](const auto& item) { return same_name(item.first, wide_overrides[i].first); });
    if (!later) entries.push_back(wide_overrides[i].first + L"=" + wide_overrides[i].second);
  }
  std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    std::wstring name_a = variable_name(a), name_b = variable_name(b);
    return ::CompareStringOrdinal(name_a.c_str(), static_cast<int>(name_a.size()), name_b.c_str(),
                                  static_cast<int>(name_b.size()), TRUE) == CSTR_LESS_THAN;
  });

  std::wstring block;
  for (const auto& entry : entries) {
    block += entry;
    block += L'\0';
  }
  if (entries.empty()) block += L'\0';
  block += L'\0';
  return block;
}

Handle open_null_device(bool for_writing) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return Handle(::CreateFileW(L"NUL", for_writing ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              &inheritable, OPEN_EXISTING, 0, nullptr));
}

// A pipe whose write end the child inherits and whose read end stays ours alone.
bool create_pipe(Handle& read_end, Handle& write_end) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_handle = nullptr, write_handle = nullptr;
  if (!::CreatePipe(&read_handle, &write_handle, &inheritable, read_chunk_size)) return false;
  read_end = Handle(read_handle);
  write_end = Handle(write_handle);
  return ::SetHandleInformation(read_handle, HANDLE_FLAG_INHERIT, 0) != 0;
}

// What the reader threads hand to the calling thread, which alone runs the callbacks. Plain Win32 threads and
// locks: the toolchain's std::thread is not there with every MinGW thread model.
struct Mailbox {
  SRWLOCK lock = SRWLOCK_INIT;
  CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
  std::deque<std::pair<int, std::string>> chunks;  // stream 1 = standard output, 2 = standard error
  int open_readers = 0;
};

struct Locked {
  SRWLOCK& lock;
  explicit Locked(SRWLOCK& held) : lock(held) { ::AcquireSRWLockExclusive(&lock); }
  ~Locked() { ::ReleaseSRWLockExclusive(&lock); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
};

struct Reader {
  Handle pipe;
  int stream = 0;
  Mailbox* mailbox = nullptr;
  Handle thread;  // also what a blocked read is cancelled through
};

DWORD WINAPI read_pipe(void* context) {
  Reader& reader = *static_cast<Reader*>(context);
  Mailbox& mailbox = *reader.mailbox;
  try {
    std::string buffer(read_chunk_size, '\0');
    while (true) {
      DWORD got = 0;
      if (!::ReadFile(reader.pipe.handle, buffer.data(), read_chunk_size, &got, nullptr)) break;  // end or cancelled
      if (got == 0) continue;  // a zero-length write; the pipe is still open
      std::string chunk(buffer.data(), got);
      Locked hold(mailbox.lock);
      mailbox.chunks.emplace_back(reader.stream, std::move(chunk));
      ::WakeAllConditionVariable(&mailbox.changed);
    }
  } catch (...) {
    // Out of memory: stop reading; the run goes on with what arrived.
  }
  Locked hold(mailbox.lock);
  --mailbox.open_readers;
  ::WakeAllConditionVariable(&mailbox.changed);
  return 0;
}

bool start_reader(Reader& reader, Mailbox& mailbox) {
  reader.mailbox = &mailbox;
  {
    Locked hold(mailbox.lock);
    ++mailbox.open_readers;
  }
  reader.thread = Handle(::CreateThread(nullptr, 0, read_pipe, &reader, 0, nullptr));
  if (reader.thread.open()) return true;
  Locked hold(mailbox.lock);
  --mailbox.open_readers;
  return false;
}

// Ends the reader threads once the child and its descendants are gone: their reads end by themselves when the
// last write end closes; one still blocked (a handle that escaped the job) has its read cancelled.
void stop_readers(std::vector<Reader*>& readers) {
  for (Reader* reader : readers) {
    if (!reader->thread.open()) continue;
    while (::WaitForSingleObject(reader->thread.handle, 200) == WAIT_TIMEOUT) {
      ::CancelSynchronousIo(reader->thread.handle);
    }
    reader->thread.reset();
  }
}

// Kills and awaits the child and everything in its job, then ends the readers, unless the run completed;
// a callback that throws never leaves a child or a thread behind.
struct RunGuard {
  HANDLE job = nullptr;
  HANDLE process = nullptr;
  std::vector<Reader*> readers;
  bool done = false;

  RunGuard() = default;
  RunGuard(const RunGuard&) = delete;
  RunGuard& operator=(const RunGuard&) = delete;
  ~RunGuard() {
    if (!done) kill_and_wait();
  }

  void kill_and_wait() {
    if (process) {
      if (!job || !::TerminateJobObject(job, 1)) ::TerminateProcess(process, 1);
      ::WaitForSingleObject(process, INFINITE);
    }
    finish();
  }

  void finish() {
    stop_readers(readers);
    done = true;
  }
};

DWORD wait_milliseconds(const std::optional<Clock::time_point>& deadline) {
  if (!deadline) return INFINITE;
  auto left = *deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(ms);
}

}  // namespace

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options) {
  ProcessResult result;
  StdoutSink sink{options, &result.out};
  flush_before_child();

  std::optional<Clock::time_point> deadline;
  if (options.time_limit > std::chrono::milliseconds::zero()) deadline = Clock::now() + options.time_limit;

  std::optional<std::wstring> program_path = find_program(program);
  if (!program_path) {
    result.error = "could not start " + program + ": " + error_text(ERROR_FILE_NOT_FOUND);
    return result;
  }

  bool stdout_piped = options.on_stdout_chunk || options.on_stdout_line || options.capture_stdout;
  Reader out_reader, err_reader;
  out_reader.stream = 1;
  err_reader.stream = 2;
  Handle stdin_handle = open_null_device(false);
  Handle out_write, err_write;
  if (stdout_piped) {
    if (!create_pipe(out_reader.pipe, out_write)) {
      DWORD code = ::GetLastError();
      result.error = "could not create a pipe: " + error_text(code);
      return result;
    }
  } else {
    out_write = open_null_device(true);
  }
  if (options.stderr_into_stdout && stdout_piped) {
    if (!::DuplicateHandle(::GetCurrentProcess(), out_write.handle, ::GetCurrentProcess(), &err_write.handle, 0,
                           TRUE, DUPLICATE_SAME_ACCESS)) {
      DWORD code = ::GetLastError();
      result.error = "could not create a pipe: " + error_text(code);
      return result;
    }
  } else if (options.capture_stderr) {
    if (!create_pipe(err_reader.pipe, err_write)) {
      DWORD code = ::GetLastError();
      result.error = "could not create a pipe: " + error_text(code);
      return result;
    }
  } else {
    err_write = open_null_device(true);
  }
  if (!stdin_handle.open() || !out_write.open() || !err_write.open()) {
    DWORD code = ::GetLastError();
    result.error = "could not open the null device: " + error_text(code);
    return result;
  }

  // Only these three handles reach the child, whatever else this process has made inheritable.
  HANDLE inherited[3] = {stdin_handle.handle, out_write.handle, err_write.handle};
  SIZE_T attribute_size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attribute_size);
  std::vector<unsigned char> attribute_storage(attribute_size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_storage.data());
  if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &attribute_size)) {
    DWORD code = ::GetLastError();
    result.error = "could not start " + program + ": " + error_text(code);
    return result;
  }
  struct AttributeListCleanup {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~AttributeListCleanup() { ::DeleteProcThreadAttributeList(list); }
  } attribute_cleanup{attributes};
  if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                   nullptr, nullptr)) {
    DWORD code = ::GetLastError();
    result.error = "could not start " + program + ": " + error_text(code);
    return result;
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = stdin_handle.handle;
  startup.StartupInfo.hStdOutput = out_write.handle;
  startup.StartupInfo.hStdError = err_write.handle;
  startup.lpAttributeList = attributes;

  std::wstring command_line = utf8_to_wide(build_windows_command_line(wide_to_utf8(*program_path), args));
  std::wstring environment = environment_block(options.environment);

  // Every process the child starts joins its job, so a time-out (or our own end) takes them all down.
  Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (job.open()) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(job.handle, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
      job.reset();
    }
  }

  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(program_path->c_str(), command_line.data(), nullptr, nullptr, TRUE,
                        CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW |
                            EXTENDED_STARTUPINFO_PRESENT,
                        environment.data(), nullptr, &startup.StartupInfo, &started)) {
    DWORD code = ::GetLastError();
    result.error = "could not start " + program + ": " + error_text(code);
    return result;
  }
  Handle process(started.hProcess);
  Handle main_thread(started.hThread);

  Mailbox mailbox;
  RunGuard guard;
  guard.process = process.handle;
  if (job.open() && ::AssignProcessToJobObject(job.handle, process.handle)) {
    guard.job = job.handle;
  }
  // Without a job (this process sits in one that forbids it) the child still runs; a time-out then ends only it.
  if (::ResumeThread(main_thread.handle) == static_cast<DWORD>(-1)) {
    DWORD code = ::GetLastError();
    result.error = "could not start " + program + ": " + error_text(code);
    guard.kill_and_wait();
    return result;
  }
  main_thread.reset();
  // The child holds its own copies now; ours must go, or the pipes never reach their end.
  stdin_handle.reset();
  out_write.reset();
  err_write.reset();

  for (Reader* reader : {&out_reader, &err_reader}) {
    if (!reader->pipe.open()) continue;
    if (!start_reader(*reader, mailbox)) {
      // Nobody would drain the pipe and the child could block on it forever.
      DWORD code = ::GetLastError();
      result.error = "could not start " + program + ": " + error_text(code);
      guard.kill_and_wait();
      return result;
    }
    guard.readers.push_back(reader);
  }

  bool timed_out = false;
  Clock::time_point last_output = Clock::now();
  while (true) {
    std::deque<std::pair<int, std::string>> batch;
    bool readers_done = false;
    const auto deadline_or_silence = give_up_time(deadline, last_output, options.silence_limit);
    {
      Locked hold(mailbox.lock);
      while (mailbox.chunks.empty() && mailbox.open_readers > 0) {
        DWORD wait = wait_milliseconds(deadline_or_silence);
        if (wait == 0) break;
        ::SleepConditionVariableSRW(&mailbox.changed, &mailbox.lock, wait, 0);
      }
      batch.swap(mailbox.chunks);
      readers_done = mailbox.open_readers == 0;
    }
    if (!batch.empty()) last_output = Clock::now();
    for (auto& [stream, data] : batch) {
      if (stream == 1) {
        sink.deliver(data);
      } else {
        result.err.append(data);
      }
    }
    if (readers_done) break;
    if (deadline_or_silence && Clock::now() >= *deadline_or_silence) {
      timed_out = true;
      break;
    }
  }

  if (!timed_out && ::WaitForSingleObject(process.handle, wait_milliseconds(give_up_time(
                                                            deadline, last_output, options.silence_limit))) !=
                        WAIT_OBJECT_0) {
    timed_out = true;
  }
  if (timed_out) {
    guard.kill_and_wait();
    result.status = ProcessStatus::timed_out;
    return result;
  }
  guard.finish();
  sink.finish();

  DWORD exit_code = 0;
  ::GetExitCodeProcess(process.handle, &exit_code);
  result.status = ProcessStatus::exited;
  result.exit_code = static_cast<int>(exit_code);
  return result;
}

}  // namespace songcrate
