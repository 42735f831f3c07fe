#pragma once
// A chain of diffs: ordered by their check texts' links (each diff's old
// file the one before's new file), or by the day numbers stored in them
// across the turn of the year, and applied one after another through a
// temporary file, each result replacing its old file and taking its diff's
// day in its name.
//
// A chain holds what it checked: each diff is opened once, when the chain
// is collected (ChainDiff), and its header read then; its signature, every
// recognition of a step that an earlier run did, its application and its
// deletion go by that descriptor and that header, and each step's old file
// is the last step's result as it was checked, never what a name leads to
// later. A file put under a diff's or an old file's name meanwhile is never
// read, deleted nor renamed over: the step stops with Error(name_changed)
// naming it, and it stays.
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
//
// Threads: the calls here may run on several threads at once on distinct
// files. Steps whose results share a directory, on threads of one process
// or in two processes, exclude each other through the temporary file's
// lock: the later one gets Error(cannot_create). Observers are called on
// the calling thread. A RebuiltFile is used by one thread at a time. Every
// call that fails throws Error naming the file concerned, or passes on
// what an observer or the progress callback threw.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "morvel_core/apply.h"
#include "morvel_core/check.h"
#include "morvel_core/diff_header.h"
#include "morvel_core/error.h"

namespace morvel_core {

namespace detail {
struct RebuiltFileAccess;
struct ChainDiffAccess;
}  // namespace detail

struct ChainEntry {
  std::string name;       // the diff file
  std::uint16_t day = 0;  // from its header
};

// Puts the entries into application order: ascending day, but the days after
// today (made last year) first; a diff made today counts as this year's.
// Entries of equal days may change places. Never throws.
void order_chain(std::vector<ChainEntry>& entries, std::uint16_t today);

// A result's name: the first "*" of the pattern becomes the day in three
// digits (more only for days from 1000 on). Without a "*", the pattern.
// Throws only Error(out_of_memory), as does temp_name_for.
std::string output_name(const std::string& new_pattern, std::uint16_t day);

// The temporary file of every step: "_ostrid.tmp" in the new name's directory.
std::string temp_name_for(const std::string& new_pattern);

[[deprecated("use probe_diff_day(path)")]] std::optional<std::uint16_t> probe_diff(const std::string& path);

// The day a match of a chain's diff pattern was made on, as
// probe_diff_day(path) gives it (morvel/diff_header.h), but a match must not
// be passed over when it is a diff that cannot be read: the chain would then
// apply the next diff to the wrong old file. Nothing for a match that is no
// plain file (a directory, a FIFO, a device, a dangling link); a plain file
// that cannot be opened or read throws Error (cannot_open or io_error)
// naming it; and Error(out_of_memory).
std::optional<std::uint16_t> probe_chain_diff(const std::string& path);

// A diff of a chain, held open from the moment it is first looked at until
// its step has deleted it (or it goes unused). Its header is read once,
// then, through that descriptor. A moved-from one may only be assigned to or
// destroyed. Its members never throw.
class ChainDiff {
 public:
  struct Impl;  // the library's own
  ChainDiff(ChainDiff&&) noexcept;
  ChainDiff& operator=(ChainDiff&&) noexcept;
  ~ChainDiff();

  const std::string& name() const;
  // The day it was made on; 0 for a diff too short or too damaged to say.
  std::uint16_t day() const;
  // Its check text (a second form's hashes and new size), where it carries
  // a well-formed one.
  const std::optional<CheckText>& check() const;

 private:
  friend struct detail::ChainDiffAccess;
  explicit ChainDiff(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Opens the match path of a chain's diff pattern, as it is named, and reads
// its header. Nothing for a match that is no plain file: a directory, a
// FIFO, a device, a symbolic link (a diff is never read through one), or
// nothing at all; a plain file that cannot be opened or read throws Error
// (cannot_open or io_error) naming it, for the chain would apply the next
// diff to the wrong old file; and Error(out_of_memory). A diff whose header
// is cut short or damaged is opened all the same: its step reports it.
std::optional<ChainDiff> open_chain_diff(const std::string& path);

// A chain in the order its diffs apply in.
struct ChainPlan {
  std::vector<ChainDiff> steps;
  // Diffs left for a later run, beyond the limit, in chain order; they are
  // no longer held.
  std::vector<std::string> waiting;
  // Where the links break: steps[gap] is the first diff whose old file no
  // step before it makes (a diff of the chain is missing); steps.size()
  // where none is known to.
  std::size_t gap = 0;
};

// Puts a chain's diffs into application order and keeps the first `limit`.
// Where every diff has a check text, its links decide, whatever the days
// and the clock say: each diff's old file (by hash) is the new file of the
// one before, and the chain begins with a diff whose old file no other
// makes. Where the links fall into pieces (a diff missing), the piece that
// begins with old_name's file (by size, and by hash where that does not
// tell) comes first, the others after it by day, and gap tells where.
// Where a diff has no check text, or the links fork (two diffs from one old
// file) or run in a circle, the days decide as order_chain orders, today
// being today's day number. old_name is read only to choose among pieces.
// Throws only Error(out_of_memory).
ChainPlan plan_chain(std::vector<ChainDiff> diffs, const std::string& old_name, std::uint16_t today, std::size_t limit);

// Told of each step as it goes, on the calling thread. A method that throws
// ends the step as any failure does, its exception passing through.
class ChainObserver {
 public:
  virtual ~ChainObserver();
  // Old file and diff are open; the rebuild begins.
  virtual void step_started(const std::string& old_name, const std::string& diff_name);
  // The result passed its check and is on stable storage.
  virtual void step_verified(const std::string& diff_name, const ApplyResult& result);
  // What a chain could not tidy up, and goes on all the same: a spent file
  // stays, an applied diff (role diff) or a step's old file (old_file), which
  // could not be deleted for the reason sys_errno gives. A later run of the
  // chain recognises a spent diff by its check text and deletes it. Nothing
  // by default.
  virtual void not_deleted(const std::string& name, FileRole role, int sys_errno);
};

// A checked, durable result in the temporary file, held (and locked) until
// it has its name. Made by the rebuild calls below, used up by finish_step;
// one that goes without it leaves any result it holds in the temporary
// file, for the next run to delete. A moved-from one may only be assigned
// to or destroyed. Its members never throw.
class RebuiltFile {
 public:
  struct Impl;  // the library's own
  RebuiltFile(RebuiltFile&&) noexcept;
  RebuiltFile& operator=(RebuiltFile&&) noexcept;
  ~RebuiltFile();

  const ApplyResult& result() const;
  const std::string& temp_name() const;
  // Whether an earlier run, stopped before it could finish, had done the
  // step already: its result bears its name, and finish_step only deletes
  // the spent diff and what is left of the old file.
  bool done_before() const;

 private:
  friend struct detail::RebuiltFileAccess;
  explicit RebuiltFile(std::unique_ptr<Impl> impl);
  Impl& impl() { return *impl_; }
  std::unique_ptr<Impl> impl_;
};

// The first half of a step: rebuilds the file that diff_name describes from
// old_name into temp_name, checks it, gives it the old file's owner and mode,
// and makes it durable. Old file and diff are never changed. On any failure
// the temporary file is deleted.
//
// The temporary file is always created new, readable by its owner alone, so
// that no one else holds a descriptor of it. A file a stopped run left at
// temp_name is deleted first, unless a run holds it; one that is not ours
// (another user's: neither the process's own nor, for root, that of the old
// file's owner, whom root gives each result), that is no plain file, that is
// the old file or the diff, or that has another name is never touched, and
// the step is refused with Error(cannot_create).
//
// The diff is opened as open_chain_diff opens it, and read through that
// descriptor alone. Throws Error(cannot_open) for an old file or diff that
// cannot be opened (or a diff that is no plain file as named),
// Error(cannot_create) for the temporary file, what apply_diff throws for
// the rebuild itself, and Error(io_error) where the result cannot be made
// durable. The old file's owner and mode are given where the system lets
// them be, never failing the step: what it refuses the result does not get
// (bits for a group it could not take, say), never more than the old file
// had.
RebuiltFile rebuild(const std::string& old_name, const std::string& diff_name, const std::string& temp_name,
                    ChainObserver* observer = nullptr, const ApplyOptions& options = {});

// The same for a diff read as a stream (standard input, a pipe), from where
// it stands to its end, once; diff_name is what the observer and errors call
// it. Such a diff is never deleted: finish_step leaves it alone. A stream
// cannot be read twice, so a step that an earlier run did is not recognised.
// diff is read on the calling thread only, and not after the call.
RebuiltFile rebuild_from_stream(const std::string& old_name, ByteSource& diff, const std::string& diff_name,
                                const std::string& temp_name, ChainObserver* observer = nullptr,
                                const ApplyOptions& options = {});

// The same, for a chain whose results are named after new_pattern, in its
// temporary file (temp_name_for): a step that an earlier run did before it
// was stopped is recognised and not done again. Its result must be the file
// at the step's output name: with a check text in the diff, that file's size
// and hash show it; without, the step is rebuilt from what is left of its
// old file and compared with it byte for byte. Where neither shows it, the
// step goes on as rebuild's does. Where a result at the temporary name and
// its old file under the output name would each rebuild the other (a diff
// without check text that undoes itself) nothing tells whether the swap of
// an update in place happened: Error(undecidable_step) names the temporary
// file (target: the output name), and nothing is deleted.
RebuiltFile rebuild_step(const std::string& old_name, const std::string& diff_name, const std::string& new_pattern,
                         ChainObserver* observer = nullptr, const ApplyOptions& options = {});

// The second half: the result takes output_name, then the diff is deleted
// (unless it was read as a stream), then the old file (set aside at the
// temporary name until then, where it can be). A crash at any moment leaves
// the old file or the result under its name. Throws Error(rename_failed)
// when output_name is taken by another file, or the result is no longer at
// temp_name; the old file and the diff then stay, and the result in the
// temporary file. Throws it too, before anything is deleted, when the rename
// cannot be made durable (the directory's sync fails): a crash might undo
// it. Throws Error(cannot_open) when the old file or the diff no longer
// bears its name (another run took it), or, updating in place, another run
// holds the old file; the result is then deleted. Throws Error(name_changed)
// naming the old file or the diff when its name leads to another file now:
// that file stays as it is, and nothing more is done (before the result has
// its name, the result is deleted). old_name and diff_name are the ones the
// step was rebuilt from. rebuilt is used up, whatever the outcome.
void finish_step(RebuiltFile&& rebuilt, const std::string& old_name, const std::string& output_name,
                 const std::string& diff_name);
[[deprecated("use finish_step")]] void commit(RebuiltFile&& rebuilt, const std::string& old_name,
                                              const std::string& output_name, const std::string& diff_name);

// Deletes a temporary file that a stopped run left at temp_name, unless a
// run holds it, it has another name, it is no plain file, or it belongs to
// another user. Whether it did; never throws.
bool remove_left_behind(const std::string& temp_name);

// Every step of an ordered chain (as rebuild_step and finish_step do, each
// over the diff held and the last result as it was made); returns the last
// result's name (old_name for no steps). With accepted keys, every diff's
// signature is checked before the first step: Error(bad_signature), or what
// reading its header found, names the first that fails. Throws what a step
// throws; the steps done by then stay done.
//
// Diffs at the front of the chain that an earlier run applied but could not
// delete are recognised when the first step does not fit: old_name bears
// the output name of one of them and is its new file by its check text, and
// the check texts of the diffs before it link up, each one's new file the
// next one's old file. They are deleted as spent, as steps done, and the
// chain goes on from there.
std::string apply_chain(const std::string& old_name, std::vector<ChainDiff> steps, const std::string& new_pattern,
                        ChainObserver* observer = nullptr, const ApplyOptions& options = {});
// The same for diffs given by name in the order given: each is opened as
// open_chain_diff opens it before the first step (Error(cannot_open) for
// one that is no plain file).
std::string apply_chain(const std::string& old_name, const std::vector<ChainEntry>& ordered,
                        const std::string& new_pattern, ChainObserver* observer = nullptr,
                        const ApplyOptions& options = {});

}  // namespace morvel_core
