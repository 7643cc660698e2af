// Declared by hand, dprintf keeps its own name, which API 19 does not export.
extern "C" int dprintf(int fd, const char* format, ...);

int report(int fd, int value) { return dprintf(fd, "VALUE=%d\n", value); }
