/*
 * Passes the arguments to runTorvane, whose result becomes the exit status.
 */
#include "app/main_window.h"

int main(int argc, char** argv) { return runTorvane(argc, argv); }
