#include "platform/mapped_file.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <mutex>
#include <utility>

namespace morvel_core::platform {

namespace {

// The mappings the SIGBUS handler looks after. A fixed table of atomics:
// the handler runs on whichever thread touched the page, at any moment, and
// may take no lock. A mapping that finds no free place is not made.
struct Guard {
  std::atomic<bool> used{false};
  std::atomic<std::uintptr_t> begin{0}, end{0};
  std::atomic<bool> damaged{false};
};
constexpr int kGuards = 256;
Guard guards[kGuards];

struct sigaction previous_action;
std::size_t page_bytes = 4096;
bool guarding = false;

// Leaves the signal to whoever would have had it without us.
void pass_on(int signal, siginfo_t* info, void* context) {
  if ((previous_action.sa_flags & SA_SIGINFO) != 0 && previous_action.sa_sigaction != nullptr) {
    previous_action.sa_sigaction(signal, info, context);
    return;
  }
  if (previous_action.sa_handler != SIG_DFL && previous_action.sa_handler != SIG_IGN) {
    previous_action.sa_handler(signal);
    return;
  }
  // The default action: a fault comes again as the instruction is retried;
  // a signal that was sent is sent again.
  ::sigaction(SIGBUS, &previous_action, nullptr);
  if (info->si_code <= 0) ::raise(signal);
}

void on_sigbus(int signal, siginfo_t* info, void* context) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  if (info->si_code > 0) {
    for (Guard& guard : guards) {
      if (!guard.used.load(std::memory_order_acquire)) continue;
      if (address < guard.begin.load(std::memory_order_acquire) ||
          address >= guard.end.load(std::memory_order_acquire)) {
        continue;
      }
      // A page of zeros where the file's page could not be had; mmap is a
      // plain system call, safe here.
      // NOLINTNEXTLINE(performance-no-int-to-ptr): a page's address, once per fault
      void* page = reinterpret_cast<void*>(address & ~(std::uintptr_t{page_bytes} - 1));
      if (::mmap(page, page_bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED) break;
      guard.damaged.store(true, std::memory_order_release);
      return;
    }
  }
  pass_on(signal, info, context);
}

bool install_guard() {
  static std::once_flag once;
  std::call_once(once, [] {
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page > 0) page_bytes = static_cast<std::size_t>(page);
    struct sigaction action = {};
    action.sa_sigaction = on_sigbus;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&action.sa_mask);
    guarding = ::sigaction(SIGBUS, &action, &previous_action) == 0;
  });
  return guarding;
}

int take_guard(std::uintptr_t begin, std::uintptr_t end) {
  for (int i = 0; i < kGuards; ++i) {
    bool expected = false;
    if (guards[i].used.load(std::memory_order_relaxed) ||
        !guards[i].used.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
      continue;
    }
    guards[i].damaged.store(false, std::memory_order_relaxed);
    guards[i].begin.store(begin, std::memory_order_release);
    guards[i].end.store(end, std::memory_order_release);
    return i;
  }
  return -1;
}

void give_guard(int i) {
  guards[i].end.store(0, std::memory_order_release);
  guards[i].begin.store(0, std::memory_order_release);
  guards[i].used.store(false, std::memory_order_release);
}

}  // namespace

std::size_t MappedFile::page_size() {
  install_guard();
  return page_bytes;
}

MappedFile MappedFile::map(const File& file, std::uint64_t offset, std::size_t n) {
  MappedFile mapped;
  if (n == 0 || !file.is_open() || !install_guard() || offset % page_bytes != 0) return mapped;
  void* data = ::mmap(nullptr, n, PROT_READ, MAP_SHARED, file.fd_, static_cast<off_t>(offset));
  if (data == MAP_FAILED) return mapped;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const int guard = take_guard(begin, begin + n);
  if (guard < 0) {
    ::munmap(data, n);
    return mapped;
  }
  mapped.data_ = static_cast<const std::uint8_t*>(data);
  mapped.size_ = n;
  mapped.guard_ = guard;
  return mapped;
}

MappedFile::~MappedFile() { close(); }

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      guard_(std::exchange(other.guard_, -1)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    close();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    guard_ = std::exchange(other.guard_, -1);
  }
  return *this;
}

bool MappedFile::damaged() const { return guard_ >= 0 && guards[guard_].damaged.load(std::memory_order_acquire); }

void MappedFile::release(std::size_t offset, std::size_t n) {
  if (data_ == nullptr || offset >= size_) return;
  n = std::min(n, size_ - offset);
  const std::size_t first = (offset + page_bytes - 1) / page_bytes * page_bytes;
  const std::size_t last = offset + n == size_ ? size_ : (offset + n) / page_bytes * page_bytes;
  if (last <= first) return;
  // The pages are the file's (or zeros put in their place): dropping them
  // loses nothing.
  ::madvise(const_cast<std::uint8_t*>(data_) + first, last - first, MADV_DONTNEED);
}

void MappedFile::close() {
  if (data_ == nullptr) return;
  // Off the handler's table before the addresses can be anyone else's.
  give_guard(guard_);
  ::munmap(const_cast<std::uint8_t*>(data_), size_);
  data_ = nullptr;
  size_ = 0;
  guard_ = -1;
}

}  // namespace morvel_core::platform
