// What the program reads in the words of the programs it runs, yt-dlp and ffmpeg: YouTube's refusals, the
// failures another format or a fresh description can cure, a full disk, why a video cannot be had, and the
// causes that fail the songs of a whole run. Text in, meaning out: it does no I/O.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace songcrate {

// YouTube's two ways of refusing a session; after either nothing more is asked of it in the run.
enum class Refusal { none, rate_limited, bot_check };

// The refusal a message of yt-dlp reports, none when it reports neither; never fails.
Refusal refusal_in(std::string_view message);

// True when a program's message says the disk is full, as POSIX and Windows word it; never fails.
bool reports_no_space(std::string_view message);

// True when yt-dlp says the format asked for is not offered: a download tries the fallback format alone.
bool format_unavailable(std::string_view message);

// True when a message is about choosing a format, the one failure that another format choice can cure.
bool format_failure(std::string_view message);

// True when a download was refused with HTTP 403: the media address in the description went stale, and a
// fresh description gives another.
bool media_address_stale(std::string_view message);

// YouTube's refusals that yt-dlp reported as warnings, by video id: a video so warned that then fails for
// another reason was refused all the same.
struct WarnedRefusals {
  std::map<std::string, std::string> by_id;  // the warning's text
};

// Notes a warning on video `id` when it reports a refusal; never fails.
void note_warning(WarnedRefusals& warned, const std::string& id, const std::string& message);

// The failure's message for video `id`, or the refusal a warning reported for it when the message reports
// none; never fails.
std::string failure_message(const WarnedRefusals& warned, const std::string& id, const std::string& message);

// yt-dlp's message about a video in a few words: YouTube's refusal named as its STOPPED line names it; any
// other without the "ERROR: " and "[site] id: " before it, which the song's line already says. Never fails.
std::string failure_words(std::string_view message);

// Why a video cannot be had, in plain words, from yt-dlp's message about it: private, removed, not offered
// in this country, behind a sign-in for age, for channel members only, not live yet, or offered in no usable
// format; any other message as failure_words gives it. Never fails.
std::string song_reason(std::string_view message);

// Why a listing entry under yt-dlp's stand-in title for a gone video ("[Private video]", "[Deleted
// video]") cannot be had, in the words song_reason uses; empty for any other title. Never fails.
std::string gone_entry_reason(std::string_view title);

// Of ffmpeg's error lines (trimmed, none empty), the one that tells why it failed: one that says the disk
// is full, else the last one but its closing "Conversion failed!"; empty when none tells. Never fails.
std::string ffmpeg_cause(const std::vector<std::string>& lines);

// What yt-dlp's messages in one run said of causes that fail every song, not one video.
struct RunSigns {
  bool no_js_runtime = false;      // it found no JavaScript runtime to solve YouTube's challenges with
  bool challenge_unsolved = false; // it could not solve a challenge, so formats were missing
  bool images_only = false;        // a video offered nothing but images
  bool po_token = false;           // clients were skipped for want of a PO token
  bool outdated = false;           // words only a yt-dlp older than YouTube's last change prints
  // a video failed in a way such a cause explains: for want of a format, its media address refused, or
  // yt-dlp's own extraction broken
  bool songs_failed = false;
};

// Notes what one line of yt-dlp says of the run: an error (`error`) or a warning. Only an error fails a
// video: a warning that formats "may yield HTTP Error 403" fails none. Never fails.
void note_run_sign(RunSigns& signs, std::string_view message, bool error);

// `into` with what `more` noted as well; never fails.
void add_run_signs(RunSigns& into, const RunSigns& more);

// A cause that fails the songs of a whole run.
enum class RunCause {
  none,
  no_js_runtime,  // yt-dlp had no JavaScript runtime: YouTube then offers images only
  outdated,       // this yt-dlp no longer reads YouTube
  po_token,       // YouTube wants a PO token yt-dlp cannot give
};

// The cause the run's signs name, once a video failed for want of a format: no JavaScript runtime when
// yt-dlp said so, or when the start-up found none (`js_runtime_absent`) and a challenge went unsolved or
// only images were offered; an outdated yt-dlp when a challenge went unsolved all the same, or yt-dlp used
// words of an old version; a PO token when clients were skipped for one. Warnings alone (skipped clients,
// SABR) name none while the songs get their formats. Never fails.
RunCause run_cause(const RunSigns& signs, bool js_runtime_absent);

// The run's one line naming `cause` (none gives an empty text), with what to do: for no JavaScript
// runtime, `js_runtime_advice` (the start-up's words on why there is none and what to do; empty when it
// found one); for the others, yt-dlp's `update_command`. Never fails.
std::string run_cause_line(RunCause cause, std::string_view js_runtime_advice, std::string_view update_command);

}  // namespace songcrate
