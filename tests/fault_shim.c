// Faults on demand for the end-to-end tests, loaded into a built program with
// LD_PRELOAD. It stands between the program and the C library's file calls
// and, as the environment asks:
//
//   FAULT_FILE=SUFFIX          the file whose name ends in SUFFIX is the target
//   FAULT_WRITE_ENOSPC_AFTER=N writes to the target fail with ENOSPC once N
//                              bytes have gone to it (the disk is full)
//   FAULT_READ_EIO_AFTER=N     reads of the target fail with EIO once N bytes
//                              have come from it (a bad sector)
//   FAULT_NO_RENAME_FLAGS=1    renames with flags fail with EINVAL, as on a
//                              file system that knows none of them
//   FAULT_OPEN_ERRNO=E         opens of the target fail with errno E (EMFILE,
//                              EACCES, EIO, ...: the name of the constant)
//   FAULT_RENAME_ERRNO=E       renames to the target fail with errno E
//   FAULT_DIR_FSYNC_ERRNO=E    syncs of any directory fail with errno E
//   FAULT_TRUNCATE_ERRNO=E     truncations of the target fail with errno E
//   FAULT_UNLINK_ERRNO=E       deletions of the target fail with errno E
//   FAULT_FREE_BYTES=N         every file system has N bytes free (a disk
//                              nearly full, asked by fstatvfs), less what the
//                              process has written since it began
//   FAULT_TOTAL_BYTES=N        and N bytes in all (with FAULT_FREE_BYTES)
//
//   FAULT_SWAP_ON_CREATE=SUFFIX   once a file whose name ends in SUFFIX has
//   FAULT_SWAP_FROM=PATH          been created (the Nth time: FAULT_SWAP_AT,
//   FAULT_SWAP_TO=PATH            1 by default), PATH FROM is renamed over
//   FAULT_SWAP_AT=N               PATH TO: another user who may write to the
//                                 directory swaps a file under the run
//
// Without FAULT_FILE, every file is the target of the *_ERRNO faults.
//
//   FAULT_EVENT_AT=N           at the Nth event, before it happens, the process
//   FAULT_EVENT_ACTION=kill|stop  is killed (SIGKILL, the default) or stopped
//                              (SIGSTOP: another run can go meanwhile)
//   FAULT_EVENT_CALLS=a,b      the calls that count as events (default: all of
//                              create, write, fsync, truncate, chmod, rename,
//                              link, unlink; open, any opening by a name that
//                              creates nothing, counts only where listed)
//   FAULT_EVENT_FILE=SUFFIX    only calls on a name ending in SUFFIX count
//                              (calls on descriptors not opened by a name
//                              never count)
//   FAULT_EVENT_LOG=PATH       every event is appended to PATH as a line
//                              "N call name", written before it is acted on
//   FAULT_EVENT_DELAY_US=N     every event waits N microseconds before it
//                              happens (a slow disk; races with another run)
//
// Byte counts are summed over every opening of the target in the process. A
// descriptor is known by the name it was opened by (a duplicate by its
// original's), and by the name a rename gives that name since: a file held
// open across its rename is the target by its new name.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

enum { kMaxFds = 1024, kNameLength = 256 };

static char fd_names[kMaxFds][kNameLength];  // name each descriptor was opened by

static long long written_to_target, written_in_all, read_from_target, events, swap_creations;

static long long number_from(const char* variable) {
  const char* text = getenv(variable);
  return text != NULL && *text != '\0' ? atoll(text) : -1;
}

static int ends_with(const char* name, const char* suffix) {
  if (name == NULL || suffix == NULL || *suffix == '\0') return 0;
  const size_t n = strlen(name), s = strlen(suffix);
  return n >= s && strcmp(name + n - s, suffix) == 0;
}

static const char* fd_name(int fd) { return fd >= 0 && fd < kMaxFds ? fd_names[fd] : ""; }

static int is_target(int fd) { return ends_with(fd_name(fd), getenv("FAULT_FILE")); }

// The errno a *_ERRNO setting names, or 0 when it is unset.
static int fault_errno(const char* variable) {
  static const struct {
    const char* name;
    int value;
  } known[] = {{"EIO", EIO},       {"ENOSPC", ENOSPC}, {"EMFILE", EMFILE}, {"ENFILE", ENFILE},
               {"EACCES", EACCES}, {"EPERM", EPERM},   {"EROFS", EROFS},   {"EDQUOT", EDQUOT}};
  const char* text = getenv(variable);
  if (text == NULL || *text == '\0') return 0;
  for (size_t i = 0; i < sizeof known / sizeof known[0]; ++i) {
    if (strcmp(text, known[i].name) == 0) return known[i].value;
  }
  return EIO;
}

// Whether a *_ERRNO fault applies to the file of this name.
static int names_target(const char* name) {
  const char* target = getenv("FAULT_FILE");
  return target == NULL || *target == '\0' || ends_with(name, target);
}

// Fails the call with the errno that variable names when it applies to name:
// returns -1 with errno set, or 0 to let the call go on.
static int injected(const char* variable, const char* name) {
  const int error = fault_errno(variable);
  if (error == 0 || !names_target(name)) return 0;
  errno = error;
  return -1;
}

static void remember(int fd, const char* path) {
  if (fd < 0 || fd >= kMaxFds) return;
  snprintf(fd_names[fd], kNameLength, "%s", path != NULL ? path : "");
}

// Whether call appears in the comma-separated list (or the list is unset,
// for every call but an open).
static int call_counts(const char* call) {
  const char* list = getenv("FAULT_EVENT_CALLS");
  if (list == NULL || *list == '\0') return strcmp(call, "open") != 0;
  const size_t n = strlen(call);
  for (const char* at = list; at != NULL; at = strchr(at, ',')) {
    if (*at == ',') ++at;
    if (strncmp(at, call, n) == 0 && (at[n] == ',' || at[n] == '\0')) return 1;
  }
  return 0;
}

// Counts one event and acts on it when it is the chosen one. Talks to the
// kernel directly so that logging is no event of its own.
static void event(const char* call, const char* name) {
  // Descriptors that the program did not open by name belong to the C
  // library or to another preloaded library, which do not always make the
  // same calls: counting them would move the kill points from run to run.
  if (name == NULL || *name == '\0') return;
  const char* only = getenv("FAULT_EVENT_FILE");
  if (only != NULL && *only != '\0' && !ends_with(name, only)) return;
  if (!call_counts(call)) return;
  ++events;
  const char* log = getenv("FAULT_EVENT_LOG");
  if (log != NULL && *log != '\0') {
    char line[kNameLength + 64];
    const int length = snprintf(line, sizeof line, "%lld %s %s\n", events, call, name != NULL ? name : "");
    const long fd = syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      syscall(SYS_write, fd, line, (size_t)length);
      syscall(SYS_close, fd);
    }
  }
  const long long delay = number_from("FAULT_EVENT_DELAY_US");
  if (delay > 0) {
    const struct timespec pause = {(time_t)(delay / 1000000), (long)(delay % 1000000) * 1000};
    syscall(SYS_nanosleep, &pause, NULL);
  }
  if (events != number_from("FAULT_EVENT_AT")) return;
  const char* action = getenv("FAULT_EVENT_ACTION");
  raise(action != NULL && strcmp(action, "stop") == 0 ? SIGSTOP : SIGKILL);
}

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

// The swap that FAULT_SWAP_* ask for, after a creation of path.
static void swap_after_create(const char* path) {
  if (!ends_with(path, getenv("FAULT_SWAP_ON_CREATE"))) return;
  const long long at = number_from("FAULT_SWAP_AT");
  if (++swap_creations != (at > 0 ? at : 1)) return;
  const char* from = getenv("FAULT_SWAP_FROM");
  const char* to = getenv("FAULT_SWAP_TO");
  if (from != NULL && to != NULL) syscall(SYS_renameat, AT_FDCWD, from, AT_FDCWD, to);
}

static int opened(int fd, const char* path, int flags) {
  if (fd >= 0) remember(fd, path);
  if (fd >= 0 && (flags & O_CREAT)) swap_after_create(path);
  return fd;
}

// Counts a creation or an opening, and fails the open where asked: -1 then.
static int before_open(const char* path, int flags) {
  event(flags & O_CREAT ? "create" : "open", path);
  return injected("FAULT_OPEN_ERRNO", path);
}

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = (flags & O_CREAT) ? va_arg(args, mode_t) : 0;
  va_end(args);
  if (before_open(path, flags) != 0) return -1;
  return opened(NEXT(open)(path, flags, mode), path, flags);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = (flags & O_CREAT) ? va_arg(args, mode_t) : 0;
  va_end(args);
  if (before_open(path, flags) != 0) return -1;
  return opened(NEXT(open64)(path, flags, mode), path, flags);
}

int openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = (flags & O_CREAT) ? va_arg(args, mode_t) : 0;
  va_end(args);
  if (before_open(path, flags) != 0) return -1;
  return opened(NEXT(openat)(dir, path, flags, mode), path, flags);
}

int openat64(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = (flags & O_CREAT) ? va_arg(args, mode_t) : 0;
  va_end(args);
  if (before_open(path, flags) != 0) return -1;
  return opened(NEXT(openat64)(dir, path, flags, mode), path, flags);
}

// A duplicate goes by its original's name.
static int duplicated(int fd, int copy) {
  if (copy >= 0 && copy < kMaxFds && copy != fd) {
    char name[kNameLength];
    snprintf(name, sizeof name, "%s", fd_name(fd));
    remember(copy, name);
  }
  return copy;
}

int dup(int fd) { return duplicated(fd, NEXT(dup)(fd)); }

int dup2(int fd, int to) { return duplicated(fd, NEXT(dup2)(fd, to)); }

int dup3(int fd, int to, int flags) { return duplicated(fd, NEXT(dup3)(fd, to, flags)); }

// fcntl's third argument is an int or a pointer, passed on as it came.
static int fcntl_through(int (*next)(int, int, ...), int fd, int command, void* argument) {
  const int result = next(fd, command, argument);
  return command == F_DUPFD || command == F_DUPFD_CLOEXEC ? duplicated(fd, result) : result;
}

int fcntl(int fd, int command, ...) {
  va_list args;
  va_start(args, command);
  void* argument = va_arg(args, void*);
  va_end(args);
  return fcntl_through(NEXT(fcntl), fd, command, argument);
}

int fcntl64(int fd, int command, ...) {
  va_list args;
  va_start(args, command);
  void* argument = va_arg(args, void*);
  va_end(args);
  return fcntl_through(NEXT(fcntl64), fd, command, argument);
}

int close(int fd) {
  remember(fd, "");
  return NEXT(close)(fd);
}

// How many of n bytes may still go to fd before the disk is full; -1 when
// there is no limit.
static ssize_t room_for(int fd, size_t n) {
  const long long limit = number_from("FAULT_WRITE_ENOSPC_AFTER");
  if (limit < 0 || !is_target(fd)) return -1;
  const long long left = limit - written_to_target;
  return left <= 0 ? 0 : (ssize_t)(n < (size_t)left ? n : (size_t)left);
}

ssize_t write(int fd, const void* data, size_t n) {
  event("write", fd_name(fd));
  const ssize_t room = room_for(fd, n);
  if (room == 0 && n > 0) {
    errno = ENOSPC;
    return -1;
  }
  const ssize_t put = NEXT(write)(fd, data, room < 0 ? n : (size_t)room);
  if (put > 0 && is_target(fd)) written_to_target += put;
  if (put > 0 && *fd_name(fd) != '\0') written_in_all += put;
  return put;
}

ssize_t pwrite(int fd, const void* data, size_t n, off_t offset) {
  event("write", fd_name(fd));
  const ssize_t room = room_for(fd, n);
  if (room == 0 && n > 0) {
    errno = ENOSPC;
    return -1;
  }
  const ssize_t put = NEXT(pwrite)(fd, data, room < 0 ? n : (size_t)room, offset);
  if (put > 0 && is_target(fd)) written_to_target += put;
  if (put > 0 && *fd_name(fd) != '\0') written_in_all += put;
  return put;
}

ssize_t pwrite64(int fd, const void* data, size_t n, off_t offset) { return pwrite(fd, data, n, offset); }

// How many of n bytes may still come from fd before the bad sector; -1 when
// there is none.
static ssize_t readable(int fd, size_t n) {
  const long long limit = number_from("FAULT_READ_EIO_AFTER");
  if (limit < 0 || !is_target(fd)) return -1;
  const long long left = limit - read_from_target;
  return left <= 0 ? 0 : (ssize_t)(n < (size_t)left ? n : (size_t)left);
}

ssize_t read(int fd, void* data, size_t n) {
  const ssize_t allowed = readable(fd, n);
  if (allowed == 0 && n > 0) {
    errno = EIO;
    return -1;
  }
  const ssize_t got = NEXT(read)(fd, data, allowed < 0 ? n : (size_t)allowed);
  if (got > 0 && is_target(fd)) read_from_target += got;
  return got;
}

ssize_t pread(int fd, void* data, size_t n, off_t offset) {
  const ssize_t allowed = readable(fd, n);
  if (allowed == 0 && n > 0) {
    errno = EIO;
    return -1;
  }
  const ssize_t got = NEXT(pread)(fd, data, allowed < 0 ? n : (size_t)allowed, offset);
  if (got > 0 && is_target(fd)) read_from_target += got;
  return got;
}

ssize_t pread64(int fd, void* data, size_t n, off_t offset) { return pread(fd, data, n, offset); }

// A copy inside the kernel is a write to its target. Faults on either file
// are left to the programs' own read and write path, which they fall back to
// when the kernel declines: here it declines as between two file systems.
ssize_t copy_file_range(int in, off_t* in_offset, int out, off_t* out_offset, size_t n, unsigned flags) {
  event("write", fd_name(out));
  const int faulty = (number_from("FAULT_WRITE_ENOSPC_AFTER") >= 0 || number_from("FAULT_READ_EIO_AFTER") >= 0) &&
                     (is_target(in) || is_target(out));
  if (faulty) {
    errno = EXDEV;
    return -1;
  }
  const ssize_t copied = NEXT(copy_file_range)(in, in_offset, out, out_offset, n, flags);
  if (copied > 0) written_in_all += copied;
  return copied;
}

// After a rename from `from` to `to` (and back, for an exchange), the
// descriptors opened by one name go by the other.
static void renamed(const char* from, const char* to, int exchanged) {
  for (int fd = 0; fd < kMaxFds; ++fd) {
    if (strcmp(fd_names[fd], from) == 0) {
      remember(fd, to);
    } else if (exchanged && strcmp(fd_names[fd], to) == 0) {
      remember(fd, from);
    }
  }
}

int unlink(const char* path) {
  event("unlink", path);
  if (injected("FAULT_UNLINK_ERRNO", path) != 0) return -1;
  return NEXT(unlink)(path);
}

int unlinkat(int dir, const char* path, int flags) {
  event("unlink", path);
  if (injected("FAULT_UNLINK_ERRNO", path) != 0) return -1;
  return NEXT(unlinkat)(dir, path, flags);
}

int rename(const char* from, const char* to) {
  event("rename", to);
  if (injected("FAULT_RENAME_ERRNO", to) != 0) return -1;
  const int result = NEXT(rename)(from, to);
  if (result == 0) renamed(from, to, 0);
  return result;
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  event("rename", to);
  if (injected("FAULT_RENAME_ERRNO", to) != 0) return -1;
  const int result = NEXT(renameat)(from_dir, from, to_dir, to);
  if (result == 0) renamed(from, to, 0);
  return result;
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
  event("rename", to);
  if (injected("FAULT_RENAME_ERRNO", to) != 0) return -1;
  if (flags != 0 && number_from("FAULT_NO_RENAME_FLAGS") == 1) {
    errno = EINVAL;
    return -1;
  }
  const int result = NEXT(renameat2)(from_dir, from, to_dir, to, flags);
  if (result == 0) renamed(from, to, (flags & RENAME_EXCHANGE) != 0);
  return result;
}

int link(const char* from, const char* to) {
  event("link", to);
  return NEXT(link)(from, to);
}

// Whether fd is a directory whose sync is to fail: -1 with errno set then.
static int failing_directory_sync(int fd) {
  const int error = fault_errno("FAULT_DIR_FSYNC_ERRNO");
  struct stat info;
  if (error == 0 || fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode)) return 0;
  errno = error;
  return -1;
}

int fsync(int fd) {
  event("fsync", fd_name(fd));
  if (failing_directory_sync(fd) != 0) return -1;
  return NEXT(fsync)(fd);
}

int fdatasync(int fd) {
  event("fsync", fd_name(fd));
  if (failing_directory_sync(fd) != 0) return -1;
  return NEXT(fdatasync)(fd);
}

int ftruncate(int fd, off_t length) {
  event("truncate", fd_name(fd));
  if (injected("FAULT_TRUNCATE_ERRNO", fd_name(fd)) != 0) return -1;
  return NEXT(ftruncate)(fd, length);
}

int fchmod(int fd, mode_t mode) {
  event("chmod", fd_name(fd));
  return NEXT(fchmod)(fd, mode);
}

int chmod(const char* path, mode_t mode) {
  event("chmod", path);
  return NEXT(chmod)(path, mode);
}

int fstatvfs(int fd, struct statvfs* info) {
  const int result = NEXT(fstatvfs)(fd, info);
  const long long free_bytes = number_from("FAULT_FREE_BYTES");
  if (result == 0 && free_bytes >= 0) {
    const long long total = number_from("FAULT_TOTAL_BYTES");
    const long long left = free_bytes > written_in_all ? free_bytes - written_in_all : 0;
    info->f_frsize = 1;
    info->f_bavail = (fsblkcnt_t)left;
    info->f_bfree = (fsblkcnt_t)left;
    if (total >= 0) info->f_blocks = (fsblkcnt_t)total;
  }
  return result;
}

int fstatvfs64(int fd, struct statvfs64* info) {
  const int result = NEXT(fstatvfs64)(fd, info);
  const long long free_bytes = number_from("FAULT_FREE_BYTES");
  if (result == 0 && free_bytes >= 0) {
    const long long total = number_from("FAULT_TOTAL_BYTES");
    const long long left = free_bytes > written_in_all ? free_bytes - written_in_all : 0;
    info->f_frsize = 1;
    info->f_bavail = (fsblkcnt64_t)left;
    info->f_bfree = (fsblkcnt64_t)left;
    if (total >= 0) info->f_blocks = (fsblkcnt64_t)total;
  }
  return result;
}
