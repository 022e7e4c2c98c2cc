#include "platform/windows_api.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cwchar>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/command_line.h"
#include "platform/process.h"
#include "platform/process_output.h"
#include "platform/process_shared.h"
#include "platform/wide_text.h"

namespace songcrate {

namespace {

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

// `what`, then why the system call just made failed.
std::string last_error(const std::string& what) {
  const DWORD code = ::GetLastError();
  return what + ": " + error_text(code);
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
// else with ".exe" added, the way a Windows shell finds "ffmpeg". A full path to an existing file is taken as
// it is, extension or not: a fetched program is proven under its temporary name before it takes its own.
std::optional<std::wstring> find_program(const std::string& program) {
  std::wstring name = utf8_to_wide(program);
  if (name.empty()) return std::nullopt;
  std::optional<std::wstring> path_list = environment_variable(L"PATH");
  std::optional<std::wstring> found;
  if (std::filesystem::path(name).is_absolute()) found = search_path(path_list, name, nullptr);
  if (!found) found = search_path(path_list, name, L".exe");
  if (!found && !ends_with_exe(name)) found = search_path(path_list, name + L".exe", nullptr);
  if (found) {
    DWORD attributes = ::GetFileAttributesW(found->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
  }
  return found;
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

  wchar_t* inherited_block = ::GetEnvironmentStringsW();
  std::vector<std::wstring_view> inherited;
  for (const wchar_t* entry = inherited_block; entry && *entry; entry += std::wcslen(entry) + 1) {
    inherited.emplace_back(entry);
  }
  std::vector<std::wstring> entries = merged_environment(inherited, wide_overrides, same_name);
  if (inherited_block) ::FreeEnvironmentStringsW(inherited_block);
  std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    const std::wstring_view name_a = environment_name<wchar_t>(a), name_b = environment_name<wchar_t>(b);
    return ::CompareStringOrdinal(name_a.data(), static_cast<int>(name_a.size()), name_b.data(),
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

// An inheritable copy of one of this process's standard handles, for a child that writes to our console.
Handle inheritable_copy(DWORD which) {
  HANDLE own = ::GetStdHandle(which);
  HANDLE copy = nullptr;
  if (own == nullptr || own == INVALID_HANDLE_VALUE ||
      !::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return open_null_device(true);
  }
  return Handle(copy);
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

// How often a silent child's caller is asked whether to stop it.
constexpr DWORD silent_stop_check_ms = 100;

// Milliseconds until the deadline for a wait: INFINITE without one, never early.
DWORD wait_milliseconds(const Deadline& deadline) {
  const auto left = time_left(deadline);
  if (!left) return INFINITE;
  return left->count() >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(left->count());
}

// The child's three standard handles, and the readers of the pipes its output goes to.
struct Streams {
  Reader out_reader, err_reader;
  Handle input, out_write, err_write;
};

// Standard input from the null device; each output to a pipe when the options read it, else to our console
// when the child shares it, else to the null device. False, with the reason, when a handle cannot be made.
bool open_streams(const ProcessOptions& options, Streams& streams, std::string* error) {
  streams.out_reader.stream = 1;
  streams.err_reader.stream = 2;
  streams.input = open_null_device(false);
  const bool stdout_piped =
      !options.share_console && (options.on_stdout_chunk || options.on_stdout_line || options.capture_stdout);
  const bool stderr_piped = !options.share_console && options.capture_stderr;
  const std::pair<bool, DWORD> outputs[] = {{stdout_piped, STD_OUTPUT_HANDLE}, {stderr_piped, STD_ERROR_HANDLE}};
  for (const auto& [piped, which] : outputs) {
    Reader& reader = which == STD_OUTPUT_HANDLE ? streams.out_reader : streams.err_reader;
    Handle& write_end = which == STD_OUTPUT_HANDLE ? streams.out_write : streams.err_write;
    if (which == STD_ERROR_HANDLE && options.stderr_into_stdout && stdout_piped) {
      // Both streams into one pipe, so error lines arrive in order among the output lines.
      if (!::DuplicateHandle(::GetCurrentProcess(), streams.out_write.handle, ::GetCurrentProcess(),
                             &write_end.handle, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
        *error = last_error("could not create a pipe");
        return false;
      }
    } else if (piped) {
      if (!create_pipe(reader.pipe, write_end)) {
        *error = last_error("could not create a pipe");
        return false;
      }
    } else {
      write_end = options.share_console ? inheritable_copy(which) : open_null_device(true);
    }
  }
  if (!streams.input.open() || !streams.out_write.open() || !streams.err_write.open()) {
    *error = last_error("could not open the null device");
    return false;
  }
  return true;
}

// A job whose processes all end when it is closed; none where this process sits in a job that forbids it.
Handle kill_on_close_job() {
  Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job.open()) return job;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job.handle, JobObjectExtendedLimitInformation, &limits, sizeof limits)) job.reset();
  return job;
}

struct AttributeList {
  std::vector<unsigned char> storage;
  LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;
  AttributeList() = default;
  AttributeList(const AttributeList&) = delete;
  AttributeList& operator=(const AttributeList&) = delete;
  ~AttributeList() {
    if (list) ::DeleteProcThreadAttributeList(list);
  }
};

// Lets only these handles reach the child, whatever else this process has made inheritable; false when the
// system refuses.
bool inherit_only(AttributeList& attributes, HANDLE (&handles)[3]) {
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  attributes.storage.resize(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.storage.data());
  if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) return false;
  attributes.list = list;
  return ::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, sizeof handles, nullptr,
                                     nullptr) != 0;
}

// Windows' codes for a file an antivirus program blocks or removed, which MinGW-w64's headers lack.
constexpr DWORD error_virus_infected = 225;
constexpr DWORD error_virus_deleted = 226;

// Creates the child suspended, with the streams as its standard handles; false with the reason in `error`,
// and `refused` set when the system found the program but would not start it (an antivirus program that
// blocks a file makes CreateProcess fail with ERROR_VIRUS_INFECTED or access denied).
bool create_suspended(const std::wstring& program_path, const std::string& program,
                      const std::vector<std::string>& args, const ProcessOptions& options, Streams& streams,
                      PROCESS_INFORMATION& started, std::string* error, bool* refused) {
  HANDLE inherited[3] = {streams.input.handle, streams.out_write.handle, streams.err_write.handle};
  AttributeList attributes;
  if (!inherit_only(attributes, inherited)) {
    *error = last_error("could not start " + program);
    return false;
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = streams.input.handle;
  startup.StartupInfo.hStdOutput = streams.out_write.handle;
  startup.StartupInfo.hStdError = streams.err_write.handle;
  startup.lpAttributeList = attributes.list;

  std::wstring command_line = utf8_to_wide(build_windows_command_line(wide_to_utf8(program_path), args));
  std::wstring environment = environment_block(options.environment);
  // Windows takes no long form here: a child's current folder stays within the short limit.
  const std::wstring working_folder = options.working_folder.wstring();
  // A child that shares our console must be attached to it; the others get none.
  const DWORD console_flag = options.share_console ? 0 : CREATE_NO_WINDOW;
  if (!::CreateProcessW(program_path.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                        CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | console_flag | EXTENDED_STARTUPINFO_PRESENT,
                        environment.data(), working_folder.empty() ? nullptr : working_folder.c_str(),
                        &startup.StartupInfo, &started)) {
    const DWORD code = ::GetLastError();
    *error = "could not start " + program + ": " + error_text(code);
    *refused = code == ERROR_ACCESS_DENIED || code == error_virus_infected || code == error_virus_deleted;
    return false;
  }
  return true;
}

// Lets the suspended child run and starts a reader on each of its output pipes; false with the reason in
// `error` (the guard then kills the child).
bool let_run(HANDLE main_thread, const std::string& program, Streams& streams, Mailbox& mailbox, RunGuard& guard,
             std::string* error) {
  if (::ResumeThread(main_thread) == static_cast<DWORD>(-1)) {
    *error = last_error("could not start " + program);
    return false;
  }
  // The child holds its own copies now; ours must go, or the pipes never reach their end.
  streams.input.reset();
  streams.out_write.reset();
  streams.err_write.reset();
  for (Reader* reader : {&streams.out_reader, &streams.err_reader}) {
    if (!reader->pipe.open()) continue;
    if (!start_reader(*reader, mailbox)) {
      // Nobody would drain the pipe and the child could block on it forever.
      *error = last_error("could not start " + program);
      return false;
    }
    guard.readers.push_back(reader);
  }
  return true;
}

// Hands on what the readers bring until both pipes end; false when the deadline, or the end of the allowed
// silence after the last output, came first. `last_output` is when output last arrived.
bool pump_output(Mailbox& mailbox, const Deadline& run_deadline, StdoutSink& sink, ProcessResult& result,
                 ProcessClock::time_point& last_output) {
  last_output = ProcessClock::now();
  while (true) {
    const Deadline deadline = give_up_time(run_deadline, last_output, sink.options.silence_limit);
    std::deque<std::pair<int, std::string>> batch;
    bool readers_done = false;
    {
      Locked hold(mailbox.lock);
      while (mailbox.chunks.empty() && mailbox.open_readers > 0) {
        DWORD wait = wait_milliseconds(deadline);
        // A caller may end a silent child for a reason of its own, such as a download that never starts.
        if (sink.options.stop_requested) wait = std::min(wait, silent_stop_check_ms);
        if (wait == 0) break;
        if (!::SleepConditionVariableSRW(&mailbox.changed, &mailbox.lock, wait, 0)) break;
      }
      batch.swap(mailbox.chunks);
      readers_done = mailbox.open_readers == 0;
    }
    for (auto& [stream, data] : batch) {
      if (stream == 1) {
        sink.deliver(data);
      } else {
        result.err.append(data);
      }
    }
    // The silence counts from here: time the callbacks took is not the child's.
    if (!batch.empty()) last_output = ProcessClock::now();
    if (sink.options.stop_requested && sink.options.stop_requested()) return false;
    if (readers_done) return true;
    if (past(give_up_time(run_deadline, last_output, sink.options.silence_limit))) return false;
  }
}

// Awaits the child, or once the deadline has passed kills everything in its job, and says how the run ended.
void finish_run(HANDLE process, const Deadline& deadline, bool timed_out, RunGuard& guard, StdoutSink& sink,
                ProcessResult& result) {
  if (!timed_out && ::WaitForSingleObject(process, wait_milliseconds(deadline)) != WAIT_OBJECT_0) timed_out = true;
  if (timed_out) {
    guard.kill_and_wait();
    result.status = sink.options.stop_requested && sink.options.stop_requested() ? ProcessStatus::stopped
                                                                                   : ProcessStatus::timed_out;
    return;
  }
  guard.finish();
  sink.finish();
  DWORD exit_code = 0;
  ::GetExitCodeProcess(process, &exit_code);
  result.status = ProcessStatus::exited;
  result.exit_code = static_cast<int>(exit_code);
}

// Holds made and not yet released, and whether an interrupt came during one; `forgettable` while that
// interrupt is a Ctrl+C (or Ctrl+Break), which forget_interrupt may take back.
std::atomic<int> interrupt_holds{0};
std::atomic<bool> interrupted{false};
std::atomic<bool> forgettable{false};

// The children running now, each with its job (null when it has none). An interrupt ends them before the
// folder it removes: a child that still had a file open there would keep that file, and its folders, from
// being removed. Their console events never reach them: they run without a console, or under this program's.
struct RunningChildren {
  std::mutex lock;
  std::vector<std::pair<HANDLE, HANDLE>> runs;  // job, process
};

RunningChildren running;

// Lists a child from its start until its run is over; made after the job's and process's handles, so it
// goes before they are closed.
struct ListedChild {
  std::pair<HANDLE, HANDLE> run;
  ListedChild(HANDLE job, HANDLE process) : run(job, process) {
    const std::lock_guard guard(running.lock);
    running.runs.push_back(run);
  }
  ~ListedChild() {
    const std::lock_guard guard(running.lock);
    std::erase(running.runs, run);
  }
  ListedChild(const ListedChild&) = delete;
  ListedChild& operator=(const ListedChild&) = delete;
};

// Ends every running child, waits up to two seconds in all for them to be gone, then removes the interrupted
// run's folder. Only the first caller gets past the lock, which it keeps: the program ends right after, and
// no child starts or leaves the list before.
void end_children_and_remove_leftovers() {
  running.lock.lock();
  for (const auto& [job, process] : running.runs) {
    if (!job || !::TerminateJobObject(job, 1)) ::TerminateProcess(process, 1);
  }
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (const auto& [job, process] : running.runs) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
    ::WaitForSingleObject(process, static_cast<DWORD>(std::max<long long>(left.count(), 0)));
  }
  remove_interrupt_leftovers();
}

// Runs on a thread of its own. The program ends as it always does, its children and the folder of an
// unfinished run gone first; during a hold, the holder is given the time to clean up before. After a close
// the system ends the program about five seconds on, whatever the handler does.
BOOL WINAPI on_console_event(DWORD event) {
  if (interrupt_holds.load() > 0) {
    const bool key = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
    // A Ctrl+C after another kind of event must not make that one forgettable.
    forgettable.store(key && !interrupted.load());
    interrupted.store(true);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
    while (interrupt_holds.load() > 0 && (event != CTRL_CLOSE_EVENT || std::chrono::steady_clock::now() < give_up))
      ::Sleep(10);
    // The holder forgot the Ctrl+C: the program goes on.
    if (key && !interrupted.load()) return TRUE;
  }
  // The last hold's end may be doing the same meanwhile; whichever comes first ends the program.
  end_children_and_remove_leftovers();
  return FALSE;
}

// The handler is there from the first hold or watched folder on; before, nothing needs it.
void install_console_handler() {
  static std::once_flag installed;
  std::call_once(installed, [] { ::SetConsoleCtrlHandler(on_console_event, TRUE); });
}

}  // namespace

void watch_interrupts(bool watched) {
  if (watched) install_console_handler();
}

InterruptHold::InterruptHold() {
  install_console_handler();
  ++interrupt_holds;
}

InterruptHold::~InterruptHold() {
  if (--interrupt_holds > 0 || !interrupted.load()) return;
  end_children_and_remove_leftovers();
  ::ExitProcess(STATUS_CONTROL_C_EXIT);
}

bool interrupt_pending() {
  return interrupted.load();
}

bool forget_interrupt() {
  if (!forgettable.exchange(false)) return false;
  return interrupted.exchange(false);
}

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options) {
  ProcessResult result;
  StdoutSink sink{options, &result.out};
  const Deadline deadline = deadline_after(options.time_limit);
  flush_before_child();

  std::optional<std::wstring> program_path = find_program(program);
  if (!program_path) {
    result.error = "could not start " + program + ": " + error_text(ERROR_FILE_NOT_FOUND);
    return result;
  }
  Streams streams;
  if (!open_streams(options, streams, &result.error)) return result;
  // Every process the child starts joins its job, so a time-out (or our own end) takes them all down.
  Handle job = kill_on_close_job();
  PROCESS_INFORMATION started{};
  if (!create_suspended(*program_path, program, args, options, streams, started, &result.error, &result.refused)) {
    return result;
  }
  Handle process(started.hProcess);
  Handle main_thread(started.hThread);

  Mailbox mailbox;
  RunGuard guard;
  guard.process = process.handle;
  // Without a job the child still runs; a time-out then ends only it.
  if (job.open() && ::AssignProcessToJobObject(job.handle, process.handle)) guard.job = job.handle;
  const ListedChild listed(guard.job, process.handle);
  if (!let_run(main_thread.handle, program, streams, mailbox, guard, &result.error)) {
    guard.kill_and_wait();
    return result;
  }
  main_thread.reset();

  ProcessClock::time_point last_output{};
  const bool drained = pump_output(mailbox, deadline, sink, result, last_output);
  finish_run(process.handle, give_up_time(deadline, last_output, options.silence_limit), !drained, guard, sink,
             result);
  return result;
}

}  // namespace songcrate
