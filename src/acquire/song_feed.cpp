#include "acquire/song_feed.h"

namespace songcrate {
namespace {

// Holds the feed's lock when there is a feed: a pass run on its own shares nothing.
std::unique_lock<std::mutex> hold(SongFeed* feed) {
  return feed == nullptr ? std::unique_lock<std::mutex>() : std::unique_lock<std::mutex>(feed->lock);
}

template <typename Change>
void change(SongFeed* feed, Change&& apply) {
  if (feed == nullptr) return;
  {
    std::lock_guard<std::mutex> held(feed->lock);
    apply(*feed);
  }
  feed->changed.notify_all();
}

}  // namespace

RefusalState refusal_of(SongFeed* feed, const PlaylistRun& run) {
  const auto held = hold(feed);
  return {run.refusal, run.refused_at};
}

void note_refusal(SongFeed* feed, PlaylistRun& run, Refusal refusal, std::size_t at) {
  {
    const auto held = hold(feed);
    if (run.refusal != Refusal::none && run.refused_at <= at) return;
    run.refusal = refusal;
    run.refused_at = at;
  }
  if (feed != nullptr) feed->changed.notify_all();
}

void note_stop(SongFeed* feed, PlaylistRun& run, std::size_t at) {
  const auto held = hold(feed);
  if (run.refusal == Refusal::none) run.refused_at = at;
}

void feed_listed(SongFeed* feed) {
  change(feed, [](SongFeed& f) { f.listed = true; });
}

void feed_described(SongFeed* feed, const Song& song) {
  if (feed == nullptr || !feed->described || song.source != SongSource::fetched || song.record.is_null() ||
      song.id.empty())
    return;
  feed->described(song.id);
}

void feed_settled(SongFeed* feed, std::size_t count) {
  change(feed, [&](SongFeed& f) {
    if (count > f.settled) f.settled = count;
  });
}

void feed_over(SongFeed* feed, const std::function<bool()>& says_stop_line) {
  if (feed == nullptr) {
    says_stop_line();
    return;
  }
  change(feed, [&](SongFeed& f) {
    f.over = true;
    f.stop_line_said = says_stop_line();
  });
}

bool wait_listed(SongFeed* feed) {
  if (feed == nullptr) return true;
  std::unique_lock<std::mutex> held(feed->lock);
  feed->changed.wait(held, [&] { return feed->listed || feed->over; });
  return feed->listed;
}

std::size_t wait_settled(SongFeed* feed, std::size_t index, std::size_t song_count,
                         std::optional<std::chrono::steady_clock::time_point> until) {
  if (feed == nullptr) return song_count;
  std::unique_lock<std::mutex> held(feed->lock);
  const auto arrived = [&] { return feed->settled > index || feed->over; };
  if (until) {
    feed->changed.wait_until(held, *until, arrived);
  } else {
    feed->changed.wait(held, arrived);
  }
  return feed->over ? song_count : feed->settled;
}

void wait_over(SongFeed* feed) {
  if (feed == nullptr) return;
  std::unique_lock<std::mutex> held(feed->lock);
  feed->changed.wait(held, [&] { return feed->over; });
}

void feed_download_refused(SongFeed* feed, const std::string& message) {
  change(feed, [&](SongFeed& f) {
    if (f.download_refusal.empty()) f.download_refusal = message;
  });
}

std::string download_refusal(SongFeed* feed) {
  const auto held = hold(feed);
  return feed == nullptr ? std::string() : feed->download_refusal;
}

bool stop_line_said(SongFeed* feed) {
  const auto held = hold(feed);
  return feed != nullptr && feed->stop_line_said;
}

}  // namespace songcrate
