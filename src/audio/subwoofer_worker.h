// Makes songs' Subwoofer data on one background thread, one song at a time, while the next song downloads.
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

namespace songcrate {

// One song's Subwoofer data to make: the song and the two files made from it.
struct SubwooferJob {
  std::filesystem::path song;
  std::filesystem::path bass_track;
  std::filesystem::path data_file;
  // Set by the worker once the job is over: true when both files were made. Read it only after
  // finish_subwoofer_jobs.
  bool* made = nullptr;
};

// The queue and its one thread. At most one job runs at a time, so one decoded track is held at a time
// and the other core stays free for the extractor's encode.
struct SubwooferWorker {
  std::mutex lock;
  std::condition_variable changed;
  std::deque<SubwooferJob> waiting;
  bool closing = false;
  std::thread thread;

  SubwooferWorker();
  // Finishes every queued job before the thread ends.
  ~SubwooferWorker();
  SubwooferWorker(const SubwooferWorker&) = delete;
  SubwooferWorker& operator=(const SubwooferWorker&) = delete;
};

// Queues a song's bass track and amplitude file; the job's `made` tells how it went. Never fails; a job that
// fails leaves its files unmade.
void submit_subwoofer_job(SubwooferWorker& worker, SubwooferJob job);

// Waits until every job queued so far is finished and the thread has ended; later jobs are refused.
// Never fails.
void finish_subwoofer_jobs(SubwooferWorker& worker);

}  // namespace songcrate
