// A fixed set of threads that run queued jobs, for the work of songs that does not wait on YouTube.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace songcrate {

// The queue and its threads. Jobs start in the order queued; as many run at once as there are threads.
struct WorkPool {
  std::mutex lock;
  std::condition_variable changed;
  std::deque<std::function<void()>> waiting;
  bool closing = false;
  std::vector<std::thread> threads;

  explicit WorkPool(std::size_t count);
  // Finishes every queued job before the threads end.
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;
};

// One thread per core the machine reports (at least one); never fails.
std::size_t threads_for_cores();

// Queues a job; one that throws ends only itself. Refused (not run) once the pool is finishing; never fails.
void submit_work(WorkPool& pool, std::function<void()> job);

// Queues a job whose end someone waits for: when it throws, `failed` gets the reason on the pool's thread;
// when the pool is finishing and refuses it, `failed` gets the reason at once on the caller's. Never fails.
void submit_work(WorkPool& pool, std::function<void()> job, std::function<void(const std::string& reason)> failed);

// Waits until every job queued so far is finished and the threads have ended; later jobs are refused.
// Never fails.
void finish_work(WorkPool& pool);

// Finishes the pool's work when it goes out of scope: declared after what the jobs use, it lets no job outlive
// that on any way out, a thrown exception's included. Never fails.
struct WorkFinishedAtExit {
  WorkPool& pool;
  ~WorkFinishedAtExit() { finish_work(pool); }
};

}  // namespace songcrate
