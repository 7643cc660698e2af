// A format that is not a literal: a warning of the project's flags, so an error.
#include <stdio.h>

int show(const char* format, int value) { return printf(format, value); }
