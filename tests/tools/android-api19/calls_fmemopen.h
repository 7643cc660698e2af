// A header whose inline function calls fmemopen, which arrived in API 23.
#pragma once
#include <stddef.h>
#include <stdio.h>

inline FILE* openText(char* text, size_t size) { return fmemopen(text, size, "r"); }
