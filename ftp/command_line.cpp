/*
 * Defines the shared buffer once; static storage starts it zeroed.
 */
#include "ftp/command_line.h"

char commandLine[CommandLineSize];
