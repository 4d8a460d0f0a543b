// Standard input, output and error must be open before a front end opens a file of its own: a file
// given descriptor 1 because it was free would receive the program's screen.
#pragma once

namespace host {

// Opens /dev/null onto each of descriptors 0, 1 and 2 that is closed. False when one could not
// be opened.
bool open_missing_standard_descriptors();

// Points standard error at /dev/null: for a standard error that takes nothing (a pipe nobody
// reads), so that no later note holds the process.
void silence_standard_error();

}  // namespace host
