#include "platform/process_identity.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace morvel_core::platform {

unsigned effective_user() { return static_cast<unsigned>(::geteuid()); }

bool may_give_files_away() { return ::geteuid() == 0; }

unsigned new_file_permissions() {
  // umask() can only be read by setting it, which would race with any other
  // thread creating a file; the kernel shows it in the process's status.
  std::FILE* status = std::fopen("/proc/self/status", "re");
  if (status == nullptr) return 0600;
  unsigned mask = 077;
  char line[256];
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, "Umask:", 6) == 0) {
      char* end = nullptr;
      const unsigned long value = std::strtoul(line + 6, &end, 8);
      if (end != line + 6) mask = static_cast<unsigned>(value & 0777);
      break;
    }
  }
  std::fclose(status);
  return 0666 & ~mask;
}

}  // namespace morvel_core::platform
