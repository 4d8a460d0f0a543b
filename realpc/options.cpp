// The one file of romwrite that includes the command-line library, which is costly to compile.
#include "realpc/options.hpp"

#include <memory>
#include <sstream>

#include <CLI/CLI.hpp>

#include "host/empty_values.hpp"
#include "host/text_wrap.hpp"

namespace realpc {
namespace {

constexpr std::size_t kScreenWidth = 80;

// Lines of `text` (paragraphs split at its line feeds) wrapped to `width`, each indented by
// `indent`, the first by `first_indent` (which may hold text of its own).
std::string wrapped(const std::string& text, std::size_t width, const std::string& first_indent,
                    const std::string& indent) {
  // The loop also runs when `at` equals the size, so an empty text or one that ends in a line feed
  // still hands a last empty paragraph to wrap_words. For "a\n\nb" the paragraphs are "a", "" and
  // "b", and `at` goes 0, 2, 3, 5. `first` is not reset between paragraphs: first_indent is used
  // once for the whole text.
  std::string out;
  bool first = true;
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    for (const std::string& line : host::wrap_words(text.substr(at, end - at), width)) {
      out += (first ? first_indent : indent) + line + "\n";
      first = false;
    }
    at = end + 1;
  }
  return out;
}

// The help on a screen of 80 columns: the descriptions wrapped at their spaces beside the option
// names, the text above and below the options wrapped as well; no word is cut in two.
class ScreenFormatter final : public CLI::Formatter {
 public:
  // Puts the option's name and its description side by side, with the description starting at the
  // formatter's column and wrapped to what is left of the 80.
  std::string make_option(const CLI::Option* option, bool is_positional) const override {
    const std::string name =
        "  " + make_option_name(option, is_positional) + make_option_opts(option);
    const std::size_t column = get_column_width();
    const std::string indent(column, ' ');
    const std::string description = make_option_desc(option);
    if (description.empty()) return name + "\n";
    // At least one space must remain between name and description. With a column of 30, a name of
    // 29 characters is padded by one space, while one of 30 gets a line of its own and the
    // description starts below it.
    if (name.size() + 1 > column)
      return name + "\n" + wrapped(description, kScreenWidth - column, indent, indent);
    return wrapped(description, kScreenWidth - column,
                   name + std::string(column - name.size(), ' '), indent);
  }
  std::string make_description(const CLI::App* app) const override {
    return wrapped(app->get_description(), kScreenWidth, "", "");
  }
  std::string make_footer(const CLI::App* app) const override {
    return wrapped(app->get_footer(), kScreenWidth, "", "");
  }
};

// The options, bound to `options`.
struct CommandLine {
  // The app writes parsed values straight into `options`, which therefore has to outlive it.
  explicit CommandLine(Options& options);
  CLI::App app;
};

CommandLine::CommandLine(Options& options)
    : app("romwrite: writes a BIOS image into the flash chip of a PCI SCSI host adapter in this PC",
          "romwrite") {
  // Usage: romwrite [OPTIONS] [--] [filename | /C] [/F]
  app.add_option("--pci", options.pci,
                 "how configuration cycles reach the hardware: os (default) through the kernel, "
                 "which keeps "
                 "them from interleaving with its own; direct to the ports 0xCF8-0xCFF, only for a "
                 "PC booted "
                 "to a minimal system with nothing else doing PCI configuration")
      ->check([](const std::string& mode) {
        // For the library an empty string accepts the value and any other text is the error
        // message, which sentence() passes on without rewording.
        return mode == "os" || mode == "direct"
                   ? std::string()
                   : "\"" + mode + "\" is not a way to reach configuration space: os or direct";
      })
      ->type_name("MODE");
  app.add_option("--trace", options.trace_file,
                 "write every port access made on the hardware and every configuration read "
                 "standing in for the "
                 "BIOS service to FILE, - for standard error (T= is microseconds since the start)")
      ->type_name("FILE");
  CLI::Option* backup =
      app.add_option("--backup", options.backup_dir,
                     "before anything is written, save each adapter's whole chip as "
                     "DIR/<bus>-<device>.rom")
          ->type_name("DIR");
  // Excluding --backup means that at most one of the two directories is set, so drive can pick
  // either without weighing them against each other.
  app.add_option("--backup-only", options.backup_only_dir,
                 "save the backups as --backup does and end with status 0, without running the "
                 "program")
      ->type_name("DIR")
      ->excludes(backup);
  app.add_flag(
      "--list", options.list,
      "list the PCI devices the program scans and what it finds behind each adapter, time the "
      "refresh delay on port 61h, and write nothing");
  app.add_option("--log", options.log_file,
                 "append an entry for this run to FILE: the PC, the adapters, the image and its "
                 "SHA-256, each attempt, the verdict, the outcome, the backup files")
      ->type_name("FILE");
  app.add_flag("--identify", options.identify,
               "for each WORD, a file, say what the program would recognise in it, and run "
               "nothing");
  // What --auto needs beside it is not enforced by the parser here; check_options judges that from
  // the filled Options.
  app.add_flag("--auto", options.automatic,
               "write the image WORD, unattended, into every adapter whose ROM is of its product "
               "at an older version, one program run each; needs --backup DIR");
  app.add_option("--simulated-pc", options.simulated_pc,
                 "run on the simulated PC of the romsim machine folder DIR, touching no port")
      ->type_name("DIR");
  // A positional list, so it gathers the words that belong to no option, /C and /F among them. The
  // empty type name keeps a type from being printed after WORD in the help.
  app.add_option("WORD", options.words,
                 "the program's words: an image file name (default BIOS.SYS), /C, /F")
      ->type_name("");
  app.set_version_flag("--version", kVersion);
  app.formatter(std::make_shared<ScreenFormatter>());
  app.footer(
      "Runs as root only, after the adapter's kernel driver has been unbound; take a --backup "
      "first.\n"
      "Standard output carries the program's screen; romwrite's own words go to standard error.\n"
      "Exit status: the program's (0 or 1), or 2 for an error of romwrite itself.");
  // Placed last so that the app already holds its options. Elsewhere an empty string in Options
  // means that the option was not given, so an empty value typed by the user could not be told
  // apart from that.
  host::refuse_empty_values(app);
}

// The parser's error as romwrite's own sentence: an unknown word with the options, a value
// missing, an option given twice; a check's own text as it is.
std::string sentence(const CLI::App& app, const CLI::ParseError& error) {
  // The kind of error is read from its class, but the names and words come from the library's
  // message text, cut at its first ": ". A change in how the library phrases its messages can
  // therefore change these sentences.
  const std::string what = error.what();
  std::string options;
  for (const CLI::Option* option : app.get_options()) {
    if (!option->nonpositional()) continue;
    options += (options.empty() ? "" : ", ") + option->get_name(false, true);
  }
  // From a message that ends in ": --foo" only "--foo" is kept; without a colon the whole message
  // is used.
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    const std::size_t colon = what.find(": ");
    const std::string words = colon == std::string::npos ? what : what.substr(colon + 2);
    return "unknown option or word " + words + "; the options are: " + options;
  }
  const std::size_t colon = what.find(": ");
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr && colon != std::string::npos) {
    const std::string name = what.substr(0, colon);
    // An option given too often and one without its value arrive as the same class; only the "At
    // Most " in the text separates them.
    if (what.find("At Most ", colon) != std::string::npos)
      return name + " is given more than once; give it once";
    // For a message that starts "--log: " the name is "--log" and its type FILE, which gives
    // "--log needs a value: --log FILE". If the name is not found, the sentence ends after "needs
    // a value".
    const CLI::Option* option = app.get_option_no_throw(name);
    const std::string type = option == nullptr ? "" : option->get_type_name();
    return name + " needs a value" + (type.empty() ? "" : ": " + name + " " + type);
  }
  return what;
}

}  // namespace

// `options` is declared before `line`, so it exists for as long as the app is bound to it. Help,
// the version and refused words all leave by exception; a normal return means that there is a run
// to make.
Options parse_command_line(const std::vector<std::string>& words) {
  Options options;
  CommandLine line(options);
  try {
    // CLI11 takes the words last first.
    std::vector<std::string> reversed(words.rbegin(), words.rend());
    line.app.parse(reversed);
  } catch (const CLI::ParseError& error) {
    // Help and version print to standard output and give 0; a bad command line its message and 2.
    if (error.get_exit_code() == 0) {
      // The library's output is caught in strings and travels in the exception, so nothing is
      // printed here.
      std::ostringstream out;
      std::ostringstream err;
      const int status = line.app.exit(error, out, err);
      throw CommandLineExit(status, out.str(), err.str());
    }
    // The library has exit codes of its own for each kind of error; they are replaced by
    // romwrite's 2.
    throw CommandLineExit(
        2, "", "romwrite: " + sentence(line.app, error) + " (romwrite --help lists the options)\n");
  }
  return options;
}

// Builds the command line only to read its definitions, so an option added in the constructor
// appears here without a second list to keep up.
std::vector<std::string> value_option_names() {
  Options options;
  const CommandLine line(options);
  std::vector<std::string> names;
  for (const CLI::Option* option : line.app.get_options()) {
    // A flag such as --list expects at most 0 values and is left out, as is the positional WORD.
    if (option->nonpositional() && option->get_expected_max() != 0)
      names.push_back(option->get_name(false, true));
  }
  return names;
}

// Long names come without their dashes, and an option with several gives one element for each.
// WORD has no long name and adds nothing.
std::vector<std::string> option_long_names() {
  Options options;
  const CommandLine line(options);
  std::vector<std::string> names;
  for (const CLI::Option* option : line.app.get_options()) {
    for (const std::string& name : option->get_lnames()) names.push_back(name);
  }
  return names;
}

}  // namespace realpc
