// The manual pages of man/ as the tests that keep them in step with the programs read them.
#pragma once

#include <set>
#include <string>

namespace testing_support {

// The roff source of man/<name>.
std::string manual_source(const std::string& name);

// The same with roff's "\-" written as "-", so that an option reads as a user types it.
std::string manual_words(const std::string& name);

// What groff says about the page, rendered for a terminal with every warning on (tables through
// tbl): empty for a page that renders cleanly. A missing groff says so.
std::string manual_render_warnings(const std::string& name);

// The options a --help text lists ("-m,--machine DIR" gives "-m" and "--machine").
std::set<std::string> help_options(const std::string& help);

}  // namespace testing_support
