#include "acquire/sponsor_block.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "acquire/record_fields.h"
#include "common/http.h"
#include "platform/sha256.h"

namespace songcrate {
namespace {

using nlohmann::json;

// SponsorBlock takes a prefix of 4 to 32 digits: four keep the question among thousands of videos while the
// answer stays small.
constexpr std::size_t hash_prefix_digits = 4;

// The query's category list, ["music_offtopic"], with its brackets and quotes encoded.
constexpr std::string_view category_query = "?categories=%5B%22music_offtopic%22%5D";

std::string hex_digits(std::string_view bytes, std::size_t digits) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (const char byte : bytes) {
    if (out.size() >= digits) break;
    const auto value = static_cast<unsigned char>(byte);
    out += hex[value >> 4];
    out += hex[value & 0x0F];
  }
  out.resize(std::min(out.size(), digits));
  return out;
}

// A number field, or `fallback` when it is absent or not a finite number.
double number_field(const json& record, std::string_view key, double fallback) {
  const json* field = record_field(record, key);
  if (field == nullptr || !field->is_number()) return fallback;
  const double value = field->get<double>();
  return std::isfinite(value) ? value : fallback;
}

// One segment of the video's entry, when it is one of ours with two increasing times.
std::optional<SponsorSegment> segment_of(const json& item) {
  if (!item.is_object()) return std::nullopt;
  const json* category = record_field(item, "category");
  if (category != nullptr && (!category->is_string() || category->get<std::string>() != sponsor_block_category))
    return std::nullopt;
  // Only a part to skip is a part to cut; "full" marks the whole video, "mute" a stretch of it.
  const json* action = record_field(item, "actionType");
  if (action != nullptr && (!action->is_string() || action->get<std::string>() != "skip")) return std::nullopt;
  const json* times = record_field(item, "segment");
  if (times == nullptr || !times->is_array() || times->size() != 2 || !(*times)[0].is_number() ||
      !(*times)[1].is_number())
    return std::nullopt;
  SponsorSegment segment;
  segment.start = (*times)[0].get<double>();
  segment.end = (*times)[1].get<double>();
  if (!std::isfinite(segment.start) || !std::isfinite(segment.end) || segment.start < 0 || segment.end <= segment.start)
    return std::nullopt;
  segment.video_duration = std::max(0.0, number_field(item, "videoDuration", 0));
  segment.uuid = non_empty_text(item, "UUID");
  return segment;
}

void close_questions(SponsorQuestions& questions) {
  {
    const std::lock_guard<std::mutex> hold(questions.lock);
    questions.closing = true;
  }
  questions.changed.notify_all();
  if (questions.asker.joinable()) questions.asker.join();
}

// The asker's loop: one question at a time, until the run closes.
void ask_in_turn(SponsorQuestions& questions) {
  std::unique_lock<std::mutex> hold(questions.lock);
  for (;;) {
    questions.changed.wait(hold, [&] { return questions.closing || !questions.waiting.empty(); });
    if (questions.closing) return;
    const std::string id = std::move(questions.waiting.front());
    questions.waiting.pop_front();
    if (!questions.failure.empty()) continue;
    hold.unlock();
    SponsorAnswer answer;
    try {
      answer = ask_sponsor_block(questions.server, id, questions.time_limit, questions.ca_file, [&] {
        const std::lock_guard<std::mutex> closing(questions.lock);
        return questions.closing;
      });
    } catch (const std::exception& e) {
      answer.error = e.what();
    }
    hold.lock();
    if (!answer.ok && questions.failure.empty()) questions.failure = answer.error.empty() ? "no answer" : answer.error;
    questions.answers[id] = std::move(answer);
    questions.changed.notify_all();
  }
}

}  // namespace

std::optional<std::string> sponsor_block_address(const std::string& server, const std::string& video_id,
                                                 std::string* error) {
  const Sha256Digest digest = sha256_digest(video_id);
  if (!digest.ok) {
    *error = "cannot hash the video id: " + digest.error;
    return std::nullopt;
  }
  return server + "/api/skipSegments/" + hex_digits(digest.bytes, hash_prefix_digits) + std::string(category_query);
}

SponsorAnswer read_sponsor_answer(std::string_view body, const std::string& video_id) {
  SponsorAnswer answer;
  const json listed = json::parse(body.begin(), body.end(), nullptr, false);
  if (!listed.is_array()) {
    answer.error = "the answer is not a list of videos";
    return answer;
  }
  for (const json& video : listed) {
    if (!video.is_object()) {
      answer.error = "the answer lists something that is not a video";
      return answer;
    }
    if (non_empty_text(video, "videoID") != video_id) continue;
    const json* segments = record_field(video, "segments");
    if (segments == nullptr || !segments->is_array()) {
      answer.error = "the answer gives the video no list of segments";
      return answer;
    }
    for (const json& item : *segments) {
      if (auto segment = segment_of(item)) answer.segments.push_back(std::move(*segment));
    }
  }
  answer.ok = true;
  return answer;
}

SponsorAnswer ask_sponsor_block(const std::string& server, const std::string& video_id,
                                std::chrono::milliseconds time_limit, const std::string& ca_file,
                                const std::function<bool()>& stop) {
  SponsorAnswer answer;
  const std::optional<std::string> asked = sponsor_block_address(server, video_id, &answer.error);
  if (!asked) return answer;
  const std::string& address = *asked;
  long status = 0;
  std::string body;
  bool oversized = false;
  HttpStreamHandlers handlers;
  handlers.on_headers = [&](long answered, const HttpHeaders&) { status = answered; };
  handlers.on_chunk = [&](std::string_view chunk) {
    if (body.size() + chunk.size() > max_sponsor_answer_bytes) {
      oversized = true;
      return false;
    }
    body.append(chunk);
    return true;
  };
  handlers.stop = stop;
  const HttpResponse response =
      http_get_streamed(address, HttpLimits{time_limit, time_limit, time_limit}, handlers, HttpTrust{true, ca_file, {}});
  if (oversized) {
    answer.error = "its answer is larger than " + std::to_string(max_sponsor_answer_bytes / (1024 * 1024)) + " MB";
    return answer;
  }
  if (!response.ok) {
    answer.error = response.error;
    return answer;
  }
  if (status == 404) {
    answer.ok = true;
    return answer;
  }
  if (status != 200) {
    answer.error = "it answered HTTP " + std::to_string(status);
    return answer;
  }
  return read_sponsor_answer(body, video_id);
}

SongCut judge_segments(const std::vector<SponsorSegment>& segments, double media_seconds) {
  SongCut cut;
  if (!(media_seconds > 0) || !std::isfinite(media_seconds)) return cut;
  for (const SponsorSegment& segment : segments) {
    if (segment.video_duration > 0 && std::abs(segment.video_duration - media_seconds) > sponsor_snap_seconds) continue;
    if (!(segment.end > segment.start) || segment.start >= media_seconds) continue;
    CutSegment taken{segment.start, std::min(segment.end, media_seconds), segment.uuid};
    if (taken.start <= sponsor_snap_seconds) taken.start = 0;
    if (media_seconds - taken.end <= sponsor_snap_seconds) taken.end = media_seconds;
    // Both edges snapped on a short media: the segment would be the whole song.
    if (taken.end <= taken.start) continue;
    cut.segments.push_back(std::move(taken));
  }
  std::sort(cut.segments.begin(), cut.segments.end(),
            [](const CutSegment& a, const CutSegment& b) { return a.start < b.start || (a.start == b.start && a.end < b.end); });
  for (const CutSegment& segment : cut.segments) {
    if (!cut.spans.empty() && segment.start <= cut.spans.back().end) {
      cut.spans.back().end = std::max(cut.spans.back().end, segment.end);
    } else {
      cut.spans.push_back({segment.start, segment.end});
    }
  }
  double taken = 0;
  for (const CutSpan& span : cut.spans) taken += span.end - span.start;
  if (cut.spans.empty()) return cut;
  if (cut.segments.size() > max_cut_segments) {
    cut.kept_whole = "SponsorBlock marks more than " + std::to_string(max_cut_segments) + " segments";
  } else if (media_seconds - taken < min_seconds_left_by_cut) {
    cut.kept_whole = "the cut would leave less than 30 s";
  } else if (taken > media_seconds / 2) {
    cut.kept_whole = "the cut would take more than half of the song";
  }
  if (!cut.kept_whole.empty()) cut.spans.clear();
  return cut;
}

SponsorQuestions::SponsorQuestions(const RunSettings& settings)
    : server(settings.sponsor_block_server), ca_file(settings.https_ca_file), time_limit(settings.sponsor_block_time_limit) {
  if (!server.empty()) asker = std::thread([this] { ask_in_turn(*this); });
}

SponsorQuestions::~SponsorQuestions() { close_questions(*this); }

void sponsor_ask(SponsorQuestions& questions, const std::string& video_id) {
  if (questions.server.empty() || video_id.empty()) return;
  {
    const std::lock_guard<std::mutex> hold(questions.lock);
    if (questions.closing || questions.answers.count(video_id) != 0 ||
        std::find(questions.waiting.begin(), questions.waiting.end(), video_id) != questions.waiting.end())
      return;
    questions.waiting.push_back(video_id);
  }
  questions.changed.notify_all();
}

SponsorAnswer sponsor_answer(SponsorQuestions& questions, const std::string& video_id) {
  SponsorAnswer none;
  if (questions.server.empty() || video_id.empty()) return none;
  sponsor_ask(questions, video_id);
  std::unique_lock<std::mutex> hold(questions.lock);
  questions.changed.wait(hold, [&] {
    return questions.closing || !questions.failure.empty() || questions.answers.count(video_id) != 0;
  });
  const auto answer = questions.answers.find(video_id);
  if (answer != questions.answers.end()) return answer->second;
  none.error = questions.failure;
  return none;
}

std::string sponsor_failure(SponsorQuestions& questions) {
  const std::lock_guard<std::mutex> hold(questions.lock);
  return questions.failure;
}

}  // namespace songcrate
