#include "romsim/app.hpp"

int main(int argc, char** argv) { return romsim::main_entry(argc, argv); }
