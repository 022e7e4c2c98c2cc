#include "base/tool_messages.h"

#include <initializer_list>

#include "base/text.h"

namespace songcrate {
namespace {

bool holds(std::string_view message, std::string_view part) {
  return message.find(part) != std::string_view::npos;
}

bool holds_any(std::string_view message, std::initializer_list<std::string_view> parts) {
  for (const std::string_view part : parts) {
    if (holds(message, part)) return true;
  }
  return false;
}

// The plain reasons a song's line gives.
constexpr std::string_view private_video = "the video is private";
constexpr std::string_view removed_video = "the video was removed";
constexpr std::string_view blocked_here = "the video is not available in this country";
constexpr std::string_view age_check = "the video needs a sign-in to confirm age";
constexpr std::string_view members_only = "the video is for channel members only";
constexpr std::string_view not_live_yet = "the video is not live yet";
constexpr std::string_view no_usable_format = "YouTube offered no usable format";
constexpr std::string_view disk_full = "the disk is full";

// yt-dlp's warning when a video offers no sound and no picture, only its storyboards.
constexpr std::string_view images_only_words = "Only images are available for download";

}  // namespace

Refusal refusal_in(std::string_view message) {
  // YouTube writes "you’re" with a curly apostrophe; either spelling counts.
  if (holds(message, "Sign in to confirm you") && holds(message, "not a bot")) return Refusal::bot_check;
  if (holds_any(message, {"rate-limited by YouTube", "This content isn't available, try again later",
                          "This content isn\u2019t available, try again later"}))
    return Refusal::rate_limited;
  return Refusal::none;
}

bool reports_no_space(std::string_view message) {
  return holds_any(message,
                   {"No space left on device", "[Errno 28]", "There is not enough space on the disk", "[WinError 112]"});
}

bool format_unavailable(std::string_view message) {
  return holds(message, "Requested format is not available");
}

bool format_failure(std::string_view message) {
  return format_unavailable(message) || holds_any(message, {"No video formats found", "Invalid format spec"});
}

bool media_address_stale(std::string_view message) {
  return holds(message, "HTTP Error 403");
}

void note_warning(WarnedRefusals& warned, const std::string& id, const std::string& message) {
  if (!id.empty() && refusal_in(message) != Refusal::none) warned.by_id[id] = message;
}

std::string failure_message(const WarnedRefusals& warned, const std::string& id, const std::string& message) {
  const auto warning = warned.by_id.find(id);
  if (refusal_in(message) != Refusal::none || warning == warned.by_id.end()) return message;
  return warning->second;
}

std::string failure_words(std::string_view message) {
  switch (refusal_in(message)) {
    case Refusal::rate_limited:
      return "YouTube has rate-limited this session";
    case Refusal::bot_check:
      return "YouTube asks to confirm this is not a bot";
    case Refusal::none:
      break;
  }
  std::string words = trim(message);
  if (words.starts_with("ERROR: ")) words.erase(0, 7);
  if (words.starts_with('[')) {
    const std::size_t site_end = words.find("] ");
    if (site_end != std::string::npos) {
      words.erase(0, site_end + 2);
      const std::size_t id_end = words.find(": ");
      if (id_end != std::string::npos && words.find(' ') > id_end) words.erase(0, id_end + 2);
    }
  }
  return words;
}

std::string song_reason(std::string_view message) {
  if (refusal_in(message) != Refusal::none) return failure_words(message);
  if (reports_no_space(message)) return std::string(disk_full);
  // YouTube's own reasons, which yt-dlp passes on ("Private video. Sign in if you've been granted access to
  // this video", "Video unavailable. The uploader has not made this video available in your country"); the
  // first that matches names it, so a sign-in hint after another reason does not read as the age check.
  if (holds_any(message, {"Private video", "This video is private"})) return std::string(private_video);
  if (holds_any(message, {"members-only", "channel's members", "channel\u2019s members"}))
    return std::string(members_only);
  if (holds_any(message, {"available in your country", "not available in this country", "in your country"}))
    return std::string(blocked_here);
  if (holds_any(message, {"Sign in to confirm your age", "age-restricted", "inappropriate for some users"}))
    return std::string(age_check);
  if (holds_any(message, {"has been removed", "has been terminated", "no longer available"}))
    return std::string(removed_video);
  if (holds_any(message, {"Premieres in", "Premiere will begin", "live event will begin", "live event has not started"}))
    return std::string(not_live_yet);
  if (format_failure(message) || holds(message, images_only_words)) return std::string(no_usable_format);
  return failure_words(message);
}

std::string gone_entry_reason(std::string_view title) {
  if (title == "[Private video]") return std::string(private_video);
  if (title == "[Deleted video]") return std::string(removed_video);
  return {};
}

std::string ffmpeg_cause(const std::vector<std::string>& lines) {
  // What ffmpeg prints last on every failed conversion, whatever the cause; the cause is on a line before it.
  constexpr std::string_view conversion_failed_line = "Conversion failed!";
  for (const std::string& line : lines) {
    if (reports_no_space(line)) return line;
  }
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (*line != conversion_failed_line) return *line;
  }
  return {};
}

void note_run_sign(RunSigns& signs, std::string_view message, bool error) {
  if (holds(message, "No supported JavaScript runtime could be found")) signs.no_js_runtime = true;
  if (holds_any(message, {"n challenge solving failed", "Signature solving failed"})) signs.challenge_unsolved = true;
  if (holds(message, images_only_words)) signs.images_only = true;
  if (holds(message, "PO Token which was not provided")) signs.po_token = true;
  // The words of yt-dlp before its JavaScript challenge solvers, and its request to update before reporting
  // a broken extraction.
  const bool old_words = holds_any(message, {"nsig extraction failed", "Signature extraction failed"});
  const bool broken = holds(message, "Confirm you are on the latest version");
  if (old_words || broken) signs.outdated = true;
  if (error && (format_failure(message) || media_address_stale(message) || broken)) signs.songs_failed = true;
}

void add_run_signs(RunSigns& into, const RunSigns& more) {
  into.no_js_runtime = into.no_js_runtime || more.no_js_runtime;
  into.challenge_unsolved = into.challenge_unsolved || more.challenge_unsolved;
  into.images_only = into.images_only || more.images_only;
  into.po_token = into.po_token || more.po_token;
  into.outdated = into.outdated || more.outdated;
  into.songs_failed = into.songs_failed || more.songs_failed;
}

RunCause run_cause(const RunSigns& signs, bool js_runtime_absent) {
  if (!signs.songs_failed) return RunCause::none;
  if (signs.no_js_runtime || (js_runtime_absent && (signs.challenge_unsolved || signs.images_only)))
    return RunCause::no_js_runtime;
  if (signs.challenge_unsolved || signs.outdated) return RunCause::outdated;
  if (signs.po_token) return RunCause::po_token;
  return RunCause::none;
}

std::string run_cause_line(RunCause cause, std::string_view js_runtime_advice, std::string_view update_command) {
  const std::string update =
      update_command.empty() ? std::string("update yt-dlp") : "update it with: " + std::string(update_command);
  switch (cause) {
    case RunCause::none:
      return {};
    case RunCause::no_js_runtime:
      return "ERROR: Songs failed because yt-dlp found no JavaScript runtime, without which YouTube offers no "
             "audio; " +
             (js_runtime_advice.empty() ? std::string("make sure deno runs from PATH, then run again")
                                        : std::string(js_runtime_advice));
    case RunCause::outdated:
      return "ERROR: Songs failed because this yt-dlp no longer reads YouTube; " + update;
    case RunCause::po_token:
      return "ERROR: Songs failed because YouTube asks for a PO token that yt-dlp could not give; " + update +
             ", or see the README on cookies";
  }
  return {};
}

}  // namespace songcrate
