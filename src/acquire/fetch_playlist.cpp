#include "acquire/fetch_playlist.h"

#include <exception>
#include <thread>

#include "acquire/song_feed.h"
#include "acquire/sponsor_block.h"
#include "base/text.h"
#include "base/tool_messages.h"
#include "common/console.h"
#include "common/held_output.h"

namespace songcrate {

bool fetch_playlist(const RunContext& context, const std::string& url, const FetchPlaces& places, PlaylistRun& run,
                    const KeepSong& keep, const std::vector<PackedSong>& earlier_songs, const FinishSong& finish,
                    const AudioPassLimits& limits) {
  // Asked as each description arrives, so that the answers are in before the songs' conversions want them.
  SponsorQuestions questions(context.settings);
  SongFeed feed;
  feed.described = [&](const std::string& id) { sponsor_ask(questions, id); };
  HeldOutput held;
  std::thread downloader([&] {
    try {
      if (wait_listed(&feed)) download_songs(context, run, places.music_dir, limits, finish, &feed, held, &questions);
    } catch (const std::exception&) {
      // The songs' own outcomes stand; what was not reached counts as not fetched.
    }
    close_held(held);
  });
  // Whichever way the covers pass ends, the downloader is told and awaited: a thread left running would end
  // the program.
  struct Joined {
    SongFeed& feed;
    std::thread& thread;
    ~Joined() {
      feed_over(&feed, [&] { return feed.stop_line_said; });
      if (thread.joinable()) thread.join();
    }
  } joined{feed, downloader};
  const bool listed = download_playlist_album_covers(context, url, places.album_covers_dir, run, keep, earlier_songs, &feed);
  // The audio pass's lines come after the covers pass's, as they would if it had only started now.
  show_held(held, context.out);
  // Once both passes are over: a cause that failed the songs of the whole run is said once, with what to do.
  RunSigns signs = run.described_signs;
  add_run_signs(signs, run.downloaded_signs);
  const std::string cause = run_cause_line(run_cause(signs, !context.js_runtime_advice.empty()),
                                           context.js_runtime_advice, context.settings.extractor_update_command);
  if (!cause.empty()) print(context.out, console_text(cause) + "\n");
  return listed;
}

}  // namespace songcrate
