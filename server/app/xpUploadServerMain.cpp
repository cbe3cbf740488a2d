// xpupload-server: the reference upload server as a program (filled in with the server).
#include <cstdio>

int main() {
  std::fprintf(stderr, "xpupload-server: not built yet\n");
  return 1;
}
