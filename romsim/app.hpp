// romsim: init, run, show and mkimage; maps every error to its exit status.
#pragma once

namespace romsim {

int main_entry(int argc, char** argv);

}  // namespace romsim
