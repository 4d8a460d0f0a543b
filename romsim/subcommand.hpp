// A subcommand as its own file describes it: its name, its options bound to the fields of its
// options struct, and its callback, in the calls of the command-line library (add_option,
// add_flag, check, callback ...). Only command_line.cpp includes that library, which is costly
// to compile; it turns each description into the parser's subcommand.
//
//   Subcommand show_command() {
//     auto options = std::make_shared<ShowOptions>();
//     Subcommand command("show", "Show the machine ...");
//     command.add_option("-m,--machine", options->machine_dir, "the machine's folder");
//     command.callback(options, [](const ShowOptions& o) { return run_show(o, std::cout); });
//     return command;
//   }
#pragma once

#include <any>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace romsim {

// One option or positional word: a name with dashes is an option, one without a positional.
struct SubcommandOption {
  enum class Kind { text, words, flag, function };

  // The modifiers of the library's options.
  SubcommandOption& required() {
    is_required = true;
    return *this;
  }
  // `validator` gives an empty text for a good value, else what is wrong with it.
  SubcommandOption& check(std::function<std::string(const std::string&)> validator) {
    checks.push_back(std::move(validator));
    return *this;
  }
  SubcommandOption& type_name(std::string name) {
    type = std::move(name);
    return *this;
  }
  SubcommandOption& default_str(std::string text) {
    default_text = std::move(text);
    return *this;
  }

  Kind kind = Kind::text;
  std::string names;  // "-m,--machine", "--force", "DIR"
  std::string help;
  std::string* text = nullptr;                     // Kind::text
  std::vector<std::string>* words = nullptr;       // Kind::words
  bool* flag = nullptr;                            // Kind::flag
  std::function<void(const std::string&)> assign;  // Kind::function: takes a checked value
  bool is_required = false;
  std::vector<std::function<std::string(const std::string&)>> checks;
  std::optional<std::string> type;
  std::optional<std::string> default_text;
};

class Subcommand {
 public:
  Subcommand(std::string name, std::string description)
      : name_(std::move(name)), description_(std::move(description)) {}

  SubcommandOption& add_option(std::string names, std::string& into, std::string help) {
    SubcommandOption& option = add(SubcommandOption::Kind::text, std::move(names), std::move(help));
    option.text = &into;
    return option;
  }
  SubcommandOption& add_option(std::string names, std::vector<std::string>& into,
                               std::string help) {
    SubcommandOption& option =
        add(SubcommandOption::Kind::words, std::move(names), std::move(help));
    option.words = &into;
    return option;
  }
  SubcommandOption& add_flag(std::string names, bool& into, std::string help) {
    SubcommandOption& option = add(SubcommandOption::Kind::flag, std::move(names), std::move(help));
    option.flag = &into;
    return option;
  }
  SubcommandOption& add_option_function(std::string names,
                                        std::function<void(const std::string&)> assign,
                                        std::string help) {
    SubcommandOption& option =
        add(SubcommandOption::Kind::function, std::move(names), std::move(help));
    option.assign = std::move(assign);
    return option;
  }
  // A subcommand of this one ("trace expand"); a command with any needs one of them.
  Subcommand& add_subcommand(std::string name, std::string description) {
    return subcommands_.emplace_back(std::move(name), std::move(description));
  }
  void footer(std::string text) { footer_ = std::move(text); }
  // What the subcommand does once its words are parsed: `run` on the options, giving the exit
  // status. The options live as long as the callback.
  template <class Options>
  void callback(std::shared_ptr<Options> options, std::function<int(const Options&)> run) {
    options_ = options;
    run_ = [options, run = std::move(run)] { return run(*options); };
  }
  // The same for a subcommand without options.
  void callback(std::function<int()> run) { run_ = std::move(run); }

  const std::string& name() const { return name_; }
  const std::string& description() const { return description_; }
  const std::string& footer_text() const { return footer_; }
  const std::deque<SubcommandOption>& options() const { return options_list_; }
  const std::list<Subcommand>& subcommands() const { return subcommands_; }
  // The std::shared_ptr<Options> given to callback(); empty before.
  const std::any& options_held() const { return options_; }
  const std::function<int()>& run() const { return run_; }

 private:
  SubcommandOption& add(SubcommandOption::Kind kind, std::string names, std::string help) {
    SubcommandOption& option = options_list_.emplace_back();
    option.kind = kind;
    option.names = std::move(names);
    option.help = std::move(help);
    return option;
  }

  std::string name_;
  std::string description_;
  std::string footer_;
  // A reference handed out stays good while more are added.
  std::deque<SubcommandOption> options_list_;
  std::list<Subcommand> subcommands_;  // a list: it may hold its own, incomplete type
  std::any options_;
  std::function<int()> run_;
};

}  // namespace romsim
