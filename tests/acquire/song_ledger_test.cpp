#include "acquire/song_ledger.h"

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acquire/audio_pass.h"

namespace songcrate {
namespace {

using std::chrono::seconds;

// The rules the audio pass runs by: a run for 4 songs waiting or the first waiting 8 s; a crawl below 64 KB in
// 120 s.
LedgerLimits pass_rules() {
  return ledger_limits(AudioPassLimits{});
}

LedgerTime at(long s) {
  return LedgerTime{} + seconds(s);
}

std::string joined(const std::vector<std::size_t>& songs) {
  std::string text;
  for (std::size_t song : songs) text += (text.empty() ? "" : ",") + std::to_string(song);
  return text.empty() ? "-" : text;
}

// Plays a script of events on a ledger of songs with video ids `ids` (one letter each; a repeated letter is a
// video listed twice; '*' marks a song the earlier pack kept), and gives what the queries among them answered,
// space-separated. Events, each "word[song][@second]":
//   d3@5 song 3 settled with a description at 5 s   u3 settled with none   k3 settled kept
//   R3   the covers pass met YouTube's refusal at 3    r3 this pass met it at 3
//   due@9  the run due at 9 s: "run:0,1" or "run:-"     end2  that run got to its first 2 songs
//   wake   when the waiting songs are due: "wake:8" or "wake:-"
//   lines4 the lines of songs before 4: "K0" (kept), "E1" (could not be described), none when empty
//   hand2 / ended2  song 2 went to the pool / ended with its own line
std::string play(const std::string& ids, const std::string& script) {
  std::vector<std::string> names;
  std::vector<bool> kept;
  for (char c : ids) {
    names.push_back(std::string(1, c == '*' ? static_cast<char>('A' + names.size()) : c));
    kept.push_back(c == '*');
  }
  SongLedger ledger = make_ledger(names, kept, pass_rules());
  std::istringstream events(script);
  std::string event;
  std::string answers;
  const auto answer = [&](const std::string& text) { answers += (answers.empty() ? "" : " ") + text; };
  while (events >> event) {
    const std::size_t word_end = event.find_first_of("0123456789@");
    const std::string word = event.substr(0, word_end);
    const std::size_t when = event.find('@');
    const std::string number = word_end == std::string::npos ? "" : event.substr(word_end, when - word_end);
    const std::size_t song = number.empty() ? 0 : std::stoul(number);
    const LedgerTime now = at(when == std::string::npos ? 0 : std::stol(event.substr(when + 1)));
    if (word == "d") ledger_settled(ledger, song, Settled::described, now);
    if (word == "u") ledger_settled(ledger, song, Settled::undescribed, now);
    if (word == "k") ledger_settled(ledger, song, Settled::kept, now);
    if (word == "R") ledger_refused(ledger, song, RefusedIn::covers_pass);
    if (word == "r") ledger_refused(ledger, song, RefusedIn::audio_pass);
    if (word == "due") answer("run:" + joined(ledger_run_due(ledger, now)));
    if (word == "end") ledger_run_ended(ledger, song);
    if (word == "hand") ledger_handed(ledger, song);
    if (word == "ended") ledger_ended(ledger, song);
    if (word == "wake") {
      const auto wake = ledger_wake_at(ledger);
      answer("wake:" + (wake ? std::to_string(std::chrono::duration_cast<seconds>(*wake - LedgerTime{}).count()) : "-"));
    }
    if (word == "lines") {
      std::string lines;
      for (const LedgerLine& line : ledger_lines_up_to(ledger, song))
        lines += (lines.empty() ? "" : ",") + std::string(line.kept ? "K" : "E") + std::to_string(line.index);
      answer("lines:" + (lines.empty() ? "-" : lines));
    }
  }
  return answers;
}

// A row of a table played by `play`.
struct ScriptCase {
  const char* what;
  const char* ids;
  const char* script;
  const char* answers;
};

TEST(SongLedger, DownloadRunsStartWhenEnoughWaitTheFirstWaitedLongOrTheDescribingEnded) {
  const ScriptCase cases[] = {
      {"four described songs are worth a start; fewer wait", "abcdef", "d0@0 d1@1 d2@1 due@2 d3@2 due@2",
       "run:- run:0,1,2,3"},
      {"the first waiting song waited eight seconds", "abcdef", "d0@0 d1@5 due@7 wake due@8", "run:- wake:8 run:0,1"},
      {"the wait counts from the first song after the last run", "abcdefgh",
       "d0@0 d1@0 d2@0 d3@0 due@0 end4 d4@10 wake due@17 due@18", "run:0,1,2,3 wake:18 run:- run:4"},
      {"the describing ended: whatever waits goes at once", "a*cd", "d0@0 k1@0 u2@0 due@0 d3@1 due@1",
       "run:- run:0,3"},
      {"nothing waits: no run and no wake", "a*c", "k1@0 u0@0 u2@0 wake due@99", "wake:- run:-"},
      {"a video listed twice waits for the next run, which is due at once", "abac",
       "d0 d1 d2 d3 due end2 due", "run:0,1 run:2,3"},
      {"what a run stopped for a crawl left goes on at once", "abcdefg",
       "d0 d1 d2 d3 due end1 due end3 due", "run:0,1,2,3 run:1,2,3 run:-"},
      {"songs at or after the covers pass's refusal are not downloaded", "abcd", "d0 R2 d1 d2 d3 due",
       "run:0,1"},
  };
  for (const ScriptCase& c : cases) EXPECT_EQ(play(c.ids, c.script), c.answers) << c.what;
}

TEST(SongLedger, EachSongNotDownloadedGetsItsLineInOrderUnlessTheAskingStoppedBeforeIt) {
  const ScriptCase cases[] = {
      {"kept and undescribed songs before the first download", "*bcd", "k0 u1 d2 lines2 lines2", "lines:K0,E1 lines:-"},
      {"a song handed to the pool or ended on its own gets no line here", "abc", "d0 d1 u2 hand0 ended1 lines3",
       "lines:E2"},
      {"after the covers pass's refusal only kept songs get a line", "a*cd*", "u0 R1 lines5", "lines:E0,K1,K4"},
      {"after this pass's refusal: the refused song's own line is its ERROR", "ab*d", "u0 d1 r1 u3 lines4",
       "lines:E0,K2"},
      {"no line twice, however often asked", "*b", "k0 lines1 lines2 lines2", "lines:K0 lines:E1 lines:-"},
  };
  for (const ScriptCase& c : cases) EXPECT_EQ(play(c.ids, c.script), c.answers) << c.what;
}

TEST(SongLedger, ATurnsEndCallsForTheRightStep) {
  const std::string bot = "ERROR: [youtube] b: Sign in to confirm you\u2019re not a bot. Use --cookies";
  const std::string limited = "ERROR: [youtube] b: Video unavailable. This content isn't available, try again later.";
  const std::string full = "ERROR: unable to write data: [Errno 28] No space left on device";
  struct Case {
    const char* what;
    TurnEnd end;
    bool crawled;
    std::string message;
    TurnCall call;
  };
  const Case cases[] = {
      {"answered", TurnEnd::answered, false, "", TurnCall::settle},
      {"crawled", TurnEnd::failed, true, "", TurnCall::too_slow},
      {"the run said nothing of it", TurnEnd::unanswered, false, "", TurnCall::said_nothing},
      {"the run ended with a message", TurnEnd::unanswered, false, "ERROR: the run broke", TurnCall::failed},
      {"a plain failure", TurnEnd::failed, false, "ERROR: [youtube] b: Private video", TurnCall::failed},
      {"bot check", TurnEnd::failed, false, bot, TurnCall::refused},
      {"rate limit", TurnEnd::failed, false, limited, TurnCall::refused},
      {"full disk", TurnEnd::failed, false, full, TurnCall::no_space},
      {"format", TurnEnd::failed, false, "ERROR: [youtube] b: Requested format is not available",
       TurnCall::other_format},
      {"stale address", TurnEnd::failed, false, "ERROR: unable to download video data: HTTP Error 403: Forbidden",
       TurnCall::describe_again},
  };
  for (const Case& c : cases) {
    SongLedger ledger = make_ledger({"a", "b", "c"}, {}, pass_rules());
    EXPECT_EQ(ledger_turn_ended(ledger, 1, c.end, c.crawled, c.message), c.call) << c.what;
  }

  // A refusal stops the asking at its song: later turns were never asked for, earlier ones get no retry.
  SongLedger ledger = make_ledger({"a", "b", "c"}, {}, pass_rules());
  ASSERT_EQ(ledger_turn_ended(ledger, 1, TurnEnd::failed, false, bot), TurnCall::refused);
  EXPECT_TRUE(ledger_halted(ledger));
  EXPECT_EQ(ledger.refused_at, 1u);
  EXPECT_EQ(ledger_turn_ended(ledger, 2, TurnEnd::answered, false, ""), TurnCall::unasked);
  EXPECT_EQ(ledger_turn_ended(ledger, 0, TurnEnd::failed, false, "HTTP Error 403: Forbidden"), TurnCall::failed);
}

TEST(SongLedger, AFullDiskIsSaidOnceInTheLineOfTheFirstSongThatMetIt) {
  using Own = NoSpaceFill::Own;
  // A later song's conversion says it first; an earlier one's then takes the cause and empties that place.
  {
    SongLedger ledger = make_ledger({"a", "b", "c", "d", "e"}, {}, pass_rules());
    NoSpaceFill fill = ledger_no_space_in_conversion(ledger, 3, 30);
    EXPECT_EQ(fill.own, Own::with_cause);
    EXPECT_FALSE(fill.empty_place);
    fill = ledger_no_space_in_conversion(ledger, 1, 10);
    EXPECT_EQ(fill.own, Own::with_cause);
    EXPECT_EQ(fill.empty_place, 30u);
    fill = ledger_no_space_in_conversion(ledger, 4, 40);
    EXPECT_EQ(fill.own, Own::none);
    EXPECT_FALSE(fill.empty_place);
    // The downloads stop at the first song that met it, once.
    std::optional<std::size_t> newly;
    EXPECT_TRUE(ledger_halted(ledger, &newly));
    EXPECT_EQ(newly, 1u);
    newly.reset();
    EXPECT_TRUE(ledger_halted(ledger, &newly));
    EXPECT_FALSE(newly);
    EXPECT_FALSE(ledger_no_space_in_download(ledger, 4));
  }
  // A download says it first, in a line of its own: an earlier song's conversion only ends its own line, a
  // later one's says nothing.
  {
    SongLedger ledger = make_ledger({"a", "b", "c", "d", "e"}, {}, pass_rules());
    EXPECT_FALSE(ledger_halted(ledger));
    EXPECT_TRUE(ledger_no_space_in_download(ledger, 3));
    EXPECT_TRUE(ledger_halted(ledger));
    EXPECT_EQ(ledger.stopped_at, 3u);
    EXPECT_EQ(ledger_no_space_in_conversion(ledger, 1, 10).own, Own::plain);
    EXPECT_EQ(ledger_no_space_in_conversion(ledger, 4, 40).own, Own::none);
    EXPECT_EQ(ledger_turn_ended(ledger, 4, TurnEnd::answered, false, ""), TurnCall::unasked);
  }
}

TEST(SongLedger, ADownloadCrawlsWhenItMovesTooLittleInAWindow) {
  struct Case {
    const char* what;
    const char* script;  // b@s: began; p<kB>@s / f<kB>@s: a report (f: finished); c@s: asked whether it crawls
    const char* answers;
  };
  const Case cases[] = {
      {"too little in the first window", "b@0 p10@60 c@119 c@120", "no yes"},
      {"enough in the first window, too little in the next", "b@0 p100@100 c@120 p120@200 c@239 c@240",
       "no no yes"},
      {"a finished download never crawls", "b@0 f10@10 c@500", "no"},
      {"a second download after a finished one opens its own window", "b@0 f5000@10 p1@20 c@139 c@140", "no yes"},
      {"a run that tells no start opens the window with its first report", "p0@50 c@169 c@170", "no yes"},
      {"nothing begun, nothing reported: no window", "c@1000", "no"},
      {"once crawled it stays crawled", "b@0 c@130 p5000@131 c@131", "yes yes"},
  };
  for (const Case& c : cases) {
    SongLedger ledger = make_ledger({"a"}, {}, pass_rules());
    ledger_run_started(ledger);
    std::istringstream events(c.script);
    std::string event;
    std::string answers;
    while (events >> event) {
      const std::size_t when = event.find('@');
      const LedgerTime now = at(std::stol(event.substr(when + 1)));
      const double bytes = when > 1 ? std::stod(event.substr(1, when - 1)) * 1024 : 0;
      if (event[0] == 'b') ledger_download_began(ledger, now);
      if (event[0] == 'p' || event[0] == 'f') ledger_progress(ledger, bytes, event[0] == 'f', now);
      if (event[0] == 'c') answers += std::string(answers.empty() ? "" : " ") + (ledger_crawling(ledger, 0, now) ? "yes" : "no");
    }
    EXPECT_EQ(answers, c.answers) << c.what;
  }
}

TEST(CoversLedger, ASongNotDescribedInTheRunGetsTheLineItsListingCallsFor) {
  struct Case {
    const char* what;
    ListedSong song;
    bool stopped;
    CoversLine line;
  };
  const Case cases[] = {
      {"kept", {true, false, true, true, false, false}, false, CoversLine::kept},
      {"kept after a refusal still says so", {true, false, true, true, false, false}, true, CoversLine::kept},
      {"gone", {false, true, true, true, false, false}, false, CoversLine::skipped},
      {"gone after a refusal", {false, true, true, true, false, false}, true, CoversLine::none},
      {"unreadable", {false, false, true, false, false, false}, false, CoversLine::unreadable},
      {"no id nor url", {false, false, false, false, false, false}, false, CoversLine::none},
      {"listed before", {false, false, true, true, false, true}, false, CoversLine::takes_earlier},
      {"listed before, after a refusal", {false, false, true, true, false, true}, true, CoversLine::none},
      {"described by the listing", {false, false, true, true, true, false}, false, CoversLine::described},
      {"waiting for its description", {false, false, true, true, false, false}, false, CoversLine::none},
  };
  for (const Case& c : cases) EXPECT_EQ(covers_line_of(c.song, c.stopped), c.line) << c.what;
}

// Plays description ends on a covers ledger: each turn i (song i) ends as given, then the retry run answers
// the songs of `retry_answers`; gives, per turn, how its line ended ("0:described", "1:held", ...), the
// retries, then how each held line ended.
struct Description {
  TurnEnd end;
  std::string message;
  std::string audio_refusal;  // what the audio pass met by then
};

std::string covers_play(const std::vector<Description>& turns, const std::set<std::size_t>& retry_answers) {
  const auto settled = [](CoversSettle settle) {
    switch (settle) {
      case CoversSettle::dropped: return "dropped";
      case CoversSettle::described: return "described";
      case CoversSettle::skipped: return "skipped";
      case CoversSettle::skipped_refused: return "refused";
    }
    return "?";
  };
  CoversLedger ledger;
  std::vector<std::pair<std::size_t, DescriptionEnd>> held;
  std::string trace;
  const auto say = [&](const std::string& text) { trace += (trace.empty() ? "" : " ") + text; };
  for (std::size_t i = 0; i < turns.size(); ++i) {
    const Description& turn = turns[i];
    const DescriptionEnd end =
        covers_description_end(ledger, turn.end, turn.message, turn.end == TurnEnd::answered, turn.audio_refusal);
    if (covers_settles_now(ledger, i, end)) {
      say(std::to_string(i) + ":" + settled(covers_settle(ledger, end)));
    } else {
      say(std::to_string(i) + ":held");
      held.push_back({i, end});
    }
  }
  std::string retries;
  for (std::size_t song : ledger.retries) retries += (retries.empty() ? "" : ",") + std::to_string(song);
  say("retries:" + (retries.empty() ? std::string("-") : retries));
  for (const auto& [i, end] : held) {
    const DescriptionEnd last = covers_held_end(ledger, i, end, retry_answers.count(i) != 0, "retry failed");
    const CoversSettle settle = covers_settle(ledger, last);
    const bool says_why = settle == CoversSettle::skipped || settle == CoversSettle::skipped_refused;
    say(std::to_string(i) + ":" + settled(settle) + (says_why ? "(" + last.message + ")" : ""));
  }
  return trace;
}

TEST(CoversLedger, LinesWaitForTheOneRetryRunInOrderAndARefusalFromEitherPassEndsTheAsking) {
  const TurnEnd ok = TurnEnd::answered;
  const TurnEnd failed = TurnEnd::failed;
  const TurnEnd silent = TurnEnd::unanswered;
  const std::string format = "ERROR: [youtube] b: Requested format is not available";
  const std::string bot = "ERROR: [youtube] c: Sign in to confirm you're not a bot";
  const std::string private_video = "ERROR: [youtube] c: Private video";
  struct Case {
    const char* what;
    std::vector<Description> turns;
    std::set<std::size_t> retry_answers;
    std::string trace;
  };
  const Case cases[] = {
      {"no retry: every line ends at once", {{ok, "", ""}, {failed, private_video, ""}, {ok, "", ""}}, {},
       "0:described 1:skipped 2:described retries:-"},
      {"from the first retry on, lines wait; the retry's answer ends its line",
       {{ok, "", ""}, {failed, format, ""}, {ok, "", ""}, {failed, private_video, ""}, {silent, "", ""}}, {1},
       "0:described 1:held 2:held 3:held 4:held retries:1,4 1:described 2:described 3:skipped(" + private_video +
           ") 4:skipped(retry failed)"},
      {"a refusal while holding: no retry run, the retried songs take the refusal, the rest is dropped",
       {{failed, format, ""}, {ok, "", ""}, {failed, bot, ""}, {failed, format, ""}}, {},
       "0:held 1:held 2:held 3:held retries:0 0:refused(" + bot + ") 1:dropped 2:dropped 3:dropped"},
      {"the audio pass's refusal ends the describing at the current turn",
       {{ok, "", ""}, {ok, "", bot}, {ok, "", bot}, {failed, format, ""}}, {},
       "0:described 1:refused 2:dropped 3:dropped retries:-"},
      {"a refusal met here stops what follows", {{failed, bot, ""}, {ok, "", ""}, {failed, format, ""}}, {},
       "0:refused 1:dropped 2:dropped retries:-"},
  };
  for (const Case& c : cases) EXPECT_EQ(covers_play(c.turns, c.retry_answers), c.trace) << c.what;
}

}  // namespace
}  // namespace songcrate
