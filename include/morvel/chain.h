#pragma once
// A chain of diffs: ordered by the day numbers stored in them across the
// turn of the year, and applied one after another through a temporary file,
// each result replacing its old file and taking its diff's day in its name.
//
// The steps keep the data safe at every moment: a result is checked and on
// stable storage before its old file is deleted, it never replaces a file
// other than its own old file, an update in place swaps the two names in one
// atomic rename, and two runs never share a temporary file (the second one
// gets Error cannot_create while the first holds it, from its creation until
// the step's files have their names or are gone). Nothing is renamed or
// deleted by a name that no longer leads to the file the step holds, nor by
// one that leads to a stream (a FIFO, a device, a descriptor under /proc
// such as /dev/stdin), whatever file that stream is.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "morvel/apply.h"
#include "morvel/export.h"

namespace morvel {

inline constexpr std::size_t kMaxChainLength = 52;
inline constexpr char kTempFileName[] = "_ostrid.tmp";

struct ChainEntry {
  std::string name;       // the diff file
  std::uint16_t day = 0;  // from its header
};

// Puts the entries into application order: ascending day, but the days after
// today (made last year) first; a diff made today counts as this year's.
// Entries of equal days may change places.
MORVEL_API void order_chain(std::vector<ChainEntry>& entries, std::uint16_t today);

// A result's name: the first "*" of the pattern becomes the day in three
// digits (more only for days from 1000 on). Without a "*", the pattern.
MORVEL_API std::string output_name(const std::string& new_pattern, std::uint16_t day);

// The temporary file of every step: "_ostrid.tmp" in the new name's directory.
MORVEL_API std::string temp_name_for(const std::string& new_pattern);

// The day a diff file was made on; nothing when it cannot be opened or a
// read fails. A file too short to hold its day counts as made on day 0.
MORVEL_API std::optional<std::uint16_t> probe_diff(const std::string& path);

// Told of each step as it goes, on the calling thread.
class MORVEL_API ChainObserver {
 public:
  virtual ~ChainObserver();
  // Old file and diff are open; the rebuild begins.
  virtual void step_started(const std::string& old_name, const std::string& diff_name);
  // The result passed its check and is on stable storage.
  virtual void step_verified(const std::string& diff_name, const ApplyResult& result);
};

// A checked, durable result in the temporary file, held (and locked) until
// it has its name.
class MORVEL_API RebuiltFile {
 public:
  struct Impl;  // the library's own
  explicit RebuiltFile(std::unique_ptr<Impl> impl);
  RebuiltFile(RebuiltFile&&) noexcept;
  RebuiltFile& operator=(RebuiltFile&&) noexcept;
  ~RebuiltFile();

  const ApplyResult& result() const;
  const std::string& temp_name() const;
  // Whether an earlier run, stopped before it could finish, had done the
  // step already: its result bears its name, and commit only deletes the
  // spent diff and what is left of the old file.
  bool done_before() const;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// The first half of a step: rebuilds the file that diff_name describes from
// old_name into temp_name (created readable by its owner alone, or taken over
// and emptied when no other run holds it; refused when it is the old file or
// the diff, or has another name), checks it, gives it the old file's owner
// and mode, and makes it durable. Old file and diff are never changed. On any
// failure the temporary file is deleted.
MORVEL_API RebuiltFile rebuild(const std::string& old_name, const std::string& diff_name, const std::string& temp_name,
                               ChainObserver* observer = nullptr, const ApplyOptions& options = {});

// The same for a diff read as a stream (standard input, a pipe), from where
// it stands to its end, once; diff_name is what the observer and errors call
// it. Such a diff is never deleted: commit leaves it alone. A stream cannot
// be read twice, so a step that an earlier run did is not recognised.
MORVEL_API RebuiltFile rebuild_from_stream(const std::string& old_name, ByteSource& diff, const std::string& diff_name,
                                           const std::string& temp_name, ChainObserver* observer = nullptr,
                                           const ApplyOptions& options = {});

// The same, for a chain whose results are named after new_pattern, in its
// temporary file (temp_name_for): a step that an earlier run did before it
// was stopped is recognised and not done again. Its result must be the file
// at the step's output name: with a check text in the diff, that file's size
// and hash show it; without, the step is rebuilt from what is left of its
// old file and compared with it byte for byte. Where neither shows it, the
// step goes on as rebuild's does.
MORVEL_API RebuiltFile rebuild_step(const std::string& old_name, const std::string& diff_name,
                                    const std::string& new_pattern, ChainObserver* observer = nullptr,
                                    const ApplyOptions& options = {});

// The second half: the result takes output_name, then the diff is deleted
// (unless it was read as a stream), then the old file (set aside at the
// temporary name until then, where it can be). A crash at any moment leaves
// the old file or the result under its name. Throws Error(rename_failed)
// when output_name is taken by another file, or the result is no longer at
// temp_name; the old file and the diff then stay, and the result in the
// temporary file. Throws Error(cannot_open) when the old file or the diff no
// longer bears its name (another run took it); the result is then deleted.
MORVEL_API void commit(RebuiltFile&& rebuilt, const std::string& old_name, const std::string& output_name,
                       const std::string& diff_name);

// Deletes a temporary file that a stopped run left at temp_name, unless a
// run holds it or it has another name. Whether it did.
MORVEL_API bool remove_left_behind(const std::string& temp_name);

// Every step of an ordered chain (through rebuild_step and commit); returns
// the last result's name.
MORVEL_API std::string apply_chain(const std::string& old_name, const std::vector<ChainEntry>& ordered,
                                   const std::string& new_pattern, ChainObserver* observer = nullptr,
                                   const ApplyOptions& options = {});

}  // namespace morvel
