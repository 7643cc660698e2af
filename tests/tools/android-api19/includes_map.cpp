// A standard header that the command does not include, so the carried libc++
// headers lack it: the check must say how to carry it.
#include <map>

int main() { return static_cast<int>(std::map<int, int>().size()); }
