/*
 * Maps the start of a file read-only and, while that mapping lives, turns a SIGBUS into a message
 * on standard output and an exit. map copies the message and exit code into file-wide state, which
 * the handler reads. release unmaps and puts the earlier signal action back.
 */
#include "platform/mapped_file.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <utility>

namespace mo {

namespace {

char fault_message[8192];
std::size_t fault_length = 0;
int fault_exit_code = 1;
// Room for one saved action: a second live mapping would save on_bus_error itself here.
struct sigaction previous_action;

void on_bus_error(int) {
  // Only async-signal-safe calls here.
  ssize_t ignored = ::write(STDOUT_FILENO, fault_message, fault_length);
  (void)ignored;
  ::_exit(fault_exit_code);
}

}  // namespace

MappedFile::~MappedFile() { release(); }

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), length_(std::exchange(other.length_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    length_ = std::exchange(other.length_, 0);
  }
  return *this;
}

MappedFile MappedFile::map(const File& file, std::size_t length, const std::string& message, int exit_code) {
  MappedFile mapped;
  if (length == 0 || !file.is_open()) return mapped;
  void* memory = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, file.descriptor(), 0);
  if (memory == MAP_FAILED) return mapped;
  // Set before the handler that reads them is installed; a message over 8192 bytes is cut.
  fault_length = std::min(message.size(), sizeof fault_message);
  std::memcpy(fault_message, message.data(), fault_length);
  fault_exit_code = exit_code;
  struct sigaction action {};
  action.sa_handler = on_bus_error;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, &previous_action);
  mapped.data_ = static_cast<std::uint8_t*>(memory);
  mapped.length_ = length;
  return mapped;
}

void MappedFile::release() {
  // Empty and moved-from mappings stop here, leaving the signal action alone.
  if (data_ == nullptr) return;
  ::munmap(data_, length_);
  ::sigaction(SIGBUS, &previous_action, nullptr);
  data_ = nullptr;
}

}  // namespace mo
