// libmorvel for C++17 and later: a header-only layer over the C interface
// (morvel_c.h), which is the library's whole ABI. Handles are owned by
// objects that free them, failures are thrown as morvel::Error carrying the
// code, the file concerned and the errno. Nothing here is compiled into the
// library, so a program may use any C++ standard library and compiler; only
// the C functions cross into libmorvel.
//
// Threads: as the C interface. An object is used by one thread at a time;
// different objects may be used from different threads at once. The free
// functions are thread-safe.
#ifndef MORVEL_MORVEL_HPP
#define MORVEL_MORVEL_HPP

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "morvel/morvel_c.h"

namespace morvel {

// The codes of morvel_errors.h, with the values of their MORVEL_ERROR_*.
#define MORVEL_HPP_ERRC(NAME, name, value, kind, text) name = (value),
enum class Errc : int {
  ok = MORVEL_OK,
  MORVEL_LIBRARY_ERRORS(MORVEL_HPP_ERRC) MORVEL_INTERFACE_ERRORS(MORVEL_HPP_ERRC)
};
#undef MORVEL_HPP_ERRC

// "MORVEL_ERROR_CHECK_FAILED" and "the rebuilt file fails its check" for
// Errc::check_failed; static strings.
inline const char* error_name(Errc code) noexcept { return morvel_error_name(static_cast<int>(code)); }
inline const char* error_text(Errc code) noexcept { return morvel_error_text(static_cast<int>(code)); }

// A failed call: its code, the file concerned ("" where none) and the
// system's errno (0 where none).
class Error : public std::exception {
 public:
  explicit Error(Errc code, std::string file = {}, int sys_errno = 0)
      : code_(code), file_(std::move(file)), sys_errno_(sys_errno) {
    what_ = error_text(code_);
    if (!file_.empty()) what_ += ": " + file_;
    if (sys_errno_ != 0) what_ += std::string(" (") + std::strerror(sys_errno_) + ")";
  }

  Errc code() const noexcept { return code_; }
  const std::string& file() const noexcept { return file_; }
  int sys_errno() const noexcept { return sys_errno_; }
  // The code's sentence, the file and the system's message for the errno.
  const char* what() const noexcept override { return what_.c_str(); }
  // The diff itself is damaged (ostrid's exit code 3).
  bool is_faulty_diff() const noexcept { return morvel_error_is_faulty_diff(static_cast<int>(code_)) != 0; }
  // The rebuilt file is not the one the diff describes (ostrid's "BAD CRC!").
  bool is_check_failure() const noexcept { return morvel_error_is_check_failure(static_cast<int>(code_)) != 0; }

 private:
  Errc code_;
  std::string file_;
  int sys_errno_;
  std::string what_;
};

// The version of the library actually loaded, such as "3.0.0".
inline const char* version() noexcept { return morvel_version_string(); }

namespace detail {

// Throws the Error of a code other than MORVEL_OK.
inline void check(int code, const char* file = "", int sys_errno = 0) {
  if (code != MORVEL_OK) throw Error(static_cast<Errc>(code), file != nullptr ? file : "", sys_errno);
}

template <typename T>
T* check_new(T* handle) {
  if (handle == nullptr) throw Error(Errc::out_of_memory);
  return handle;
}

// Memory the library gave, released with morvel_free.
struct Freed {
  void operator()(void* memory) const noexcept { morvel_free(memory); }
};

inline std::vector<std::uint8_t> take_bytes(void* memory, std::size_t size) {
  std::unique_ptr<void, Freed> owned(memory);
  const auto* bytes = static_cast<const std::uint8_t*>(owned.get());
  return std::vector<std::uint8_t>(bytes, bytes + size);
}

// A text the C interface writes into a buffer of the caller's.
template <typename F>
std::string text_of(std::size_t capacity, F&& write) {
  std::string text(capacity, '\0');
  check(write(text.data(), text.size()));
  text.resize(std::strlen(text.c_str()));
  return text;
}

}  // namespace detail

enum class Form { plain = MORVEL_FORM_PLAIN, plain_zstd = MORVEL_FORM_PLAIN_ZSTD, second = MORVEL_FORM_SECOND };
enum class Stage {
  indexing = MORVEL_STAGE_INDEXING,
  scanning = MORVEL_STAGE_SCANNING,
  applying = MORVEL_STAGE_APPLYING
};
// Called on the thread the C interface names (morvel_progress_fn); it must
// not throw: an exception of it ends the program.
using Progress = std::function<void(Stage stage, std::uint64_t done, std::uint64_t total)>;

namespace detail {

inline void call_progress(void* user, int stage, std::uint64_t done, std::uint64_t total) noexcept {
  (*static_cast<const Progress*>(user))(static_cast<Stage>(stage), done, total);
}

}  // namespace detail

// Makes diffs; by default of the second form at level 3 with the check text
// and today's day number (morvel_creator_new).
class Creator {
 public:
  Creator() : handle_(detail::check_new(morvel_creator_new())) {}

  // A parameter of morvel_create_parameter; Error(bad_argument) outside its
  // range, the creator left as it was.
  Creator& set(morvel_create_parameter parameter, std::int64_t value) {
    check(morvel_creator_set(handle_.get(), parameter, value));
    return *this;
  }
  Creator& form(Form form) { return set(MORVEL_CREATE_FORM, static_cast<int>(form)); }
  Creator& level(int level) { return set(MORVEL_CREATE_LEVEL, level); }
  Creator& day(int day) { return set(MORVEL_CREATE_DAY, day); }
  Creator& check_text(bool write) { return set(MORVEL_CREATE_CHECK_TEXT, write ? 1 : 0); }
  Creator& block_size(int bytes) { return set(MORVEL_CREATE_BLOCK_SIZE, bytes); }
  Creator& block_count(int blocks) { return set(MORVEL_CREATE_BLOCK_COUNT, blocks); }
  // Threads beside the calling one: -1 the library's choice, 0 none.
  Creator& workers(int threads) { return set(MORVEL_CREATE_WORKERS, threads); }
  // The text of a secret key file (generate_keys); "" signs no more.
  Creator& signing_key(const std::string& secret_key_text) {
    check(morvel_creator_set_signing_key(handle_.get(), secret_key_text.empty() ? nullptr : secret_key_text.c_str()));
    return *this;
  }
  // An empty function for none.
  Creator& progress(Progress progress) {
    progress_ = progress ? std::make_unique<Progress>(std::move(progress)) : nullptr;
    check(morvel_creator_set_progress(handle_.get(), progress_ ? detail::call_progress : nullptr, progress_.get()));
    return *this;
  }

  // Writes the diff that rebuilds new_path from old_path to diff_path
  // (morvel_create_files).
  void create_files(const std::string& old_path, const std::string& new_path, const std::string& diff_path) {
    check(morvel_create_files(handle_.get(), old_path.c_str(), new_path.c_str(), diff_path.c_str()));
  }
  // The diff that rebuilds new_bytes from old_bytes.
  std::vector<std::uint8_t> create(const void* old_bytes, std::size_t old_size, const void* new_bytes,
                                   std::size_t new_size) {
    void* diff = nullptr;
    std::size_t diff_size = 0;
    check(morvel_create_memory(handle_.get(), old_bytes, old_size, new_bytes, new_size, &diff, &diff_size));
    return detail::take_bytes(diff, diff_size);
  }
  std::vector<std::uint8_t> create(const std::vector<std::uint8_t>& old_bytes,
                                   const std::vector<std::uint8_t>& new_bytes) {
    return create(old_bytes.data(), old_bytes.size(), new_bytes.data(), new_bytes.size());
  }

  morvel_creator* handle() const noexcept { return handle_.get(); }

 private:
  struct Free {
    void operator()(morvel_creator* creator) const noexcept { morvel_creator_free(creator); }
  };
  void check(int code) const {
    detail::check(code, morvel_creator_error_file(handle_.get()), morvel_creator_error_errno(handle_.get()));
  }

  std::unique_ptr<morvel_creator, Free> handle_;
  std::unique_ptr<Progress> progress_;
};

// Applies diffs, single, fed in pieces, or as a chain (morvel_applier_new).
class Applier {
 public:
  Applier() : handle_(detail::check_new(morvel_applier_new())) {}

  // A parameter of morvel_apply_parameter.
  Applier& set(morvel_apply_parameter parameter, std::int64_t value) {
    check(morvel_applier_set(handle_.get(), parameter, value));
    return *this;
  }
  Applier& size_bound(std::int64_t bytes) { return set(MORVEL_APPLY_SIZE_BOUND, bytes); }
  Applier& check_old_file(bool on) { return set(MORVEL_APPLY_CHECK_OLD_FILE, on ? 1 : 0); }
  Applier& room_reserve(std::int64_t bytes) { return set(MORVEL_APPLY_ROOM_RESERVE, bytes); }
  // 0: a diff fed in pieces waits in an unnamed file and finish() applies
  // it on the calling thread; -1 (default) or more: a thread applies it.
  Applier& workers(int threads) { return set(MORVEL_APPLY_WORKERS, threads); }
  // Accepts diffs signed by this public key (the text of its key file); once
  // one is added, only signed diffs are applied.
  Applier& add_public_key(const std::string& public_key_text) {
    check(morvel_applier_add_public_key(handle_.get(), public_key_text.c_str()));
    return *this;
  }
  Applier& progress(Progress progress) {
    progress_ = progress ? std::make_unique<Progress>(std::move(progress)) : nullptr;
    check(morvel_applier_set_progress(handle_.get(), progress_ ? detail::call_progress : nullptr, progress_.get()));
    return *this;
  }

  // Rebuilds result_path from old_path and the diff at diff_path.
  void apply_files(const std::string& old_path, const std::string& diff_path, const std::string& result_path) {
    check(morvel_apply_files(handle_.get(), old_path.c_str(), diff_path.c_str(), result_path.c_str()));
  }
  // The file the diff rebuilds from old_bytes.
  std::vector<std::uint8_t> apply(const void* old_bytes, std::size_t old_size, const void* diff,
                                  std::size_t diff_size) {
    void* result = nullptr;
    std::size_t result_size = 0;
    check(morvel_apply_memory(handle_.get(), old_bytes, old_size, diff, diff_size, &result, &result_size));
    return detail::take_bytes(result, result_size);
  }
  std::vector<std::uint8_t> apply(const std::vector<std::uint8_t>& old_bytes, const std::vector<std::uint8_t>& diff) {
    return apply(old_bytes.data(), old_bytes.size(), diff.data(), diff.size());
  }

  // A diff that arrives in pieces: begin, feed each piece, finish.
  void begin(const std::string& old_path, const std::string& result_path) {
    check(morvel_applier_begin(handle_.get(), old_path.c_str(), result_path.c_str()));
  }
  void feed(const void* piece, std::size_t size) { check(morvel_applier_feed(handle_.get(), piece, size)); }
  void finish() { check(morvel_applier_finish(handle_.get())); }

  // Applies a chain of diffs as ostrid does (morvel_apply_chain); returns
  // the last result's name.
  std::string apply_chain(const std::string& old_path, const std::string& new_pattern,
                          const std::vector<std::string>& diff_paths, int today = 0) {
    std::vector<const char*> paths;
    paths.reserve(diff_paths.size());
    for (const std::string& path : diff_paths) paths.push_back(path.c_str());
    // A result's name is the pattern's with three digits for its "*", in the
    // old file's directory: room for any path the system takes.
    std::string last(old_path.size() + new_pattern.size() + 4096, '\0');
    check(morvel_apply_chain(handle_.get(), old_path.c_str(), new_pattern.c_str(), paths.data(), paths.size(), today,
                             last.data(), last.size()));
    last.resize(std::strlen(last.c_str()));
    return last;
  }

  morvel_applier* handle() const noexcept { return handle_.get(); }

 private:
  struct Free {
    void operator()(morvel_applier* applier) const noexcept { morvel_applier_free(applier); }
  };
  void check(int code) const {
    detail::check(code, morvel_applier_error_file(handle_.get()), morvel_applier_error_errno(handle_.get()));
  }

  std::unique_ptr<morvel_applier, Free> handle_;
  std::unique_ptr<Progress> progress_;
};

// What a diff's header says of it, read once (morvel_diff_info_read).
class DiffInfo {
 public:
  static DiffInfo read(const std::string& diff_path) {
    morvel_diff_info* info = nullptr;
    detail::check(morvel_diff_info_read(diff_path.c_str(), &info), diff_path.c_str());
    return DiffInfo(info);
  }
  static DiffInfo read(const void* diff, std::size_t diff_size) {
    morvel_diff_info* info = nullptr;
    detail::check(morvel_diff_info_read_memory(diff, diff_size, &info));
    return DiffInfo(info);
  }

  Form form() const { return static_cast<Form>(number(MORVEL_INFO_FORM)); }
  int day() const { return static_cast<int>(number(MORVEL_INFO_DAY)); }
  std::int64_t old_size() const { return number(MORVEL_INFO_OLD_SIZE); }
  // -1 where the diff does not say.
  std::int64_t new_size() const { return number(MORVEL_INFO_NEW_SIZE); }
  // 0 for the second form.
  std::int64_t block_size() const { return number(MORVEL_INFO_BLOCK_SIZE); }
  bool is_signed() const { return number(MORVEL_INFO_SIGNED) != 0; }
  // 32 hex digits; "" without check text.
  std::string old_hash() const { return text(MORVEL_INFO_OLD_HASH); }
  std::string new_hash() const { return text(MORVEL_INFO_NEW_HASH); }
  // The fingerprint of the key whose signature verifies; "" otherwise.
  std::string signer() const { return text(MORVEL_INFO_SIGNER); }
  // Whether the diff is signed by this public key (the text of its file).
  bool signed_by(const std::string& public_key_text) const {
    int is = 0;
    detail::check(morvel_diff_info_signed_by(info_.get(), public_key_text.c_str(), &is));
    return is != 0;
  }

  const morvel_diff_info* handle() const noexcept { return info_.get(); }

 private:
  struct Free {
    void operator()(morvel_diff_info* info) const noexcept { morvel_diff_info_free(info); }
  };
  explicit DiffInfo(morvel_diff_info* info) : info_(info) {}
  std::int64_t number(morvel_diff_fact fact) const {
    std::int64_t value = 0;
    detail::check(morvel_diff_info_get(info_.get(), fact, &value));
    return value;
  }
  std::string text(morvel_diff_fact fact) const {
    return detail::text_of(
        52, [&](char* text, std::size_t size) { return morvel_diff_info_text(info_.get(), fact, text, size); });
  }

  std::unique_ptr<morvel_diff_info, Free> info_;
};

// A new Ed25519 key pair as the texts of its two key files.
struct KeyPair {
  std::string secret_key_text;
  std::string public_key_text;
};
inline KeyPair generate_keys() {
  char secret[112];
  char public_key[68];
  KeyPair keys;
  const int code = morvel_generate_keys(secret, sizeof secret, public_key, sizeof public_key);
  if (code == MORVEL_OK) keys = KeyPair{std::string(secret), std::string(public_key)};
  // The secret key leaves no copy behind on the stack.
  std::memset(secret, 0, sizeof secret);
  detail::check(code);
  return keys;
}

// "SHA256:" and 43 base64 characters, as morvel --keygen shows it.
inline std::string key_fingerprint(const std::string& public_key_text) {
  return detail::text_of(
      51, [&](char* text, std::size_t size) { return morvel_key_fingerprint(public_key_text.c_str(), text, size); });
}

}  // namespace morvel

#endif  // MORVEL_MORVEL_HPP
