// What the program reads in yt-dlp's and ffmpeg's words, from the texts yt-dlp 2026 prints, word for word
// (the part after "ERROR: " or "WARNING: ", as the extractor's line reader hands it on).
#include "base/tool_messages.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace songcrate {
namespace {

// yt-dlp's hint after every reason YouTube gives that mentions signing in.
const std::string login_hint =
    "Use --cookies-from-browser or --cookies for the authentication. See  "
    "https://github.com/yt-dlp/yt-dlp/wiki/FAQ#how-do-i-pass-cookies-to-yt-dlp  for how to manually pass cookies. "
    "Also see  https://github.com/yt-dlp/yt-dlp/wiki/Extractors#exporting-youtube-cookies  for tips on effectively "
    "exporting YouTube cookies";

// Each failure a video's line gives a reason for, in the words its line carries.
TEST(ToolMessages, EachVideoFailureGivesItsReason) {
  struct Case {
    std::string message;
    std::string reason;
    Refusal refusal = Refusal::none;
  };
  const std::vector<Case> cases = {
      {"[youtube] dQw4w9WgXcQ: Private video. Sign in if you've been granted access to this video. " + login_hint,
       "the video is private"},
      {"[fixture:video] a7: This video is private", "the video is private"},
      {"[youtube] dQw4w9WgXcQ: Video unavailable. This video has been removed by the uploader", "the video was removed"},
      {"[youtube] dQw4w9WgXcQ: Video unavailable. This video is no longer available because the YouTube account "
       "associated with this video has been terminated.",
       "the video was removed"},
      {"[youtube] dQw4w9WgXcQ: Video unavailable. The uploader has not made this video available in your country",
       "the video is not available in this country"},
      {"[youtube] dQw4w9WgXcQ: The uploader has not made this video available in your country.",
       "the video is not available in this country"},
      {"[youtube] dQw4w9WgXcQ: Video unavailable. This video contains content from SME, who has blocked it in your "
       "country on copyright grounds",
       "the video is not available in this country"},
      {"[youtube] dQw4w9WgXcQ: Sign in to confirm your age. This video may be inappropriate for some users. " +
           login_hint,
       "the video needs a sign-in to confirm age"},
      {"[youtube] dQw4w9WgXcQ: Join this channel to get access to members-only content like this video, and other "
       "exclusive perks.",
       "the video is for channel members only"},
      {"[youtube] dQw4w9WgXcQ: This video is available to this channel's members on level: Fan (or any higher "
       "level). Join this channel to get access to members-only content and other exclusive perks.",
       "the video is for channel members only"},
      {"[youtube] dQw4w9WgXcQ: Premieres in 3 hours", "the video is not live yet"},
      {"[youtube] dQw4w9WgXcQ: This live event will begin in 2 days.", "the video is not live yet"},
      {"[youtube] dQw4w9WgXcQ: Requested format is not available. Use --list-formats for a list of available formats",
       "YouTube offered no usable format"},
      {"[youtube] dQw4w9WgXcQ: No video formats found!", "YouTube offered no usable format"},
      {"Only images are available for download. use --list-formats to see them", "YouTube offered no usable format"},
      {"unable to write data: [Errno 28] No space left on device", "the disk is full"},
      // Anything else in yt-dlp's own words, without the site and video.
      {"[youtube] dQw4w9WgXcQ: Video unavailable", "Video unavailable"},
      {"[youtube] dQw4w9WgXcQ: Sign in to confirm you\u2019re not a bot. " + login_hint,
       "YouTube asks to confirm this is not a bot", Refusal::bot_check},
      {"[youtube] dQw4w9WgXcQ: This content isn't available, try again later.", "YouTube has rate-limited this session",
       Refusal::rate_limited},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(song_reason(c.message), c.reason);
    EXPECT_EQ(refusal_in(c.message), c.refusal);
  }
  EXPECT_EQ(gone_entry_reason("[Private video]"), "the video is private");
  EXPECT_EQ(gone_entry_reason("[Deleted video]"), "the video was removed");
  EXPECT_EQ(gone_entry_reason("Private video"), "");
}

// Which failures a retry can cure: another format for a format failure, a fresh description for a refused
// media address; a full disk as POSIX and Windows word it.
TEST(ToolMessages, CurableFailuresAndAFullDisk) {
  const std::string format = "[youtube] x: Requested format is not available. Use --list-formats for a list of available formats";
  EXPECT_TRUE(format_unavailable(format));
  EXPECT_TRUE(format_failure(format));
  EXPECT_FALSE(format_unavailable("[youtube] x: No video formats found!"));
  EXPECT_TRUE(format_failure("[youtube] x: No video formats found!"));
  EXPECT_TRUE(format_failure("Invalid format spec bestaudio["));
  EXPECT_FALSE(format_failure("[youtube] x: Video unavailable"));
  EXPECT_TRUE(media_address_stale("unable to download video data: HTTP Error 403: Forbidden"));
  EXPECT_FALSE(media_address_stale("unable to download video data: HTTP Error 404: Not Found"));
  for (const char* full : {"unable to write data: [Errno 28] No space left on device", "file:out.mp3: No space left on device",
                           "[WinError 112] There is not enough space on the disk"})
    EXPECT_TRUE(reports_no_space(full)) << full;
  EXPECT_FALSE(reports_no_space("[Errno 13] Permission denied"));
  EXPECT_EQ(ffmpeg_cause({"Stream mapping:", "file:out.mp3: No space left on device", "Conversion failed!"}),
            "file:out.mp3: No space left on device");
  EXPECT_EQ(ffmpeg_cause({"x.m4a: Invalid data found when processing input", "Conversion failed!"}),
            "x.m4a: Invalid data found when processing input");
  EXPECT_EQ(ffmpeg_cause({"Conversion failed!"}), "");
}

// A refusal that came as a warning is the video's failure whatever else it fails with.
TEST(ToolMessages, AWarnedRefusalIsTheVideosFailure) {
  WarnedRefusals warned;
  note_warning(warned, "a", "[youtube] a: Sign in to confirm you're not a bot. " + login_hint);
  note_warning(warned, "b", "[youtube] b: Some web client https formats have been skipped as they are missing a url.");
  EXPECT_EQ(refusal_in(failure_message(warned, "a", "[youtube] a: Video unavailable")), Refusal::bot_check);
  EXPECT_EQ(failure_message(warned, "b", "[youtube] b: Video unavailable"), "[youtube] b: Video unavailable");
}

// yt-dlp 2026's messages about the whole run, word for word, and the cause (and line) each run of them
// names; warnings of skipped clients and SABR while the songs still get their formats name none.
TEST(ToolMessages, RunWideCausesAndTheirLines) {
  const std::string no_runtime =
      "[youtube] No supported JavaScript runtime could be found. Only deno is enabled by default; to use another "
      "runtime add  --js-runtimes RUNTIME[:PATH]  to your command/config. YouTube extraction without a JS runtime "
      "has been deprecated, and some formats may be missing. See  https://github.com/yt-dlp/yt-dlp/wiki/EJS  for "
      "details on installing one";
  const std::string challenge =
      "[youtube] dQw4w9WgXcQ: n challenge solving failed: Some formats may be missing. Ensure you have a supported "
      "JavaScript runtime and challenge solver script distribution installed. Review any warnings presented before "
      "this message. For more details, refer to  https://github.com/yt-dlp/yt-dlp/wiki/EJS";
  const std::string signature =
      "[youtube] dQw4w9WgXcQ: Signature solving failed: Some formats may be missing. Ensure you have a supported "
      "JavaScript runtime and challenge solver script distribution installed. Review any warnings presented before "
      "this message. For more details, refer to  https://github.com/yt-dlp/yt-dlp/wiki/EJS";
  const std::string images = "Only images are available for download. use --list-formats to see them";
  const std::string po_token =
      "[youtube] dQw4w9WgXcQ: mweb client https formats require a GVS PO Token which was not provided. They will be "
      "skipped as they may yield HTTP Error 403. You can manually pass a GVS PO Token for this client with "
      "--extractor-args \"youtube:po_token=mweb.gvs+XXX\". For more information, refer to  "
      "https://github.com/yt-dlp/yt-dlp/wiki/PO-Token-Guide . To enable these broken formats anyway, pass "
      "--extractor-args \"youtube:formats=missing_pot\"";
  const std::string sabr =
      "[youtube] dQw4w9WgXcQ: Some web client https formats have been skipped as they are missing a url. YouTube is "
      "forcing SABR streaming for this client. See  https://github.com/yt-dlp/yt-dlp/issues/12482  for more details";
  const std::string drm =
      "[youtube] dQw4w9WgXcQ: Some tv client https formats have been skipped as they are DRM protected. ";
  const std::string format =
      "[youtube] dQw4w9WgXcQ: Requested format is not available. Use --list-formats for a list of available formats";
  const std::string forbidden = "unable to download video data: HTTP Error 403: Forbidden";
  const std::string old_nsig = "[youtube] dQw4w9WgXcQ: nsig extraction failed: Some formats may be missing";
  const std::string broken =
      "[youtube] dQw4w9WgXcQ: Unable to extract yt initial data; please report this issue on  "
      "https://github.com/yt-dlp/yt-dlp/issues?q= , filling out the appropriate issue template. Confirm you are on "
      "the latest version using  yt-dlp -U";
  struct Line {
    std::string message;
    bool error;
  };
  struct Case {
    const char* what;
    std::vector<Line> lines;
    bool js_runtime_absent;
    RunCause cause;
  };
  const std::vector<Case> cases = {
      {"no runtime", {{no_runtime, false}, {challenge, false}, {images, false}, {format, true}}, false,
       RunCause::no_js_runtime},
      {"no runtime, signature", {{no_runtime, false}, {signature, false}, {format, true}}, false, RunCause::no_js_runtime},
      {"the start-up found none", {{challenge, false}, {format, true}}, true, RunCause::no_js_runtime},
      {"only images, the start-up found none", {{images, false}, {format, true}}, true, RunCause::no_js_runtime},
      {"a runtime that cannot solve", {{challenge, false}, {format, true}}, false, RunCause::outdated},
      {"a refused media address", {{challenge, false}, {forbidden, true}}, false, RunCause::outdated},
      {"old words", {{old_nsig, false}, {format, true}}, false, RunCause::outdated},
      {"a broken extraction", {{broken, true}}, false, RunCause::outdated},
      {"a PO token", {{po_token, false}, {sabr, false}, {format, true}}, false, RunCause::po_token},
      {"skipped clients, audio still offered", {{po_token, false}, {sabr, false}, {drm, false}}, false, RunCause::none},
      {"no runtime, audio still offered", {{no_runtime, false}}, false, RunCause::none},
      {"a format failure alone", {{format, true}}, false, RunCause::none},
      {"the warning's words are no failure", {{challenge, false}, {format, false}}, false, RunCause::none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunSigns signs;
    // Half the lines as one pass saw them, the rest as the other.
    RunSigns other;
    for (std::size_t i = 0; i < c.lines.size(); ++i)
      note_run_sign(i % 2 == 0 ? signs : other, c.lines[i].message, c.lines[i].error);
    add_run_signs(signs, other);
    EXPECT_EQ(run_cause(signs, c.js_runtime_absent), c.cause);
  }

  const std::string fix = "yt-dlp -U";
  EXPECT_EQ(run_cause_line(RunCause::none, "", fix), "");
  EXPECT_EQ(run_cause_line(RunCause::no_js_runtime, "the Deno fetch failed (HTTP status 404); run again once it can "
                                                    "be fetched, or install Deno", fix),
            "ERROR: Songs failed because yt-dlp found no JavaScript runtime, without which YouTube offers no audio; "
            "the Deno fetch failed (HTTP status 404); run again once it can be fetched, or install Deno");
  EXPECT_EQ(run_cause_line(RunCause::no_js_runtime, "", fix),
            "ERROR: Songs failed because yt-dlp found no JavaScript runtime, without which YouTube offers no audio; "
            "make sure deno runs from PATH, then run again");
  EXPECT_EQ(run_cause_line(RunCause::outdated, "", fix),
            "ERROR: Songs failed because this yt-dlp no longer reads YouTube; update it with: yt-dlp -U");
  EXPECT_EQ(run_cause_line(RunCause::po_token, "", ""),
            "ERROR: Songs failed because YouTube asks for a PO token that yt-dlp could not give; update yt-dlp, or see "
            "the README on cookies");
}

}  // namespace
}  // namespace songcrate
