// What a run leaves for a person and a program: the phone's verdict, the
// summary, the page and the terminal lines. Everything a phone said is
// outside input there too.
#include <gtest/gtest.h>

#include <regex>

#include "fleet_output.h"

namespace fleet {
namespace {

using report_reader::Verdict;

// Builds a phone that was read, with one report for each verdict and pids counting up from 100.
// Only the verdict is set in each reading, so nothing else in it can sway a test.
PhoneResult readPhone(std::string serial, std::vector<Verdict> verdicts) {
  PhoneResult phone;
  phone.serial = std::move(serial);
  phone.adb_state = "device";
  phone.folder = "phones/01-x";
  phone.outcome = Outcome::Read;
  phone.route = RootRoute::SuDashC;
  phone.binary = BinaryState::Removed;
  // The loop adds pids through this value, so it must be set first; with no verdicts it stays
  // present but empty.
  phone.handoffs = Handoffs{};
  for (std::size_t i = 0; i < verdicts.size(); ++i) {
    phone.handoffs->pids.push_back(std::to_string(100 + i));
    ReportRun run{std::to_string(100 + i), 0, phone.folder + "/report-" + std::to_string(100 + i) + ".txt", {}};
    run.reading.verdict = verdicts[i];
    phone.reports.push_back(run);
  }
  return phone;
}

TEST(PhoneVerdict, TheLeastFavourableReadingOrTheOutcome) {
  EXPECT_EQ(phoneVerdict(readPhone("a", {Verdict::ProvenReadOnly})), "proven_read_only");
  EXPECT_TRUE(phoneProven(readPhone("a", {Verdict::ProvenReadOnly, Verdict::ProvenReadOnly})));
  // NotReadOnly stands in the middle and still wins, so neither the first nor the last report
  // decides.
  PhoneResult mixed = readPhone("b", {Verdict::ProvenReadOnly, Verdict::NotReadOnly, Verdict::NoGate});
  EXPECT_EQ(phoneVerdict(mixed), "not_read_only");
  EXPECT_FALSE(phoneProven(mixed));
  EXPECT_EQ(phoneVerdict(readPhone("c", {Verdict::ReadOnlyAsFarAsShown, Verdict::GateError})), "gate_error");
  EXPECT_EQ(phoneVerdict(readPhone("c", {Verdict::Refused, Verdict::NoGate})), "refused");
  // The outcome goes before the reports: the one reading here is proven, yet the phone is not.
  PhoneResult lost = readPhone("d", {Verdict::ProvenReadOnly});
  lost.outcome = Outcome::Lost;
  EXPECT_EQ(phoneVerdict(lost), "lost");
  EXPECT_FALSE(phoneProven(lost));
  PhoneResult waiting;
  waiting.adb_state = "unauthorized";
  EXPECT_EQ(phoneVerdict(waiting), "not_ready");
  // The serial is empty, which leaves the space before it and the two after it side by side.
  EXPECT_EQ(finishedLine(2, 5, waiting), "[2/5]   not_ready (unauthorized)  (0.0 s)");
}

TEST(PhoneFolder, NamesOnlyPlainBytes) {
  EXPECT_EQ(phoneFolderName(1, "127.0.0.1:5555"), "01-127.0.0.1_5555");
  // Slashes become underscores while dots stay; the number and dash in front keep a serial of ..
  // from naming the parent folder.
  EXPECT_EQ(phoneFolderName(12, "../../etc"), "12-.._.._etc");
  // The prefix 03- is three characters, and the serial's part is cut to 64.
  EXPECT_EQ(phoneFolderName(3, std::string(100, 'a')).size(), 3u + 64u);
}

// A phone that names itself with markup, quotes and bytes that are not UTF-8.
PhoneResult hostilePhone() {
  PhoneResult phone = readPhone("evil\"<x>", {Verdict::NotReadOnly});
  phone.identity.model = "<script>alert(1)</script>";
  phone.identity.fingerprint = "a'b\"c&d\xff\xfe";
  phone.identity.kernel = "Linux version 3.4.0 \x1b[31m";
  phone.notes.push_back("</td></tr><tr><td>");
  phone.reports[0].file = "phones/01-x/report 100 \"q\".txt";
  return phone;
}

TEST(Page, OneRowPerPhoneEscapedAndSelfContained) {
  PhoneResult waiting;
  waiting.serial = "emulator-5554";
  waiting.adb_state = "offline";
  RunInfo run{"2026-12-14T10:00:00Z", 12.5, Adb{}, "/probe", {}, 120};
  nlohmann::json summary = summaryJson(run, {readPhone("A", {Verdict::ProvenReadOnly}), hostilePhone(), waiting});
  std::string page = indexHtml(summary);

  // A raw quote in a serial would end data-serial early and the row would not match, so comparing
  // the rows checks the escaping as well as their number and order.
  std::regex row("<tr data-serial=\"([^\"]*)\" data-verdict=\"([a-z_]+)\">");
  std::vector<std::pair<std::string, std::string>> rows;
  for (auto it = std::sregex_iterator(page.begin(), page.end(), row); it != std::sregex_iterator(); ++it) {
    rows.emplace_back((*it)[1], (*it)[2]);
  }
  std::vector<std::pair<std::string, std::string>> expected{
      {"A", "proven_read_only"}, {"evil&quot;&lt;x&gt;", "not_read_only"}, {"emulator-5554", "not_ready"}};
  EXPECT_EQ(rows, expected);
  EXPECT_NE(page.find("class=\"verdict v-not_ready\">not_ready: offline</td>"), std::string::npos);
  EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(page.find("&lt;/td&gt;&lt;/tr&gt;"), std::string::npos);
  EXPECT_NE(page.find("a&#39;b&quot;c&amp;d\xEF\xBF\xBD"), std::string::npos) << "not UTF-8: U+FFFD";
  EXPECT_NE(page.find("href=\"phones/01-x/report%20100%20%22q%22.txt\""), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("\x1b"), std::string::npos);
  // Lower-case letters and a colon right after the quote are a scheme such as https:, so a src or
  // href that opens with one fails.
  EXPECT_EQ(std::regex_search(page, std::regex("(src|href)=\"[a-z]+:")), false) << "a link leaves the run's folder";
  EXPECT_NE(page.find("<style>"), std::string::npos);
}

TEST(Summary, TypedFieldsAndCounts) {
  PhoneResult lost = readPhone("L", {});
  lost.outcome = Outcome::Lost;
  lost.binary = BinaryState::Unknown;
  RunInfo run{"2026-12-14T10:00:00Z", 12.5, Adb{"adb", {"-P", "5038"}}, "/probe", {"A", "L"}, 60};
  run.exit_status = 1;
  // Written out and parsed back, so the checks see the text a program would read.
  nlohmann::json summary = nlohmann::json::parse(summaryText(summaryJson(run, {readPhone("A", {Verdict::ProvenReadOnly}), lost})));
  EXPECT_EQ(summary["counts"], (nlohmann::json{{"phones", 2}, {"read", 1}, {"proven_read_only", 1}}));
  EXPECT_EQ(summary["exit_status"], 1);
  EXPECT_EQ(summary["adb"]["server_options"], (nlohmann::json{"-P", "5038"}));
  const nlohmann::json& first = summary["phones"][0];
  // The pid is a string in ReportRun and a number here; likewise an empty model becomes null
  // below.
  EXPECT_EQ(first["reports"][0]["pid"], 100);
  EXPECT_EQ(first["reports"][0]["status"], 0);
  EXPECT_EQ(first["root_route"], "su_c");
  EXPECT_EQ(first["proven_read_only"], true);
  EXPECT_EQ(first["handoff"]["pids"], (nlohmann::json{100}));
  EXPECT_EQ(first["identity"]["model"], nullptr);
  const nlohmann::json& second = summary["phones"][1];
  EXPECT_EQ(second["outcome"], "lost");
  EXPECT_EQ(second["verdict"], "lost");
  EXPECT_EQ(second["binary"], "unknown");
  // The lost phone's handoff is present but holds no pid, and that counts as not found.
  EXPECT_EQ(second["handoff"]["found"], false);
}

TEST(Terminal, PrintableLinesAndATable) {
  PhoneResult phone = hostilePhone();
  phone.seconds = 3.25;
  // 3.25 is exact in binary and lies halfway, so rounding to even gives 3.2, not 3.3. Quotes and
  // angle brackets stay as they are, unlike on the page.
  EXPECT_EQ(finishedLine(1, 1, phone), "[1/1] evil\"<x>  not_read_only  (3.2 s)");
  std::string table = phoneTable({phone, readPhone("0123456789ABCDEF", {Verdict::NoGate})});
  EXPECT_EQ(table.find('\x1b'), std::string::npos);
  // The column fits the longest serial, 16 characters, plus two spaces: SERIAL has 6, so 12 spaces
  // follow it.
  EXPECT_NE(table.find("SERIAL            MODEL"), std::string::npos) << table;
  EXPECT_NE(table.find("0123456789ABCDEF  "), std::string::npos) << table;
  // ESC, the byte 0xff and the newline each become one question mark, so the text stays on one
  // line.
  EXPECT_EQ(printable("a\x1b[31m\xff\n"), "a?[31m??");
}

}  // namespace
}  // namespace fleet
