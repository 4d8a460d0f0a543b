/*
 * Passes the command line on and returns its result as exit status.
 */
#include "romwrite/app.hpp"

int main(int argc, char** argv) { return realpc::main_entry(argc, argv); }
