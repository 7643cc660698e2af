// Bionic's header renames dprintf to fdprintf below API 21, which API 19 exports.
#include <stdio.h>

int report(int fd, int value) { return dprintf(fd, "VALUE=%d\n", value); }
