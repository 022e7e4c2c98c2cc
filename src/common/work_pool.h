// A fixed set of threads that run queued jobs, for the work of songs that does not wait on YouTube.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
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

// Waits until every job queued so far is finished and the threads have ended; later jobs are refused.
// Never fails.
void finish_work(WorkPool& pool);

}  // namespace songcrate
