#include "romwrite/app.hpp"

int main(int argc, char** argv) { return romwrite_cli::main_entry(argc, argv); }
