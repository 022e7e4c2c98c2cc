#include "audio/subwoofer_worker.h"

#include <utility>

#include "audio/subwoofer.h"

namespace songcrate {
namespace {

void run_jobs(SubwooferWorker& worker) {
  while (true) {
    SubwooferJob job;
    {
      std::unique_lock<std::mutex> hold(worker.lock);
      worker.changed.wait(hold, [&] { return worker.closing || !worker.waiting.empty(); });
      if (worker.waiting.empty()) return;
      job = std::move(worker.waiting.front());
      worker.waiting.pop_front();
    }
    // Both report failures by their result only; neither throws.
    const bool bass = create_bass_track(job.song, job.bass_track);
    const bool data = generate_json_amplitude_data(job.song, job.data_file);
    if (job.made != nullptr) *job.made = bass && data;
  }
}

}  // namespace

SubwooferWorker::SubwooferWorker() : thread([this] { run_jobs(*this); }) {}

SubwooferWorker::~SubwooferWorker() { finish_subwoofer_jobs(*this); }

void submit_subwoofer_job(SubwooferWorker& worker, SubwooferJob job) {
  {
    std::lock_guard<std::mutex> hold(worker.lock);
    if (worker.closing) return;
    worker.waiting.push_back(std::move(job));
  }
  worker.changed.notify_one();
}

void finish_subwoofer_jobs(SubwooferWorker& worker) {
  {
    std::lock_guard<std::mutex> hold(worker.lock);
    worker.closing = true;
  }
  worker.changed.notify_one();
  if (worker.thread.joinable()) worker.thread.join();
}

}  // namespace songcrate
