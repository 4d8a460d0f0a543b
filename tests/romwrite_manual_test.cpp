// The manual page romwrite(1) and the program agree: every option of the help is in the page, the
// supported adapter IDs and the chip table are those of the program's tables (the chip parts'
// codes, sizes and types), the version is the build's, and the page renders without a warning.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "realpc/app.hpp"
#include "sim/chip_parts.hpp"
#include "src/pci/adapter_scan.hpp"
#include "support/manual_page.hpp"

namespace realpc {
namespace {

// The text of the page's section `title`, up to the next .SH.
std::string section(const std::string& page, const std::string& title) {
  const std::size_t start = page.find(".SH " + title + "\n");
  if (start == std::string::npos) return "";
  const std::size_t end = page.find("\n.SH ", start + 1);
  return page.substr(start, end == std::string::npos ? end : end - start);
}

TEST(RomwriteManual, NamesEveryOptionOfTheHelp) {
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(execute({"--help"}), 0);
  const std::string help = ::testing::internal::GetCapturedStdout();
  const std::string page = testing_support::manual_words("romwrite.1");
  const std::string options = section(page, "OPTIONS");
  const std::set<std::string> listed = testing_support::help_options(help);
  EXPECT_GE(listed.size(), 6u) << help;  // --pci, --trace, --backup, --list, --version, --help
  for (const std::string& option : listed) {
    // Each option begins a tagged paragraph of OPTIONS.
    const std::regex tag("\n\\.TP\n\\.B[IR]? [^\n]*" + option + "([ \"\n]|$)");
    EXPECT_TRUE(std::regex_search(options, tag)) << option;
  }
}

TEST(RomwriteManual, ListsTheSupportedAdaptersAndChipsOfTheTables) {
  const std::string page = testing_support::manual_words("romwrite.1");
  const std::string list = section(page, "SUPPORTED ADAPTERS AND CHIPS");
  ASSERT_FALSE(list.empty());
  std::set<std::string> supported;
  char pair[16];
  for (const romwrite::SupportedDevice& row : romwrite::SupportedDevices) {
    std::snprintf(pair, sizeof pair, "%04X:%04X", unsigned{row.vendor}, unsigned{row.device});
    supported.insert(pair);
  }
  std::set<std::string> named;
  const std::regex id("[0-9A-F]{4}:[0-9A-F]{4}");
  for (std::sregex_iterator it(list.begin(), list.end(), id), end; it != end; ++it)
    named.insert(it->str());
  EXPECT_EQ(named, supported);

  // The table's rows: chip, type, codes, size; one for each part the program recognises.
  std::set<std::string> rows;
  std::istringstream lines(list.substr(list.find(".TS")));
  for (std::string line; std::getline(lines, line) && line != ".TE";)
    if (line.find('\t') != std::string::npos && line.rfind("Chip\t", 0) != 0)
      rows.insert(line.substr(0, line.rfind('\t')));
  std::set<std::string> parts;
  for (const sim::ChipPart& part : sim::chip_parts()) {
    if (part.type_code == 0) continue;
    char row[96];
    std::snprintf(row, sizeof row, "%s\t%d\t%02X/%02X\t%u KB", std::string(part.name).c_str(),
                  part.type_code, unsigned{part.manufacturer_code}, unsigned{part.device_code},
                  static_cast<unsigned>(part.size_bytes / 1024));
    parts.insert(row);
  }
  EXPECT_EQ(rows, parts);
}

TEST(RomwriteManual, AnswersTheTechniciansQuestions) {
  const std::string page = testing_support::manual_words("romwrite.1");
  for (const char* title : {"OPTIONS", "PREPARING THE PC", "SUPPORTED ADAPTERS AND CHIPS",
                            "WHEN A WRITE FAILS", "SECURE BOOT", "EXIT STATUS", "EXAMPLES"})
    EXPECT_FALSE(section(page, title).empty()) << title;
  for (const char* fact : {"romwrite_static", "/unbind", "/bind", "findmnt", ".B :\n", "/F",
                           "Do not switch the PC off"})
    EXPECT_NE(page.find(fact), std::string::npos) << fact;
}

TEST(RomwriteManual, IsOfTheBuildsVersionAndRendersWithoutWarnings) {
  for (const char* name : {"romwrite.1", "romsim.1"}) {
    SCOPED_TRACE(name);
    const std::string page = testing_support::manual_source(name);
    EXPECT_NE(page.find("\"romwrite " ROMWRITE_VERSION "\""), std::string::npos);
  }
  EXPECT_EQ(testing_support::manual_render_warnings("romwrite.1"), "");
}

}  // namespace
}  // namespace realpc
