/*
 * Hands the arguments to door::run, whose result becomes the exit status.
 */
#include "door.h"

int main(int argc, char** argv) { return door::run(argc, argv); }
