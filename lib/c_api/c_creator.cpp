// Creating diffs through the C interface.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "c_api/c_errors.h"
#include "morvel_core/create.h"
#include "morvel_core/day_number.h"
#include "morvel_core/file_stream.h"
#include "morvel_core/signature.h"

using morvel_core::c_api::exclusive;
using morvel_core::c_api::guarded;
using morvel_core::c_api::require;

// Turns settings stored on a C handle into diffs made from files or from memory. The setters check
// and store values, and options() rebuilds the library's options from them for each create call,
// so settings last from one creation to the next. A setter or create call first takes the handle
// through exclusive, then runs its "alone" function, whose guarded body clears the last error and
// records a new one on failure. The error getters read that record without taking the handle, so
// read it before the next call on the same creator.
struct morvel_creator {
  // Calls from two threads at once: the later one is refused.
  morvel_core::c_api::InUse in_use;
  int form = MORVEL_FORM_SECOND;
  int level = 3;
  std::optional<std::uint16_t> day;  // today's where not set
  bool check_text = true;
  morvel_core::BlockRequest block_request = morvel_core::BlockRequest::automatic;
  // Has meaning only while block_request is not automatic; a return to automatic leaves the old
  // number here.
  std::uint16_t requested = 0;
  std::optional<unsigned> workers;  // the library's choice where not set
  // Null means no key is set. The options share the key rather than holding a second one.
  std::shared_ptr<const morvel_core::SecretKey> signing_key;
  morvel_progress_fn progress = nullptr;
  void* progress_user = nullptr;
  morvel_core::c_api::LastError last;

  // Reads today's date at each call, so a creator kept past midnight with no day set moves on to
  // the new day.
  morvel_core::CreateOptions options() const {
    morvel_core::CreateOptions options;
    // Every form but the second becomes plain here; the level below is what tells the plain forms
    // apart.
    options.form = form == MORVEL_FORM_SECOND ? morvel_core::DiffForm::second : morvel_core::DiffForm::plain;
    // Plain form forces level 0 without touching the stored level: with level 3 set,
    // MORVEL_FORM_PLAIN passes 0, and a later switch to MORVEL_FORM_SECOND passes 3 again.
    options.compression_level = form == MORVEL_FORM_PLAIN ? 0 : level;
    options.day = day ? *day : morvel_core::today_day_number();
    options.header_text = check_text ? morvel_core::HeaderText::check : morvel_core::HeaderText::none;
    options.block_request = block_request;
    options.requested = requested;
    options.signing_key = signing_key;
    options.workers = workers;
    if (progress) {
      // The function and its user pointer are captured by value, so the callback does not depend
      // on the creator's fields. It runs while the create call holds the handle, so a setter or
      // create call on the same creator from inside it gets MORVEL_ERROR_BAD_STATE.
      options.progress = [progress = progress, user = progress_user](morvel_core::CreateStage stage,
                                                                     const morvel_core::Progress& p) {
        progress(user, stage == morvel_core::CreateStage::indexing ? MORVEL_STAGE_INDEXING : MORVEL_STAGE_SCANNING,
                 p.done, p.total);
      };
    }
    return options;
  }
};

namespace {

// Both ends are allowed. The check is made on the full 64-bit value, before callers narrow it:
// 65537 cast first to 16 bits would pass as 1.
void check_range(std::int64_t value, std::int64_t low, std::int64_t high) {
  if (value < low || value > high) throw morvel_core::Error(morvel_core::Errc::bad_argument);
}

}  // namespace

namespace {

int creator_set_alone(morvel_creator* creator, int parameter, std::int64_t value) {
  return guarded(creator ? &creator->last : nullptr, [&] {
    // A null creator gets this far because exclusive lets it through; throwing here turns it into
    // a bad_argument code.
    require(creator);
    switch (parameter) {
      case MORVEL_CREATE_FORM:
        // Relies on MORVEL_FORM_PLAIN being the lowest form code and MORVEL_FORM_SECOND the
        // highest.
        check_range(value, MORVEL_FORM_PLAIN, MORVEL_FORM_SECOND);
        creator->form = static_cast<int>(value);
        return;
      case MORVEL_CREATE_LEVEL:
        check_range(value, 1, 19);
        creator->level = static_cast<int>(value);
        return;
      case MORVEL_CREATE_DAY:
        // Zero is refused, so once a day is set no value brings back today's date; that takes a
        // new creator.
        check_range(value, 1, morvel_core::kMaxDayNumber);
        creator->day = static_cast<std::uint16_t>(value);
        return;
      case MORVEL_CREATE_CHECK_TEXT:
        check_range(value, 0, 1);
        creator->check_text = value == 1;
        return;
      case MORVEL_CREATE_BLOCK_SIZE:
      case MORVEL_CREATE_BLOCK_COUNT: {
        // Size and count share one request, so the one set last wins. Zero for either drops
        // whichever was set: a block size of 1024 followed by a block count of 0 ends as
        // automatic.
        const bool size = parameter == MORVEL_CREATE_BLOCK_SIZE;
        if (value == 0) {
          creator->block_request = morvel_core::BlockRequest::automatic;
          return;
        }
        check_range(value, size ? 4 : 1, size ? 65532 : 65535);
        creator->block_request = size ? morvel_core::BlockRequest::block_size : morvel_core::BlockRequest::block_count;
        creator->requested = static_cast<std::uint16_t>(value);
        return;
      }
      case MORVEL_CREATE_WORKERS:
        check_range(value, -1, morvel_core::c_api::kMostWorkers);
        // Only -1 gives the choice back to the library; 0 is stored and passed on as a number.
        creator->workers = value == -1 ? std::nullopt : std::optional<unsigned>(static_cast<unsigned>(value));
        return;
      default: throw morvel_core::Error(morvel_core::Errc::bad_argument);
    }
  });
}

int creator_set_signing_key_alone(morvel_creator* creator, const char* secret_key_text) {
  return guarded(creator ? &creator->last : nullptr, [&] {
    require(creator);
    if (secret_key_text == nullptr) {
      creator->signing_key.reset();
      return;
    }
    std::optional<morvel_core::SecretKey> key = morvel_core::parse_secret_key(secret_key_text);
    // Thrown before signing_key is assigned, so a text that does not parse leaves the earlier key
    // in place.
    if (!key) throw morvel_core::Error(morvel_core::Errc::bad_argument);
    creator->signing_key = std::make_shared<const morvel_core::SecretKey>(std::move(*key));
  });
}

// A null function turns reporting off, since options() then sets no callback.
int creator_set_progress_alone(morvel_creator* creator, morvel_progress_fn progress, void* user) {
  return guarded(creator ? &creator->last : nullptr, [&] {
    require(creator);
    creator->progress = progress;
    creator->progress_user = user;
  });
}

int create_files_alone(morvel_creator* creator, const char* old_path, const char* new_path, const char* diff_path) {
  return guarded(creator ? &creator->last : nullptr, [&] {
    require(creator);
    require(old_path);
    require(new_path);
    require(diff_path);
    morvel_core::FileSource old_file(old_path, morvel_core::FileRole::old_file);
    morvel_core::FileSource new_file(new_path, morvel_core::FileRole::new_file);
    morvel_core::FileSink diff = morvel_core::FileSink::replacing(diff_path, morvel_core::FileRole::diff);
    // Only errors from creating and committing get a path added here; the files above are opened
    // outside this block.
    try {
      morvel_core::create_diff(old_file, new_file, diff, creator->options());
      // Reached only when create_diff has returned, so a creation that throws is never committed.
      diff.commit();
    } catch (morvel_core::Error& error) {
      // The role picks the path; an error with neither input's role is put down to the diff. The
      // error is caught by reference, so the rethrow carries the path on to guarded, which stores
      // it for morvel_creator_error_file.
      error.with_file(error.role() == morvel_core::FileRole::old_file   ? old_path
                      : error.role() == morvel_core::FileRole::new_file ? new_path
                                                                        : diff_path);
      throw;
    }
  });
}

int create_memory_alone(morvel_creator* creator, const void* old_bytes, size_t old_size, const void* new_bytes,
                        size_t new_size, void** diff, size_t* diff_size) {
  return guarded(creator ? &creator->last : nullptr, [&] {
    require(creator);
    require(diff);
    require(diff_size);
    // A null pointer with size 0 stands for empty input and is accepted.
    if ((old_bytes == nullptr && old_size != 0) || (new_bytes == nullptr && new_size != 0)) {
      throw morvel_core::Error(morvel_core::Errc::bad_argument);
    }
    morvel_core::MemorySource old_file(static_cast<const std::uint8_t*>(old_bytes), old_size);
    morvel_core::MemorySource new_file(static_cast<const std::uint8_t*>(new_bytes), new_size);
    morvel_core::VectorSink sink;
    morvel_core::create_diff(old_file, new_file, sink, creator->options());
    // Allocated with malloc because morvel_free releases it with free. An empty result still asks
    // for 1 byte, as malloc(0) may return null and would look like a lack of memory. The caller's
    // pointers are written last, so a failure leaves them unchanged.
    void* copy = std::malloc(sink.bytes().empty() ? 1 : sink.bytes().size());
    if (copy == nullptr) throw std::bad_alloc();
    if (!sink.bytes().empty()) std::memcpy(copy, sink.bytes().data(), sink.bytes().size());
    *diff = copy;
    *diff_size = sink.bytes().size();
  });
}

}  // namespace

extern "C" {

// Returns null when memory runs out, as there is no handle yet to hold an error.
morvel_creator* morvel_creator_new(void) { return new (std::nothrow) morvel_creator(); }

// Does not take the handle, so no other call on this creator may still be running. Null is fine.
void morvel_creator_free(morvel_creator* creator) { delete creator; }

int morvel_creator_set(morvel_creator* creator, int parameter, std::int64_t value) {
  return exclusive(creator, [&] { return creator_set_alone(creator, parameter, value); });
}

int morvel_creator_set_signing_key(morvel_creator* creator, const char* secret_key_text) {
  return exclusive(creator, [&] { return creator_set_signing_key_alone(creator, secret_key_text); });
}

int morvel_creator_set_progress(morvel_creator* creator, morvel_progress_fn progress, void* user) {
  return exclusive(creator, [&] { return creator_set_progress_alone(creator, progress, user); });
}

int morvel_create_files(morvel_creator* creator, const char* old_path, const char* new_path, const char* diff_path) {
  return exclusive(creator, [&] { return create_files_alone(creator, old_path, new_path, diff_path); });
}

int morvel_create_memory(morvel_creator* creator, const void* old_bytes, size_t old_size, const void* new_bytes,
                         size_t new_size, void** diff, size_t* diff_size) {
  return exclusive(
      creator, [&] { return create_memory_alone(creator, old_bytes, old_size, new_bytes, new_size, diff, diff_size); });
}

// The text belongs to the creator: copy it before the next setter or create call, which clears it,
// and before the creator is freed. It is empty when the last failure named no file.
const char* morvel_creator_error_file(const morvel_creator* creator) {
  return creator ? creator->last.file.c_str() : "";
}

int morvel_creator_error_errno(const morvel_creator* creator) { return creator ? creator->last.sys_errno : 0; }

}  // extern "C"
