// A chain checked without applying it: every step rebuilt and checked,
// nothing on disk changed under any name.
#include "morvel/chain_check.h"

#include <optional>

#include "apply/apply_decoded.h"
#include "chain/signed_chain.h"
#include "chain/spent_diffs.h"
#include "decode/diff_decoder.h"
#include "guarded.h"
#include "io/file_impl.h"
#include "morvel/file_stream.h"
#include "platform/directory_prefix.h"
#include "platform/file.h"

namespace morvel {

namespace {

// The last result: hashed on its way by the check, kept nowhere.
class DiscardingSink final : public ByteSink {
 public:
  void write(const std::uint8_t*, std::size_t) override {}
};

// One step: old_file (named old_name) and the diff, into result.
ApplyResult check_step(const std::string& old_name, RandomAccessSource& old_file, const std::string& diff_name,
                       ByteSource* stream, ByteSink& result, const std::string& result_name, ChainObserver* observer,
                       const ApplyOptions& options) {
  bool started = false;
  try {
    std::optional<FileSource> diff;
    if (!stream) diff.emplace(diff_name, FileRole::diff);
    detail::DiffDecoder decoder(stream ? *stream : *diff);
    // Shown as begun once the text is read, as the application shows it.
    decoder.read_header(HeaderField::text);
    started = true;
    if (observer) observer->step_started(old_name, diff_name);
    if (!decoder.read_header(HeaderField::day).has(HeaderField::day)) {
      throw Error(Errc::short_header, FileRole::diff);
    }
    const ApplyResult applied = detail::apply_decoded(old_file, decoder, result, options);
    if (observer) observer->step_verified(diff_name, applied);
    return applied;
  } catch (Error& error) {
    if (!started && observer && is_faulty_diff(error.code())) observer->step_started(old_name, diff_name);
    switch (error.role()) {
      case FileRole::old_file: error.with_file(old_name); break;
      case FileRole::diff: error.with_file(diff_name); break;
      case FileRole::result: error.with_file(result_name); break;
      default: break;
    }
    throw;
  }
}

// A result that the next step copies from: a file without a name.
FileSink unnamed_result(const std::string& new_pattern, const std::string& name) {
  platform::File file = platform::File::create_unnamed(std::string(platform::directory_prefix(new_pattern)));
  if (!file.is_open()) throw Error(Errc::cannot_create, FileRole::result, name, file.error_number());
  return detail::FileSinkAccess::make(name, FileRole::result, std::move(file));
}

ApplyResult check_chain_unguarded(const std::string& old_name, const std::vector<ChainEntry>& ordered,
                                  const std::string& new_pattern, ChainObserver* observer,
                                  const ApplyOptions& options) {
  for (const ChainEntry& entry : ordered) {
    if (!options.accepted_keys.empty()) detail::require_signed_diff(entry.name, options.accepted_keys);
  }
  ApplyResult last;
  std::string current_name = old_name;
  std::optional<FileSource> current;
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    const ChainEntry& entry = ordered[i];
    if (!current) current.emplace(current_name, FileRole::old_file);
    // The name the application would give this step's result; only errors
    // and the next step's messages use it.
    const std::string result_name = output_name(new_pattern, entry.day);
    const bool is_last = i + 1 == ordered.size();
    DiscardingSink nowhere;
    std::optional<FileSink> kept;
    if (!is_last) kept.emplace(unnamed_result(new_pattern, result_name));
    try {
      last = check_step(current_name, *current, entry.name, nullptr, kept ? static_cast<ByteSink&>(*kept) : nowhere,
                        result_name, observer, options);
    } catch (const Error& error) {
      // As the application: an old file that the first diff does not fit may
      // be the result of diffs that an earlier run applied and could not
      // delete. They are steps done; the chain goes on after them.
      if (i != 0 || !(error.code() == Errc::wrong_old_size || is_check_failure(error.code()))) throw;
      const std::size_t spent = detail::count_spent_diffs(current_name, ordered, new_pattern);
      if (spent == 0) throw;
      // The first one's line is begun already.
      for (std::size_t k = 0; k < spent; ++k) {
        last = ApplyResult{};
        last.day = ordered[k].day;
        last.check = Check::file_crc_and_hash;
        last.size = current->size();
        if (observer && k > 0) observer->step_started(current_name, ordered[k].name);
        if (observer) observer->step_verified(ordered[k].name, last);
      }
      i = spent - 1;
      continue;
    }
    if (!is_last) {
      kept->flush();
      platform::File result = std::move(detail::FileSinkAccess::file(*kept));
      current.emplace(detail::FileSourceAccess::make(result_name, FileRole::old_file, std::move(result)));
      current_name = result_name;
    }
  }
  return last;
}

}  // namespace

ApplyResult check_chain(const std::string& old_name, const std::vector<ChainEntry>& ordered,
                        const std::string& new_pattern, ChainObserver* observer, const ApplyOptions& options) {
  return detail::guarded([&] { return check_chain_unguarded(old_name, ordered, new_pattern, observer, options); });
}

ApplyResult check_from_stream(const std::string& old_name, ByteSource& diff, const std::string& diff_name,
                              ChainObserver* observer, const ApplyOptions& options) {
  return detail::guarded([&] {
    try {
      FileSource old_file(old_name, FileRole::old_file);
      DiscardingSink nowhere;
      return check_step(old_name, old_file, diff_name, &diff, nowhere, std::string(), observer, options);
    } catch (Error& error) {
      if (error.role() == FileRole::old_file) error.with_file(old_name);
      throw;
    }
  });
}

}  // namespace morvel
