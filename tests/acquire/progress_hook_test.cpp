/*
 * Feeds progress_hook one JSON download record at a time and compares everything it wrote, so even
 * a stray blank fails. The percentage comes from downloaded bytes over the total, or over the
 * estimate when the total is null or absent; the record's own text serves when no usable size is
 * given.
 */
#include "acquire/audio_pass.h"

#include <gtest/gtest.h>

#include "support/run_context.h"

namespace songcrate {
namespace {

using nlohmann::json;

// The line starts with a carriage return and is redrawn in place, so these trailing blanks cover
// what a longer previous line left behind.
const std::string pad20(20, ' ');

TEST(ProgressHook, LinesForProgressRecords) {
  struct Case {
    const char* what;
    json record;
    std::string expected;
  };
  // Percentages are truncated: 799 of 800 is 99.875 and prints 99. 57 of 100 prints 56 because
  // 57.0 / 100 * 100 is 56.99999999999999 in doubles.
  const Case cases[] = {
      {"no sizes, no text", {{"status", "downloading"}}, "\r[2/7] 0% - Song" + pad20},
      {"quarter", {{"status", "downloading"}, {"total_bytes", 800}, {"downloaded_bytes", 200}},
       "\r[2/7] 25% - Song" + pad20},
      {"cut, not rounded", {{"status", "downloading"}, {"total_bytes", 800}, {"downloaded_bytes", 799}},
       "\r[2/7] 99% - Song" + pad20},
      {"double quotient", {{"status", "downloading"}, {"total_bytes", 100}, {"downloaded_bytes", 57}},
       "\r[2/7] 56% - Song" + pad20},
      {"estimate exceeded, not capped",
       {{"status", "downloading"}, {"total_bytes_estimate", 800.0}, {"downloaded_bytes", 900}},
       "\r[2/7] 112% - Song" + pad20},
      {"null total falls back to the estimate",
       {{"status", "downloading"}, {"total_bytes", nullptr}, {"total_bytes_estimate", 400}, {"downloaded_bytes", 100}},
       "\r[2/7] 25% - Song" + pad20},
      {"no bytes received yet", {{"status", "downloading"}, {"total_bytes", 800}}, "\r[2/7] 0% - Song" + pad20},
      {"zero total uses the text",
       {{"status", "downloading"}, {"total_bytes", 0}, {"downloaded_bytes", 5}, {"_percent_str", "  12.5% "}},
       "\r[2/7] 12.5% - Song" + pad20},
      {"text only", {{"status", "downloading"}, {"_percent_str", " 12.5%"}}, "\r[2/7] 12.5% - Song" + pad20},
      {"finished records are ignored", {{"status", "finished"}, {"total_bytes", 800}, {"downloaded_bytes", 800}}, ""},
      {"records without status are ignored", {{"total_bytes", 800}}, ""},
  };
  const CurrentFile current{"Song", 2, 7};
  for (const auto& c : cases) {
    test::TestRun pass;
    progress_hook(pass.context.out, current, c.record);
    EXPECT_EQ(pass.transcript, c.expected) << c.what;
  }
}

TEST(ProgressHook, NameIsCutToFortyCharacters) {
  // 45 code points, the first being two bytes long: the cut counts characters, not bytes.
  std::string name = "\xC3\xA9" + std::string(44, 'x');
  const CurrentFile current{name, 10, 12};
  test::TestRun pass;
  progress_hook(pass.context.out, current,
                json{{"status", "downloading"}, {"total_bytes", 10}, {"downloaded_bytes", 10}});
  // The kept name is 41 bytes, the two-byte character and 39 x; a cut at 40 bytes would leave 38
  // x.
  EXPECT_EQ(pass.transcript,
            "\r[10/12] 100% - \xC3\xA9" + std::string(39, 'x') + pad20);
}

}  // namespace
}  // namespace songcrate
