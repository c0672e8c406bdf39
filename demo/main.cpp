// orbdemo [NOALERT]: the demonstration program.
#include "demo/demo.h"

int main(int argc, char** argv) { return orb::demo::runProgram(argc, argv); }
