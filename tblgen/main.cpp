/*
 * Passes the command line to run, whose result becomes the exit status.
 */
#include "tblgen/tblgen.h"

int main(int argc, char** argv) { return orb::tblgen::run(argc, argv); }
