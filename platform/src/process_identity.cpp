#include "platform/process_identity.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace morvel::platform {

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
      unsigned value = 0;
      if (std::sscanf(line + 6, "%o", &value) == 1) mask = value & 0777;
      break;
    }
  }
  std::fclose(status);
  return 0666 & ~mask;
}

}  // namespace morvel::platform
