// A front end's program runs with what the log records of them: one run with the technician's
// keys, or the unattended run, which writes the image into each listed adapter whose ROM is of
// the image's product at an older version, one program run per adapter with the keys answered
// by RunCapture, and names every other adapter with the reason it is left alone. Both fill in
// the log entry's adapters, image, program runs, outcome and reason; the front end adds the
// rest (its backup, an error of its own). When a write's verdict is about to be shown, the entry
// is whole and written then (with the status the verdict gives), so that it is on the disk
// before anyone sees the verdict; `notes` takes a failure to write it.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "harness/adapter_survey.hpp"
#include "harness/run_capture.hpp"
#include "harness/run_log.hpp"
#include "src/platform/platform.hpp"

namespace harness {

inline constexpr const char* kNoAdapterReason = "no supported adapter on this PC";

// Runs the program once with `words` (1..N, without the program's name) and returns its status.
// `found` is the program's list taken before the run.
int run_program_logged(romwrite::Platform& platform, RunCapture& capture,
                       const std::vector<std::string>& words,
                       const std::vector<FoundAdapter>& found, RunLogger& log, std::ostream& notes);

// Why the unattended run leaves `adapter` alone for an image of `product` and `version`; empty
// when it writes it.
std::string reason_left_alone(const FoundAdapter& adapter, std::int16_t product,
                              std::int16_t version);

// The unattended run of the image file `image` (a name the program is given as it is). Each
// adapter left alone is named on `notes`; status 0 when every targeted adapter was written and
// verified, or none was targeted (then said on `notes`), 1 otherwise.
int run_unattended(romwrite::Platform& platform, RunCapture& capture, const std::string& image,
                   const std::vector<FoundAdapter>& found, std::ostream& notes, RunLogger& log);

// What --auto needs: one image file name, no /C or /F (the program's own options), and a backup
// folder (`backup_given`), since every adapter is saved before the first write. Empty when all is
// there, else the sentence that says what is wrong.
std::string unattended_problem(const std::vector<std::string>& words, bool backup_given);

}  // namespace harness
