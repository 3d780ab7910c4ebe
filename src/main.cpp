// vellmar: the desktop control centre's entry point.
#include <cstdio>
#include <string_view>

#include "core/logging.h"

int main(int argc, char** argv) {
  vellmar::logging::init_console();
  if (argc >= 2) {
    std::string_view arg = argv[1];
    if (arg == "--version" || arg == "-V") {
      std::printf("vellmar %s\n", VELLMAR_VERSION);
      return 0;
    }
    std::fprintf(stderr, "vellmar: unknown argument '%s' (try --version)\n", argv[1]);
    return 2;
  }
  std::fprintf(stderr, "vellmar: the application cannot start yet; only --version is available\n");
  return 2;
}
