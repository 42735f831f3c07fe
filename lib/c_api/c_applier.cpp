// Applying diffs through the C interface: from files, from memory, fed in
// pieces, and chains.
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "c_api/c_errors.h"
#include "common/workers.h"
#include "io/spool_file.h"
#include "morvel_core/apply.h"
#include "morvel_core/chain.h"
#include "morvel_core/day_number.h"
#include "morvel_core/file_stream.h"
#include "morvel_core/signature.h"

using morvel_core::c_api::exclusive;
using morvel_core::c_api::guarded;
using morvel_core::c_api::require;

namespace {

// A diff handed over piece by piece by one thread and read as a stream by
// another. At most kCapacity bytes wait at a time, so a caller that feeds
// faster than the diff is applied waits instead of filling memory.
class FedDiff final : public morvel_core::ByteSource {
 public:
  static constexpr std::size_t kCapacity = 1u << 20;

  // Blocks until n bytes are gathered, end() is called or the diff is abandoned. Bytes still
  // waiting at end() are delivered first, so a short count means that the buffer is empty and
  // nothing follows. abandon() goes before both and throws even with bytes waiting.
  std::size_t read(std::uint8_t* destination, std::size_t n) override {
    std::unique_lock<std::mutex> lock(mutex_);
    std::size_t given = 0;
    while (given < n) {
      // The wait releases the mutex, so push() can get in. Both sides share this one condition:
      // the reader sleeps with nothing waiting, the feeder with kCapacity waiting, and as both
      // cannot hold at once, the two never wait for each other.
      ready_.wait(lock, [&] { return waiting() > 0 || ended_ || abandoned_; });
      if (abandoned_) throw morvel_core::Error(morvel_core::Errc::io_error, morvel_core::FileRole::diff);
      if (waiting() == 0) break;  // ended
      const std::size_t piece = std::min(n - given, waiting());
      std::memcpy(destination + given, bytes_.data() + begin_, piece);
      begin_ += piece;
      given += piece;
      if (begin_ == bytes_.size()) {
        bytes_.clear();
        begin_ = 0;
      }
      ready_.notify_all();
    }
    return given;
  }

  // Hands over n bytes; false when the reader is done (it failed, or the
  // diff ended before them).
  bool push(const std::uint8_t* data, std::size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (n > 0) {
      // reader_done_ belongs in the test because a reader that has failed takes no more bytes, and
      // a full buffer would hold the feeder here for good.
      ready_.wait(lock, [&] { return waiting() < kCapacity || reader_done_; });
      if (reader_done_) return false;
      // Dropping the delivered bytes first keeps the vector itself within kCapacity, not just the
      // part still waiting.
      if (begin_ > 0) {
        bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(begin_));
        begin_ = 0;
      }
      // With 1,000,000 bytes waiting, 1,048,576 - 1,000,000 = 48,576 more go in, and the rest of
      // the piece waits for the reader.
      const std::size_t piece = std::min(n, kCapacity - waiting());
      bytes_.insert(bytes_.end(), data, data + piece);
      data += piece;
      n -= piece;
      ready_.notify_all();
    }
    return true;
  }

  void end() {
    set([this] { ended_ = true; });
  }
  void abandon() {
    set([this] { abandoned_ = true; });
  }
  void reader_finished() {
    set([this] { reader_done_ = true; });
  }

 private:
  std::size_t waiting() const { return bytes_.size() - begin_; }
  template <typename F>
  void set(F f) {
    // The flag changes under the mutex, so that a thread between testing its condition and falling
    // asleep cannot miss the wake-up.
    std::lock_guard<std::mutex> lock(mutex_);
    f();
    ready_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<std::uint8_t> bytes_;
  std::size_t begin_ = 0;
  bool ended_ = false;
  bool abandoned_ = false;
  bool reader_done_ = false;
};

// A diff being fed. With a thread, its reader runs on a Worker, applying it
// into the result as it comes; without one, the pieces wait in an unnamed
// file (spool) and are applied when the diff is whole.
struct Feeding {
  FedDiff diff;
  // Set only where no thread may be used; feeding and finishing choose their way by whether it is
  // there.
  std::optional<morvel_core::detail::SpoolFile> spool;
  std::unique_ptr<morvel_core::FileSource> old_file;
  std::unique_ptr<morvel_core::FileSink> result;
  // A copy taken at begin, so settings changed later leave this diff alone.
  morvel_core::ApplyOptions options;
  std::string old_name, result_name;
  // The reader writes its outcome here and into code, not into the handle, whose own record the
  // calling thread may be using meanwhile.
  morvel_core::c_api::LastError last;
  int code = MORVEL_OK;
  morvel_core::detail::Worker reader;  // last: it goes first, joined
};

}  // namespace

// The handle behind the C interface: settings that last from call to call, the details of the last
// failure, and at most one diff being fed. A feeding is open exactly while the pointer is set:
// begin sets it, end_feeding() clears it.
struct morvel_applier {
  // Calls from two threads at once: the later one is refused.
  morvel_core::c_api::InUse in_use;
  morvel_core::ApplyOptions options;
  morvel_progress_fn progress = nullptr;
  void* progress_user = nullptr;
  morvel_core::c_api::LastError last;
  std::optional<unsigned> workers;  // the library's choice where not set
  std::unique_ptr<Feeding> feeding;

  // Gives a copy of the settings with the C callback wrapped in. Function and user pointer are
  // captured by value, so a diff being fed keeps the ones it began with. With a Worker the
  // callback may run on that thread while the caller is feeding.
  morvel_core::ApplyOptions apply_options() const {
    morvel_core::ApplyOptions with = options;
    if (progress) {
      with.progress = [progress = progress, user = progress_user](const morvel_core::Progress& p) {
        progress(user, MORVEL_STAGE_APPLYING, p.done, p.total);
      };
    }
    return with;
  }

  // Waits for a diff being fed to be done with (applies a spooled one), and
  // gives its outcome.
  int end_feeding() {
    if (!feeding) return MORVEL_ERROR_BAD_STATE;
    if (feeding->spool) {
      Feeding& fed = *feeding;
      // A spooled diff is applied here, on the calling thread, so this is where its faults first
      // show. The guard turns an exception into a code, so that the feeding is closed below in
      // either case.
      fed.code = guarded(&fed.last, [&] {
        morvel_core::FileSource diff = std::move(*fed.spool).source(morvel_core::FileRole::diff);
        apply_fed(fed, diff);
      });
    }
    // end() has to come before join(): a reader still waiting for bytes would never return, and
    // the join would wait with it. code and last are read only after the join, when the reader no
    // longer writes them.
    feeding->diff.end();
    feeding->reader.join();
    const int code = feeding->code;
    last = feeding->last;
    feeding.reset();
    return code;
  }

  // Abandoning instead of ending makes the reader's next read throw, so a diff fed in part is not
  // taken for a whole one. The join comes before the members go, as the reader works on the
  // Feeding. A spooled diff is dropped without being applied.
  ~morvel_applier() {
    if (feeding) {
      feeding->diff.abandon();
      feeding->reader.join();
    }
  }

  // Applies the diff of fed from diff (on any thread); throws its failure
  // with the files named.
  static void apply_fed(Feeding& fed, morvel_core::ByteSource& diff);
};

namespace {

// Names the file an error concerns by the paths the caller gave.
[[noreturn]] void rethrow_naming(morvel_core::Error& error, const char* old_path, const char* diff_path,
                                 const char* result_path) {
  switch (error.role()) {
    case morvel_core::FileRole::old_file: error.with_file(old_path ? old_path : ""); break;
    case morvel_core::FileRole::diff: error.with_file(diff_path ? diff_path : ""); break;
    case morvel_core::FileRole::result: error.with_file(result_path ? result_path : ""); break;
    default: break;
  }
  // Works only inside a catch block: the bare throw passes on the exception being handled, which
  // error refers to, so the name set above travels with it.
  throw;
}

}  // namespace

void morvel_applier::apply_fed(Feeding& fed, morvel_core::ByteSource& diff) {
  try {
    morvel_core::apply_diff(*fed.old_file, diff, *fed.result, fed.options);
    // Reached only when apply_diff() has not thrown, so a result that failed is not committed.
    fed.result->commit();
  } catch (morvel_core::Error& error) {
    // A fed diff has no path, so errors about it carry an empty name.
    rethrow_naming(error, fed.old_name.c_str(), "", fed.result_name.c_str());
  }
}

namespace {

// A value out of range throws before the setting is touched, and the old one stays. A change made
// while a diff is being fed counts from the next begin or apply on.
int applier_set_alone(morvel_applier* applier, int parameter, std::int64_t value) {
  // A null handle has no record to fill in, so the guard gets null and require() turns the call
  // away inside it.
  return guarded(applier ? &applier->last : nullptr, [&] {
    require(applier);
    switch (parameter) {
      case MORVEL_APPLY_SIZE_BOUND:
        if (value < 1) throw morvel_core::Error(morvel_core::Errc::bad_argument);
        applier->options.size_bound = static_cast<std::uint64_t>(value);
        return;
      case MORVEL_APPLY_CHECK_OLD_FILE:
        if (value != 0 && value != 1) throw morvel_core::Error(morvel_core::Errc::bad_argument);
        applier->options.check_old_file = value == 1;
        return;
      case MORVEL_APPLY_WORKERS:
        if (value < -1 || value > morvel_core::c_api::kMostWorkers)
          throw morvel_core::Error(morvel_core::Errc::bad_argument);
        // -1 clears the setting, while 0 remains a value of its own: allows_threads() is given
        // nullopt for the one and 0 for the other.
        applier->workers = value == -1 ? std::nullopt : std::optional<unsigned>(static_cast<unsigned>(value));
        return;
      case MORVEL_APPLY_ROOM_RESERVE:
        if (value < -1) throw morvel_core::Error(morvel_core::Errc::bad_argument);
        applier->options.room_reserve =
            value == -1 ? morvel_core::kAutomaticReserve : static_cast<std::uint64_t>(value);
        return;
      default: throw morvel_core::Error(morvel_core::Errc::bad_argument);
    }
  });
}

int applier_add_public_key_alone(morvel_applier* applier, const char* public_key_text) {
  return guarded(applier ? &applier->last : nullptr, [&] {
    require(applier);
    require(public_key_text);
    const std::optional<morvel_core::PublicKey> key = morvel_core::parse_public_key(public_key_text);
    if (!key) throw morvel_core::Error(morvel_core::Errc::bad_argument);
    // Keys add up over the calls; one given twice is kept twice.
    applier->options.accepted_keys.push_back(*key);
  });
}

int applier_set_progress_alone(morvel_applier* applier, morvel_progress_fn progress, void* user) {
  return guarded(applier ? &applier->last : nullptr, [&] {
    require(applier);
    // A null function turns reporting off, since apply_options() then wraps nothing.
    applier->progress = progress;
    applier->progress_user = user;
  });
}

int apply_files_alone(morvel_applier* applier, const char* old_path, const char* diff_path, const char* result_path) {
  // Refused ahead of the guard, so last is not touched here. A null handle goes on to require()
  // below.
  if (applier != nullptr && applier->feeding) return MORVEL_ERROR_BAD_STATE;
  return guarded(applier ? &applier->last : nullptr, [&] {
    require(applier);
    require(old_path);
    require(diff_path);
    require(result_path);
    try {
      morvel_core::FileSource old_file(old_path, morvel_core::FileRole::old_file);
      morvel_core::FileSource diff(diff_path, morvel_core::FileRole::diff);
      // Made only after both inputs have opened, so an input that cannot be opened fails before
      // the result is begun.
      morvel_core::FileSink result = morvel_core::FileSink::replacing(result_path, morvel_core::FileRole::result);
      morvel_core::apply_diff(old_file, diff, result, applier->apply_options());
      result.commit();
    } catch (morvel_core::Error& error) {
      rethrow_naming(error, old_path, diff_path, result_path);
    }
  });
}

int apply_memory_alone(morvel_applier* applier, const void* old_bytes, size_t old_size, const void* diff,
                       size_t diff_size, void** result, size_t* result_size) {
  // The caller's result and result_size are written as the last step, so after a failure they
  // still hold what they held before.
  return guarded(applier ? &applier->last : nullptr, [&] {
    require(applier);
    require(result);
    require(result_size);
    // Null with size 0 counts as empty input; null with any other size is refused before it could
    // be read through.
    if ((old_bytes == nullptr && old_size != 0) || (diff == nullptr && diff_size != 0)) {
      throw morvel_core::Error(morvel_core::Errc::bad_argument);
    }
    morvel_core::MemorySource old_file(static_cast<const std::uint8_t*>(old_bytes), old_size);
    morvel_core::MemorySource diff_source(static_cast<const std::uint8_t*>(diff), diff_size);
    morvel_core::VectorSink sink;
    morvel_core::apply_diff(old_file, diff_source, sink, applier->apply_options());
    // The copy outlives the sink, which goes at the end of this call. malloc(0) may return null,
    // so an empty result takes one byte: success gives a pointer that is not null, with a size of
    // 0.
    void* copy = std::malloc(sink.bytes().empty() ? 1 : sink.bytes().size());
    if (copy == nullptr) throw std::bad_alloc();
    // An empty vector's data() may be null, which memcpy does not accept even for 0 bytes.
    if (!sink.bytes().empty()) std::memcpy(copy, sink.bytes().data(), sink.bytes().size());
    *result = copy;
    *result_size = sink.bytes().size();
  });
}

int applier_begin_alone(morvel_applier* applier, const char* old_path, const char* result_path) {
  if (applier != nullptr && applier->feeding) return MORVEL_ERROR_BAD_STATE;
  return guarded(applier ? &applier->last : nullptr, [&] {
    require(applier);
    require(old_path);
    require(result_path);
    // Built apart from the handle and handed over as the last step, so a failure on the way leaves
    // no feeding open. fed stays valid for the Worker, because moving the unique_ptr does not move
    // the Feeding.
    auto feeding = std::make_unique<Feeding>();
    Feeding* fed = feeding.get();
    // Both are opened here, so that a file that cannot be is told at once.
    fed->old_file = std::make_unique<morvel_core::FileSource>(old_path, morvel_core::FileRole::old_file);
    fed->result = std::make_unique<morvel_core::FileSink>(
        morvel_core::FileSink::replacing(result_path, morvel_core::FileRole::result));
    // The options and names must be in place before the Worker starts, as it reads them without a
    // lock.
    fed->options = applier->apply_options();
    fed->old_name = old_path;
    fed->result_name = result_path;
    if (!morvel_core::detail::allows_threads(applier->workers)) {
      // Beside the result, where its room is judged: on its file system.
      fed->spool.emplace(result_path);
    } else {
      fed->reader = morvel_core::detail::Worker([fed] {
        // fed is the Feeding made above; the analyzer takes guarded()'s test
        // of its null handle for a test of fed.
        // NOLINTNEXTLINE(clang-analyzer-core.NonNullParamChecker)
        fed->code = guarded(&fed->last, [&] { morvel_applier::apply_fed(*fed, fed->diff); });
        // Runs after success and failure alike, once code is stored: a push() waiting for room is
        // released by it, and end_feeding() then finds the outcome.
        fed->diff.reader_finished();
      });
    }
    applier->feeding = std::move(feeding);
  });
}

int applier_feed_alone(morvel_applier* applier, const void* piece, size_t size) {
  if (applier == nullptr || (piece == nullptr && size != 0)) return MORVEL_ERROR_BAD_ARGUMENT;
  if (!applier->feeding) return MORVEL_ERROR_BAD_STATE;
  Feeding& fed = *applier->feeding;
  if (fed.spool) {
    // Pieces are only stored here, so a damaged diff goes unnoticed until finish applies it.
    return guarded(&applier->last, [&] { fed.spool->append(piece, size, morvel_core::FileRole::diff); });
  }
  int code = MORVEL_OK;
  // Two ways out: guard holds what was thrown in here, code what the feeding came to, since
  // end_feeding() returns its failure instead of throwing it. A thrown failure goes first.
  const int guard = guarded(&applier->last, [&] {
    if (fed.diff.push(static_cast<const std::uint8_t*>(piece), size)) return;
    // The reader is done before the diff is: it failed, or the diff has
    // bytes after its end.
    code = applier->end_feeding();
    if (code == MORVEL_OK) code = MORVEL_ERROR_DAMAGED_DIFF;
  });
  return guard != MORVEL_OK ? guard : code;
}

int applier_finish_alone(morvel_applier* applier) {
  if (applier == nullptr) return MORVEL_ERROR_BAD_ARGUMENT;
  return applier->end_feeding();
}

int apply_chain_alone(morvel_applier* applier, const char* old_path, const char* new_pattern,
                      const char* const* diff_paths, size_t diff_count, int today, char* last_name,
                      size_t last_name_size) {
  // Kept beside the guard's code because a short buffer is returned, not thrown; a thrown failure
  // goes before it.
  int too_small = MORVEL_OK;
  const int code = guarded(applier ? &applier->last : nullptr, [&] {
    require(applier);
    require(old_path);
    require(new_pattern);
    if (diff_count > 0) require(diff_paths);
    // 0 stands for the current day. A negative number turns into a large one in the cast, -1 into
    // 4,294,967,295, before it is tested.
    if (today != 0 && !morvel_core::is_day_number(static_cast<std::uint32_t>(today))) {
      throw morvel_core::Error(morvel_core::Errc::bad_argument);
    }
    // Each diff held from here on: what is checked of it is what is applied.
    std::vector<morvel_core::ChainDiff> diffs;
    for (std::size_t i = 0; i < diff_count; ++i) {
      require(diff_paths[i]);
      std::optional<morvel_core::ChainDiff> diff = morvel_core::open_chain_diff(diff_paths[i]);
      if (!diff) throw morvel_core::Error(morvel_core::Errc::cannot_open, morvel_core::FileRole::diff, diff_paths[i]);
      diffs.push_back(std::move(*diff));
    }
    morvel_core::ChainPlan plan = morvel_core::plan_chain(
        std::move(diffs), old_path, today != 0 ? static_cast<std::uint16_t>(today) : morvel_core::today_day_number(),
        diff_count);
    // Every name the chain gives must fit before anything is changed.
    if (last_name != nullptr) {
      for (const morvel_core::ChainDiff& diff : plan.steps) {
        // The >= keeps a byte for the terminating null: a name of 12 bytes needs a last_name_size
        // of 13. Each step's name is tested, not only the last one's.
        if (morvel_core::output_name(new_pattern, diff.day()).size() >= last_name_size)
          too_small = MORVEL_ERROR_TOO_SMALL_BUFFER;
      }
      // old_path has to fit as well, whether or not there are steps to apply.
      if (std::strlen(old_path) >= last_name_size) too_small = MORVEL_ERROR_TOO_SMALL_BUFFER;
      if (too_small != MORVEL_OK) return;
    }
    const std::string last =
        morvel_core::apply_chain(old_path, std::move(plan.steps), new_pattern, nullptr, applier->apply_options());
    // The added 1 takes the terminating null along.
    if (last_name != nullptr) std::memcpy(last_name, last.c_str(), last.size() + 1);
  });
  return code != MORVEL_OK ? code : too_small;
}

}  // namespace

extern "C" {

// Gives null when memory runs out, so that no bad_alloc for the handle crosses into C.
morvel_applier* morvel_applier_new(void) { return new (std::nothrow) morvel_applier(); }

// Null is accepted. While a Worker is still reading, this blocks until it has stopped. It does not
// go through exclusive(), so no other call may still be running on the handle.
void morvel_applier_free(morvel_applier* applier) { delete applier; }

int morvel_applier_set(morvel_applier* applier, int parameter, std::int64_t value) {
  // The functions ending in _alone rely on being the only call at work on the handle, so new entry
  // points that change it need this wrapper too.
  return exclusive(applier, [&] { return applier_set_alone(applier, parameter, value); });
}

int morvel_applier_add_public_key(morvel_applier* applier, const char* public_key_text) {
  return exclusive(applier, [&] { return applier_add_public_key_alone(applier, public_key_text); });
}

int morvel_applier_set_progress(morvel_applier* applier, morvel_progress_fn progress, void* user) {
  return exclusive(applier, [&] { return applier_set_progress_alone(applier, progress, user); });
}

int morvel_apply_files(morvel_applier* applier, const char* old_path, const char* diff_path, const char* result_path) {
  return exclusive(applier, [&] { return apply_files_alone(applier, old_path, diff_path, result_path); });
}

int morvel_apply_memory(morvel_applier* applier, const void* old_bytes, size_t old_size, const void* diff,
                        size_t diff_size, void** result, size_t* result_size) {
  return exclusive(
      applier, [&] { return apply_memory_alone(applier, old_bytes, old_size, diff, diff_size, result, result_size); });
}

int morvel_applier_begin(morvel_applier* applier, const char* old_path, const char* result_path) {
  return exclusive(applier, [&] { return applier_begin_alone(applier, old_path, result_path); });
}

int morvel_applier_feed(morvel_applier* applier, const void* piece, size_t size) {
  return exclusive(applier, [&] { return applier_feed_alone(applier, piece, size); });
}

int morvel_applier_finish(morvel_applier* applier) {
  return exclusive(applier, [&] { return applier_finish_alone(applier); });
}

int morvel_apply_chain(morvel_applier* applier, const char* old_path, const char* new_pattern,
                       const char* const* diff_paths, size_t diff_count, int today, char* last_name,
                       size_t last_name_size) {
  return exclusive(applier, [&] {
    return apply_chain_alone(applier, old_path, new_pattern, diff_paths, diff_count, today, last_name, last_name_size);
  });
}

const char* morvel_applier_error_file(const morvel_applier* applier) {
  // The text belongs to the handle: the pointer holds until a later call changes last or the
  // handle is freed.
  return applier ? applier->last.file.c_str() : "";
}

// Reads last without exclusive(), so it must not overlap a call on the handle that may be writing
// it.
int morvel_applier_error_errno(const morvel_applier* applier) { return applier ? applier->last.sys_errno : 0; }

}  // extern "C"
