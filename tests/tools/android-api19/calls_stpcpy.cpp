// stpcpy arrived in API 21: Bionic's header hides it at API 19.
#include <string.h>

char* appendName(char* out, const char* name) { return stpcpy(out, name); }
