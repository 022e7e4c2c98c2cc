#include "common/work_pool.h"

#include <exception>
#include <utility>

namespace songcrate {
namespace {

void run_jobs(WorkPool& pool) {
  while (true) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> hold(pool.lock);
      pool.changed.wait(hold, [&] { return pool.closing || !pool.waiting.empty(); });
      if (pool.waiting.empty()) return;
      job = std::move(pool.waiting.front());
      pool.waiting.pop_front();
    }
    try {
      job();
    } catch (...) {
      // A job reports its outcome through what it sets; one that throws has set nothing more.
    }
  }
}

// A job's failure reaches whoever waits for it; a teller that throws has nobody left to tell.
void tell_failure(const std::function<void(const std::string& reason)>& failed, const std::string& reason) {
  try {
    failed(reason);
  } catch (...) {
  }
}

}  // namespace

WorkPool::WorkPool(std::size_t count) {
  if (count == 0) count = 1;
  for (std::size_t i = 0; i < count; ++i) threads.emplace_back([this] { run_jobs(*this); });
}

WorkPool::~WorkPool() { finish_work(*this); }

std::size_t threads_for_cores() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : cores;
}

void submit_work(WorkPool& pool, std::function<void()> job) {
  {
    std::lock_guard<std::mutex> hold(pool.lock);
    if (pool.closing) return;
    pool.waiting.push_back(std::move(job));
  }
  pool.changed.notify_one();
}

void submit_work(WorkPool& pool, std::function<void()> job, std::function<void(const std::string& reason)> failed) {
  {
    std::lock_guard<std::mutex> hold(pool.lock);
    if (!pool.closing) {
      pool.waiting.push_back([job = std::move(job), failed] {
        try {
          job();
        } catch (const std::exception& e) {
          tell_failure(failed, e.what());
        } catch (...) {
          tell_failure(failed, "an unexpected failure");
        }
      });
      pool.changed.notify_one();
      return;
    }
  }
  tell_failure(failed, "the work was refused as the pass was ending");
}

void finish_work(WorkPool& pool) {
  {
    std::lock_guard<std::mutex> hold(pool.lock);
    pool.closing = true;
  }
  pool.changed.notify_all();
  for (std::thread& thread : pool.threads) {
    if (thread.joinable()) thread.join();
  }
}

}  // namespace songcrate
