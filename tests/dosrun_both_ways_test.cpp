// The DOS build of the program against the built-in one: each row is a whole run made twice with
// the built romsim, once as "romsim run" and once as "romsim run --dos ROMWRITE.EXE", each in a
// folder of its own holding the same machine, images and keys. The screen, romsim's notes, the
// exit status, the trace (port accesses with their simulated times, BIOS calls, pauses) and every
// file of the folder afterwards (the chips) must be the same bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sys/wait.h>

#include "support/param_name.hpp"
#include "support/rom_builder.hpp"
#include "support/scripted_platform.hpp"

namespace dosrun_both_ways_test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

struct Adapter {
  int slot = 6;
  const char* io_base = "0xE400";
  const char* chip = "AT29C010A";
  const char* id = "0x5810";
  const char* rom = "a.rom";
  const char* extra = "";  // further lines of the adapter's table
};

std::string adapter_text(const Adapter& a) {
  return std::string("[[adapter]]\nbus = 0\nslot = ") + std::to_string(a.slot) + "\nid = " + a.id +
         "\nio_base = " + a.io_base + "\nchip = \"" + a.chip + "\"\nrom = \"" + a.rom + "\"\n" +
         a.extra;
}

Bytes rom(const char* product, const char* version, std::size_t size = 0x8000) {
  return testing_support::build_rom(
      {.product = product, .version = version, .pci_data = 0x001C, .size = size});
}

struct Row {
  const char* name;
  // Also in the sanitizer build, where a DOS run's memory writes cost several times more (its
  // allocator is behind each one): the rows of every path of the host, not each chip model.
  bool sanitized;
  std::string machine;  // machine.toml
  std::vector<std::pair<std::string, Bytes>> files;
  std::vector<std::string> words;
  std::string keys;
  int status;              // the native run's status, so that each row shows what it is about
  const char* screen_has;  // and a phrase of its screen
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

const Bytes kNewImage = rom("QRS-5810EK", "1.20");

// A 128 KB chip's contents with an image of the product in its first 32 KB.
Bytes chip_with(const char* product, const char* version) { return rom(product, version, 0x20000); }

// A write of the new image onto a blank chip of each model.
Row write_on(const char* name, const char* chip, bool sanitized = false) {
  return {name, sanitized, adapter_text({.chip = chip}), {{"BIOS.SYS", kNewImage}}, {},
          "1",  0,         "Write successfully"};
}

const Row kRows[] = {
    write_on("SST29EE010", "SST29EE010"),
    write_on("W29EE011", "W29EE011"),
    write_on("AT29C256", "AT29C256"),
    write_on("AT29C512", "AT29C512"),
    write_on("AT29C010A", "AT29C010A", true),
    write_on("AM29F010", "AM29F010"),
    write_on("AT49F010", "AT49F010"),
    {"NoChipAndUnknownChip",
     true,
     adapter_text({.chip = "none"}) +
         adapter_text({.slot = 9,
                       .io_base = "0xE800",
                       .chip = "unknown",
                       .rom = "b.rom",
                       .extra = "manufacturer = 0x12\ndevice_code = 0x34\n"}) +
         adapter_text({.slot = 11, .io_base = "0xEC00", .rom = "c.rom"}),
     {{"BIOS.SYS", kNewImage}, {"c.rom", chip_with("QRS-5810EK", "1.10")}},
     {},
     "\x1b",
     1,
     "Adapter No. 1)"},
    {"TwoAdaptersOneWritten",
     false,
     adapter_text({.rom = "a.rom"}) +
         adapter_text({.slot = 9, .io_base = "0xE800", .chip = "AM29F010", .rom = "b.rom"}),
     {{"BIOS.SYS", kNewImage}, {"a.rom", chip_with("QRS-5810EK", "1.10")}},
     {},
     "2 ",
     0,
     "Write successfully"},
    {"Mechanism2AdapterInTheWindow",
     false,
     "[bridge]\nmechanism = 2\nbios = \"absent\"\n" + adapter_text({.slot = 4}) +
         adapter_text({.slot = 17, .io_base = "0xE800", .rom = "b.rom"}),
     {{"BIOS.SYS", kNewImage}, {"a.rom", chip_with("QRS-5810EK", "1.10")}},
     {},
     "1",
     0,
     "Write successfully"},
    {"WrongProduct",
     true,
     adapter_text({}),
     {{"BIOS.SYS", rom("KXT6630EK", "1.30")}, {"a.rom", chip_with("QRS-5810EK", "1.10")}},
     {},
     "1y",
     1,
     "KXT6630EK"},
    {"WrongProductForced",
     false,
     adapter_text({}),
     {{"BIOS.SYS", rom("KXT6630EK", "1.30")}, {"a.rom", chip_with("QRS-5810EK", "1.10")}},
     {"BIOS.SYS", "/F"},
     "1yy",
     0,
     "Write successfully"},
    {"SameVersion",
     false,
     adapter_text({}),
     {{"BIOS.SYS", kNewImage}, {"a.rom", chip_with("QRS-5810EK", "1.20")}},
     {},
     "1y",
     0,
     "same as what is about to be loaded"},
    {"LowerVersionRefused",
     true,
     adapter_text({}),
     {{"BIOS.SYS", kNewImage}, {"a.rom", chip_with("QRS-5810EK", "1.30")}},
     {},
     "1n",
     1,
     "Ver:130"},
    {"Clear",
     false,
     adapter_text({}),
     {{"a.rom", chip_with("QRS-5810EK", "1.10")}},
     {"/C"},
     "1y",
     0,
     "Write successfully"},
    {"MissingFile", true, adapter_text({}), {}, {"NONE.SYS"}, "", 1, ""},
    {"FileOf32769Bytes",
     true,
     adapter_text({}),
     {{"BIG.SYS", rom("QRS-5810EK", "1.20", 0x8001)}},
     {"BIG.SYS"},
     "1",
     1,
     ""},
    {"UsageText", true, adapter_text({}), {}, {"A", "B", "C"}, "", 0, ""},
    {"Escape", true, adapter_text({}), {{"BIOS.SYS", kNewImage}}, {}, "\x1b", 1, ""},
    {"StuckBitAndRetry",
     true,
     adapter_text({.extra = "[adapter.faults]\nstuck = [ { address = 0x1234, or = 0x01 } ]\n"}),
     {{"BIOS.SYS", kNewImage}},
     {},
     "1",
     1,
     "Write fail"},
};

struct Ran {
  int status = -1;
  std::string out, err, trace;
  std::map<std::string, Bytes> files;  // every file of the folder afterwards, the trace's aside
};

Bytes read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes{std::istreambuf_iterator<char>(in), {}};
}

std::string read_text(const fs::path& path) {
  const Bytes bytes = read_bytes(path);
  return std::string(bytes.begin(), bytes.end());
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// The first line where two traces part, for the message of a test that fails.
std::string first_difference(const std::string& a, const std::string& b) {
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  const std::size_t line = a.rfind('\n', at == 0 ? 0 : at - 1);
  const std::size_t from = line == std::string::npos ? 0 : line + 1;
  return "native: " + a.substr(from, a.find('\n', from) - from) +
         "\n   dos: " + b.substr(from, b.find('\n', from) - from);
}

// One run in a fresh folder with the row's files; the executable, when given, in place of the
// built-in program. Bounded by two minutes.
Ran run_once(const Row& row, const std::string& executable) {
  const testing_support::TempFolder folder;
  const fs::path dir = folder.path() / "pc";
  fs::create_directory(dir);
  std::ofstream(dir / "machine.toml") << row.machine;
  for (const auto& [name, bytes] : row.files) {
    std::ofstream out(dir / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  std::ofstream(folder.path() / "keys", std::ios::binary) << row.keys;
  std::string command = "cd " + quoted(dir.string()) + " && timeout 120 " ROMSIM_BINARY " run";
  if (!executable.empty()) command += " --dos " + quoted(executable);
  command += " --trace ../trace --";
  for (const std::string& word : row.words) command += " " + quoted(word);
  command += " <../keys >../out 2>../err";
  const int result = std::system(command.c_str());
  Ran ran;
  ran.status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
  ran.out = read_text(folder.path() / "out");
  ran.err = read_text(folder.path() / "err");
  ran.trace = read_text(folder.path() / "trace");
  for (const fs::directory_entry& entry : fs::directory_iterator(dir))
    ran.files[entry.path().filename().string()] = read_bytes(entry.path());
  ran.files.erase("machine.lock");  // holds the process number of the run
  return ran;
}

class BothWays : public testing::TestWithParam<Row> {};

TEST_P(BothWays, SameScreenStatusTraceAndChips) {
  const Row& row = GetParam();
  const Ran native = run_once(row, "");
  const Ran dos = run_once(row, ROMWRITE_EXE);
  EXPECT_EQ(native.status, row.status) << native.err;
  EXPECT_NE(native.out.find(row.screen_has), std::string::npos) << native.out;
  EXPECT_EQ(dos.status, native.status);
  EXPECT_EQ(dos.out, native.out);
  EXPECT_EQ(dos.err, native.err);
  EXPECT_TRUE(dos.trace == native.trace) << first_difference(native.trace, dos.trace);
  ASSERT_EQ(dos.files.size(), native.files.size());
  for (const auto& [name, bytes] : native.files) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(dos.files.count(name) == 1 && dos.files.at(name) == bytes) << "differs";
  }
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

std::vector<Row> rows_of_this_build() {
  std::vector<Row> rows;
  for (const Row& row : kRows)
    if (row.sanitized || !kSanitized) rows.push_back(row);
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Runs, BothWays, testing::ValuesIn(rows_of_this_build()),
                         testing_support::ParamName());

}  // namespace
}  // namespace dosrun_both_ways_test
