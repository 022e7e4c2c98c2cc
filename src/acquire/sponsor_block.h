// SponsorBlock's marks of the parts of a music video that are not music: one question per new song, asked by
// the first hexadecimal digits of its id's hash on a thread of its own, and the judging of the answer before a
// song is cut.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/types.h"
#include "common/run_context.h"

namespace songcrate {

// The one category asked for: the parts of a music video that are not music.
inline constexpr std::string_view sponsor_block_category = "music_offtopic";

// The largest answer taken: one hash prefix lists every marked video that shares it, a few kilobytes as a rule.
inline constexpr std::size_t max_sponsor_answer_bytes = 1024 * 1024;

// One segment of SponsorBlock's answer for a video.
struct SponsorSegment {
  double start = 0;
  double end = 0;
  double video_duration = 0;  // the length of the video it was marked on; 0 when SponsorBlock does not know it
  std::string uuid;
};

// SponsorBlock's answer for one video: its segments (none when it marks nothing), or why there is none.
struct SponsorAnswer {
  bool ok = false;
  std::string error;
  std::vector<SponsorSegment> segments;
};

// The address that asks `server` for every video whose id's SHA-256 begins with the same four hexadecimal
// digits as `video_id`'s, in the one category; the id itself is never sent. Nothing, with the
// reason in `error`, when the digest cannot be computed.
[[nodiscard]] std::optional<std::string> sponsor_block_address(const std::string& server, const std::string& video_id,
                                                               std::string* error);

// The segments that `body`, a skipSegments answer, gives for `video_id` alone (other videos under the same
// prefix, other categories and actions, and segments without two increasing times are passed over); not ok
// when the body is not such an answer.
[[nodiscard]] SponsorAnswer read_sponsor_answer(std::string_view body, const std::string& video_id);

// Asks `server` about `video_id` over HTTPS within `time_limit` (connecting, each wait and the whole
// transfer) for an answer of at most max_sponsor_answer_bytes; 404 is an answer without segments. Not ok,
// with the reason, on a transport failure, a time-out, another status, an oversized or malformed answer, or
// when `stop` said so while it waited. `ca_file`: authorities trusted instead of the system's (empty: the
// system's).
[[nodiscard]] SponsorAnswer ask_sponsor_block(const std::string& server, const std::string& video_id,
                                std::chrono::milliseconds time_limit, const std::string& ca_file,
                                const std::function<bool()>& stop = {});

// Segments no further than this from the start or the end of the media reach it; a segment whose video was
// longer or shorter than the media by more is another cut of the video.
inline constexpr double sponsor_snap_seconds = 1.0;
// A cut must leave at least this much of a song, and take at most half of it.
inline constexpr double min_seconds_left_by_cut = 30.0;

// A stretch of the media, in seconds from its start.
struct CutSpan {
  double start = 0;
  double end = 0;
  bool operator==(const CutSpan&) const = default;
};

// What SponsorBlock's segments make of a song: the segments taken (edges snapped) and the stretches they cut
// (merged, sorted, disjoint, inside the media), or, when segments matched but the cut is not made, why.
struct SongCut {
  std::vector<CutSegment> segments;
  std::vector<CutSpan> spans;
  std::string kept_whole;  // empty unless a matching cut was refused
};

// Judges `segments` against the downloaded media's length: a segment of another length of video (more than
// sponsor_snap_seconds apart; an unknown length counts as this one's) or outside the media is passed over,
// edges within sponsor_snap_seconds of the start or the end reach it, overlapping or touching segments
// merge, and a cut of more than max_cut_segments segments, or that would leave less than
// min_seconds_left_by_cut or take more than half of the song, is not made (kept_whole says which). Never
// fails.
SongCut judge_segments(const std::vector<SponsorSegment>& segments, double media_seconds);

// The run's questions to SponsorBlock, asked one at a time in the order they come on a thread of their own,
// which ends with this value. After the first question that fails, nothing more is asked in the run: every
// later song waits no longer than the bound of that one question. Not copied or moved: the thread uses it.
struct SponsorQuestions {
  explicit SponsorQuestions(const RunSettings& settings);
  ~SponsorQuestions();
  SponsorQuestions(const SponsorQuestions&) = delete;
  SponsorQuestions& operator=(const SponsorQuestions&) = delete;

  std::string server;  // empty: nothing is asked
  std::string ca_file;
  std::chrono::milliseconds time_limit;
  std::mutex lock;
  std::condition_variable changed;
  std::deque<std::string> waiting;                  // video ids not asked yet, in order
  std::map<std::string, SponsorAnswer> answers;     // by video id, once asked (a failed one included)
  std::string failure;                              // the first failure; nothing is asked after it
  bool closing = false;
  std::thread asker;
};

// Puts the video's question in line unless it was put there before; does nothing when SponsorBlock is not
// asked. Never fails.
void sponsor_ask(SponsorQuestions& questions, const std::string& video_id);

// The answer for `video_id`, asked for now unless it was before, waited for as long as the questions ahead of
// it and its own take; not ok when SponsorBlock is not asked, failed on this question or an earlier one, or
// the run is closing.
[[nodiscard]] SponsorAnswer sponsor_answer(SponsorQuestions& questions, const std::string& video_id);

// The first question's failure in the run, empty when none failed; never fails.
std::string sponsor_failure(SponsorQuestions& questions);

}  // namespace songcrate
