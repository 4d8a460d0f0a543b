// The subcommands' options: the only place besides the parser itself that needs the command-line
// library, which is costly to compile.
#include "romsim/command_line.hpp"

#include <cctype>
#include <cstdio>
#include <optional>

#include "src/image/image_identify.hpp"

namespace romsim {
namespace {

// The product names the program recognises, in the order it tries them.
std::string known_products() {
  std::string text;
  for (std::int16_t product = 1; product <= static_cast<std::int16_t>(romwrite::kProductCount);
       ++product)
    text += (text.empty() ? "" : ", ") + romwrite::product_display_name(product);
  return text;
}

std::string hex4(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", unsigned{value});
  return text;
}

// A PCI ID as a user writes it: 0x and hex digits, or decimal digits; 0 to 0xFFFF.
std::optional<std::uint16_t> pci_id(const std::string& text) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : digits) {
    const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                      : hex && std::isxdigit(static_cast<unsigned char>(c))
                          ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                          : -1;
    if (digit < 0) return std::nullopt;
    value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
  }
  if (value > 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

void add_pci_id(CLI::App& command, const std::string& name, std::uint16_t& into,
                const std::string& what) {
  command
      .add_option_function<std::string>(
          name, [&into](const std::string& text) { into = *pci_id(text); }, what)
      ->check([](const std::string& text) {
        return pci_id(text)
                   ? std::string()
                   : "\"" + text +
                         "\" is not a PCI ID: 0x0000 to 0xFFFF, in hex (0x1D6E) or decimal";
      })
      ->type_name("ID")
      ->default_str(hex4(into));
}

}  // namespace

CLI::App* setup_init(CLI::App& app, InitOptions& options) {
  CLI::App* command = app.add_subcommand(
      "init", "Make DIR a new lab machine: machine.toml, the chip files and sample images");
  command
      ->add_option("DIR", options.dir,
                   "the folder (made when missing; must not hold a machine.toml)")
      ->required();
  command->add_flag("--force", options.force,
                    "make the lab afresh: replace machine.toml, the chip files and the sample "
                    "images when they exist");
  return command;
}

CLI::App* setup_run(CLI::App& app, RunOptions& options) {
  CLI::App* command = app.add_subcommand(
      "run", "Run ROMWRITE WORD... on the machine; keys come from standard input");
  command
      ->add_option("-m,--machine", options.machine_dir,
                   "the machine's folder (default: here, else the built-in lab machine)")
      ->type_name("DIR");
  command
      ->add_option(
          "--trace", options.trace_file,
          "write every port access, BIOS service call and pause to FILE (a new file, or an empty "
          "one "
          "or an earlier trace; \"-\": standard error), a block of lines that comes again written "
          "once with a repeat line (romsim trace expand writes every line)")
      ->type_name("FILE");
  command->add_flag(
      "--plain-trace", options.plain_trace,
      "write the trace without repeat lines: one line per access, run of identical accesses, "
      "BIOS service call or pause");
  command
      ->add_option("--backup", options.backup_dir,
                   "before the program runs, save each adapter's ROM as DIR/<bus>-<device>.rom")
      ->type_name("DIR");
  command->add_option("WORD", options.words,
                      "the program's command-line words (after -- when one begins with -)");
  command->footer(
      "Standard output carries the program's screen; romsim's own words go to standard error.\n"
      "Exit status: the program's (0 or 1), or 2 for an error of romsim itself.");
  return command;
}

CLI::App* setup_show(CLI::App& app, ShowOptions& options) {
  CLI::App* command =
      app.add_subcommand("show",
                         "Show the machine as the program will find it: each adapter with its "
                         "number in the program's list, or why "
                         "it will not be listed, its chip and the ROM the program reads back");
  command
      ->add_option("-m,--machine", options.machine_dir,
                   "the machine's folder (default: here, else the built-in lab machine)")
      ->type_name("DIR");
  return command;
}

CLI::App* setup_chips(CLI::App& app) {
  return app.add_subcommand(
      "chips",
      "List the chip models with their codes, sizes and timings, the fault keys and the "
      "supported adapters");
}

CLI::App* setup_mkimage(CLI::App& app, MkimageOptions& options) {
  CLI::App* command =
      app.add_subcommand("mkimage", "Write a well-formed 32 KB PCI expansion ROM image");
  command->add_option("OUT", options.out, "the image file to write (a new file unless --force)")
      ->required();
  command->add_flag("--force", options.force,
                    "replace OUT when it exists (never a machine's own file)");
  command
      ->add_option("--product", options.image.product,
                   "the product name in the image's text; the program knows " + known_products() +
                       " (a name holding none of them reads as UNKNOWN)")
      ->type_name("NAME")
      ->required()
      ->check([](const std::string& name) {
        return is_product_text(name)
                   ? std::string()
                   : "\"" + name + "\" is not a product name: 1 to 64 printable characters";
      });
  // The stamp is not named --version: that is romsim's own version.
  command
      ->add_option(
          "--stamp", options.image.version,
          "the version stamp \"Ver X.YZ\" in the image's text: " + std::string(kVersionForms))
      ->type_name("X.YZ")
      ->required()
      ->check([](const std::string& version) {
        return is_version_text(version)
                   ? std::string()
                   : "\"" + version + "\" is not a version stamp: " + std::string(kVersionForms);
      });
  add_pci_id(*command, "--vendor", options.image.vendor, "PCI vendor ID in the PCI data structure");
  add_pci_id(*command, "--device", options.image.device, "PCI device ID in the PCI data structure");
  return command;
}

CLI::App* setup_trace(CLI::App& app, TraceOptions& options) {
  CLI::App* command = app.add_subcommand("trace", "Work with a trace written by run --trace");
  CLI::App* expand = command->add_subcommand(
      "expand", "Write the trace FILE in the plain form to standard output");
  expand->add_option("FILE", options.file, "the trace (\"-\": standard input)")->required();
  expand->footer(
      "The plain form (run --plain-trace), one line per event, T= the simulated time in us:\n"
      "  T=<us> <in|out><8|16|32> <port:4 hex> <value:2|4|8 hex>[ x<count>]   port access(es)\n"
      "  T=<us> bios B10A <bus:2> <devfn:2> <reg:4> -> <value:8> <CY|NC>      PCI BIOS call\n"
      "  T=<us> pause <iterations>                                           CPU pause\n"
      "The block form (run --trace) writes a block that comes again once, then\n"
      "  repeat <k> x<n> +<period> <rule>...\n"
      "the k lines above n times in all, each time <period> us later; per line \"=\" the same "
      "value,\n"
      "\"+hex\" growing by hex, \"^hex\" the line above's value with those bits flipped, \"*\" "
      "listed\n"
      "in the \": <hex>\" data lines that follow. Expanding gives the plain form of the same run\n"
      "byte for byte; romsim's own words on standard error (\"romsim: ...\") pass through.");
  command->require_subcommand(1);
  return command;
}

}  // namespace romsim
