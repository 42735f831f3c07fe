#pragma once
// An open file with a sticky error state, in the manner of a C stream but on a
// plain descriptor. Reaching the end of a file is never an error: reads simply
// come up short.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace morvel_core::platform {

class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens an existing regular file for reading. Fails (returns a closed File
  // with the errno in error_number()) when the name does not exist, cannot be
  // read, or names a directory, a FIFO, a device or anything else that is no
  // plain file.
  static File open_read(const std::string& path);
  // Opens the plain file that path itself names, for reading: never through
  // a symbolic link at the name (errno ELOOP), never a directory (EISDIR)
  // nor anything else that is no plain file (EINVAL), and without waiting
  // on a FIFO. What is checked of such a file holds of what is read from it.
  static File open_named(const std::string& path);
  // Opens path for reading from its start to its end, whatever it leads to
  // but a directory: a FIFO, a device, a descriptor under /proc. Waits for a
  // FIFO's writer, as reading a pipe does.
  static File open_stream(const std::string& path);
  // The process's standard input and standard output, on descriptors of
  // their own: closing them leaves the process's as they are. Closed (with
  // the errno) when the process has none, or has it open the other way only.
  static File standard_input();
  static File standard_output();
  // Creates or truncates a file for writing, and for reading back where
  // its permissions allow.
  static File create(const std::string& path);
  // Creates a new file at path for writing, with at most the permission
  // bits given (the umask may take more away). Never opens a file that
  // exists and never follows a link at the name; fails (errno EEXIST) on
  // any entry there.
  static File create_new(const std::string& path, unsigned permissions);
  // Creates a new file for reading and writing under a name of its own in
  // directory ("" for the current one, else ending in "/"): prefix, random
  // characters, suffix. Never opens a file that exists and never follows a
  // link, so nothing planted at a name it might choose is touched; the name
  // it took goes to name. Readable and writable by its owner alone, so that
  // no one else can open it while it is written.
  static File create_unique(const std::string& directory, const std::string& prefix, const std::string& suffix,
                            std::string& name);

  // Creates a file for reading and writing that has no name at all, on the
  // file system of directory ("" for the current one): no one can open it,
  // and it is gone with its last descriptor. Falls back to the system's
  // temporary directory where directory's file system cannot make one or
  // the directory cannot be written.
  static File create_unnamed(const std::string& directory);

  enum class LockOutcome { locked, busy, in_use, failed };
  // Creates a new scratch file at path for reading and writing, readable
  // and writable by its owner alone, and takes an exclusive lock on it.
  // Never opens a file that exists and never follows a link, so no other
  // process holds a descriptor of it. `busy`: something is at the name
  // already. The lock lasts until close.
  static LockOutcome create_locked(const std::string& path, File& out);

  // An exclusive lock, without waiting: 0 once held, else the errno
  // (EWOULDBLOCK while another process holds a lock on the file). The lock
  // lasts until close.
  int try_lock_exclusive();
  // A shared lock, without waiting: while it is held, no run can take this
  // file as its scratch file. False when another process holds an exclusive
  // one.
  bool lock_shared();
  // Gives this file the owner, group, access ACL and permission bits of
  // another, as far as the process may, and never grants more than the
  // other file did: where the group cannot be carried over, the group bits
  // (and the set-group-ID bit) are cleared, and so is the set-user-ID bit
  // where the owner cannot be; an ACL inherited from the directory goes.
  // The permission bits come last, since a change of owner clears the
  // set-user-ID bit.
  void take_owner_and_mode_of(const File& other);
  // The user id of the file's owner, or -1 when it cannot be learnt.
  long owner() const;

  // Takes over a descriptor the caller opened; closed when fd is negative.
  static File adopt(int fd);

  // Another handle on the same open file, with an error state of its own,
  // for reading at offsets from another thread; closed when that fails.
  File duplicate() const;

  bool is_open() const { return fd_ >= 0; }
  bool error() const { return error_; }
  // The errno of the failure that set the error state, or of the failed open.
  int error_number() const { return errno_; }
  // Whether the file was opened for reading as well.
  bool readable() const { return readable_; }

  // Reads up to n bytes at the current position; fewer only at the end of the
  // file or on an error (which sets the error state).
  size_t read(void* destination, size_t n);
  // The same at an absolute offset; does not move the position. The file's
  // holes are filled with zeros here rather than read: the kernel's zeros
  // come many times slower, and a disk image is mostly holes.
  size_t read_at(void* destination, size_t n, std::int64_t offset);

  // A stretch of the file: data, or a hole, which the file system holds no
  // blocks for and which reads as zeros.
  struct Extent {
    bool hole = false;
    std::int64_t end = 0;  // where the stretch ends
  };
  // The stretch that offset (before the file's end) lies in, as the file
  // system tells it now; data up to the largest offset where it cannot
  // tell. Asked through a descriptor of its own, so that the position of
  // this one (which a duplicate shares) never moves; the last answer is
  // kept, and forgotten as this File writes.
  Extent extent_at(std::int64_t offset);
  // Moves the position on by n bytes without writing them, the file growing
  // to there where it ends before: the bytes read as zeros, and take no
  // room where the file system has holes.
  bool skip(std::uint64_t n);
  // Writes all n bytes or sets the error state.
  bool write(const void* source, size_t n);
  // The same at an absolute offset; does not move the position.
  bool write_at(const void* source, size_t n, std::int64_t offset);

  // Copies up to n bytes from source into this file at its position, inside
  // the kernel: no buffer of ours, no copy through user memory. The bytes
  // come from source_offset, or from source's own position (which moves on)
  // when that is negative. Stops early at the end of source (ended is then
  // set) or when the kernel cannot copy between these files or reports any
  // error; the caller then moves the rest through a buffer, which does report
  // an error precisely, on the file it belongs to. Sets no error state.
  struct CopyOutcome {
    std::uint64_t copied = 0;
    bool ended = false;
  };
  CopyOutcome copy_from(File& source, std::int64_t source_offset, std::uint64_t n);
  // The current position, or -1.
  std::int64_t position() const;
  // Moves the position to offset from the start; false when it cannot.
  bool seek(std::int64_t offset);
  // Size in bytes, or -1 when it cannot be measured.
  std::int64_t size() const;
  // Bytes the file system holding the file has free for this user; none
  // where it cannot tell.
  std::optional<std::uint64_t> free_space() const;
  // Bytes the file system holding the file has in all; none where it cannot
  // tell.
  std::optional<std::uint64_t> file_system_size() const;
  // The permission bits (rwx for owner, group and others), or none where
  // they cannot be learnt.
  std::optional<unsigned> permissions() const;
  // Flushes the contents to stable storage.
  bool sync();
  // Sets the permission bits (rwx for owner, group and others).
  bool set_permissions(unsigned bits);
  // From now on, each time `every` more bytes have been written the disk is
  // asked to start writing them out (without waiting), so that a later sync
  // finds most of the file on its way already. 0 turns it off.
  void write_back_every(std::uint64_t every) { write_back_every_ = every; }
  // Whether path leads to this very file (the same inode), under any name
  // or through a symbolic link.
  bool is_same_file_as(const std::string& path) const;
  // Whether path itself is a name of this file; a symbolic link is not.
  bool is_named(const std::string& path) const;
  // Whether other is open on this very file (the same inode).
  bool is_same_file(const File& other) const;
  // How many names the file has; 0 where that cannot be learnt.
  std::uint64_t link_count() const;
  void close();

 private:
  explicit File(int fd, bool readable = true) : fd_(fd), readable_(readable) {}
  // A plain file opened for reading with these open flags besides.
  static File open_regular(const std::string& path, int flags);
  static File standard_stream(int fd, bool readable);
  void note_written(std::uint64_t n);
  void forget_extent() { extent_end_ = 0; }
  void set_error();
  friend bool remove_if_same_file(const std::string& path, const File& file, int& error);
  friend class MappedFile;

  int fd_ = -1;
  bool error_ = false;
  int errno_ = 0;
  bool readable_ = true;
  std::uint64_t write_back_every_ = 0;
  std::uint64_t not_written_back_ = 0;
  // extent_at's own descriptor (-2 before it is first needed, -1 when it
  // cannot be had) and its last answer, [extent_begin_, extent_end_).
  int probe_fd_ = -2;
  std::int64_t extent_begin_ = 0;
  std::int64_t extent_end_ = 0;
  bool extent_hole_ = false;
};

}  // namespace morvel_core::platform
