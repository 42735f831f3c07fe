/*
 * Opens a diff once, reads its header and keeps the open file, so that later passes work on what
 * was first opened. hold_diff fills a ChainDiff::Impl, which open_chain_diff wraps for callers and
 * release_all unwraps again for a walk. A damaged header does not stop the collecting: it is
 * stored as a fault for a later step to report. require_signed judges the stored header against
 * the accepted keys, and read_held and reread_held start readings of the body from the stored file
 * and header.
 */
#include "files/held_diff.h"

#include <cerrno>

#include "common/guarded.h"
#include "io/file_impl.h"

namespace morvel_core {

namespace {

// What open_named refuses as no plain file rather than as a file it could
// not open.
bool is_no_regular_file(int error) { return error == ENOENT || error == ELOOP || error == EISDIR || error == EINVAL; }

}  // namespace

ChainDiff::ChainDiff(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defaulted here, where Impl is complete, because unique_ptr must
// see the whole type to delete it. A moved-from ChainDiff holds no Impl, so name, day and check
// must not be called on it.
ChainDiff::ChainDiff(ChainDiff&&) noexcept = default;
ChainDiff& ChainDiff::operator=(ChainDiff&&) noexcept = default;
ChainDiff::~ChainDiff() = default;
const std::string& ChainDiff::name() const { return impl_->name; }
// A header that broke off before its day gives 0.
std::uint16_t ChainDiff::day() const { return impl_->header.has(HeaderField::day) ? impl_->header.header.day : 0; }
const std::optional<CheckText>& ChainDiff::check() const { return impl_->check; }

std::optional<ChainDiff> open_chain_diff(const std::string& path) {
  return detail::guarded([&]() -> std::optional<ChainDiff> {
    std::unique_ptr<ChainDiff::Impl> held = detail::hold_diff(path);
    if (!held) return std::nullopt;
    return detail::ChainDiffAccess::make(std::move(held));
  });
}

namespace detail {

std::vector<std::unique_ptr<ChainDiff::Impl>> release_all(std::vector<ChainDiff>&& diffs) {
  std::vector<std::unique_ptr<ChainDiff::Impl>> held;
  held.reserve(diffs.size());
  for (ChainDiff& diff : diffs) held.push_back(ChainDiffAccess::release(std::move(diff)));
  return held;
}

std::uint64_t stated_old_size(const ChainDiff::Impl& diff) {
  if (diff.form2) return diff.form2->old_size;
  return diff.header.has(HeaderField::old_size) ? diff.header.header.old_size : 0;
}

std::unique_ptr<ChainDiff::Impl> hold_diff(const std::string& path, int* no_file) {
  platform::File file = platform::File::open_named(path);
  if (!file.is_open()) {
    if (!is_no_regular_file(file.error_number()))
      throw Error(Errc::cannot_open, FileRole::diff, path, file.error_number());
    if (no_file) *no_file = file.error_number();
    return nullptr;
  }
  auto held = std::make_unique<ChainDiff::Impl>();
  held->name = path;
  // Without a read-ahead buffer: the header ends where the file then stands.
  UnbufferedSource source(file);
  try {
    // A compressed diff is decompressed as far as its header.
    DiffDecoder decoder(source);
    held->compressed = decoder.compressed();
    held->header = decoder.read_header(HeaderField::block_size);
    if (decoder.form2()) held->form2 = *decoder.form2();
  } catch (const Error& error) {
    // Lack of memory and read errors say nothing about the diff's contents, so they are thrown on
    // and not stored as its fault.
    if (error.code() == Errc::out_of_memory || file.error()) throw;
    held->fault = error.code();
  }
  // A failed read may also end the header early without an exception; asked before short_header is
  // set, it is not mistaken for a truncated diff.
  if (file.error()) throw Error(Errc::io_error, FileRole::diff, path, file.error_number());
  if (!held->fault && !held->header.has(HeaderField::block_size)) held->fault = Errc::short_header;
  // After a decoder error the header is still the default one, so only what was read in full is
  // parsed here.
  held->check = parse_check_text(held->header.header.text);
  held->header_end = file.position();
  held->file = std::move(file);
  return held;
}

std::unique_ptr<ChainDiff::Impl> hold_named_diff(const std::string& path) {
  int no_file = 0;
  std::unique_ptr<ChainDiff::Impl> held = hold_diff(path, &no_file);
  if (!held) throw Error(Errc::cannot_open, FileRole::diff, path, no_file);
  return held;
}

void require_signed(ChainDiff::Impl& diff, const std::vector<PublicKey>& keys) {
  // With no keys nothing is marked verified, so a later call that has keys still checks.
  if (keys.empty() || diff.verified) return;
  try {
    // A header cut short after its day goes on to the signature check, since the signature covers
    // the check text and the day.
    if (diff.fault && !diff.header.has(HeaderField::day)) throw Error(*diff.fault, FileRole::diff);
    const std::string& text = diff.header.header.text;
    if (!diff.check && claims_check_text(text)) throw Error(Errc::bad_check_text, FileRole::diff);
    if (!diff.check ||
        !signed_by_one_of(keys, signature_in_check_text(text), DiffIdentity{*diff.check, diff.header.header.day})) {
      throw Error(Errc::bad_signature, FileRole::diff);
    }
  } catch (Error& error) {
    error.with_file(diff.name);
    throw;
  }
  diff.verified = true;
}

std::unique_ptr<DiffReading> read_held(const ChainDiff::Impl& diff) {
  platform::File own = diff.file.duplicate();
  // A compressed diff has its header inside the compressed stream, so it is decompressed again
  // from byte 0; a plain one resumes at header_end.
  const std::int64_t from = diff.compressed ? 0 : diff.header_end;
  if (!own.is_open() || !own.seek(from)) {
    // A failed duplicate carries its own error number, while a failed seek leaves its reason in
    // errno.
    throw Error(Errc::io_error, FileRole::diff, diff.name, own.is_open() ? errno : own.error_number());
  }
  auto source = std::make_unique<FileSource>(FileSource::adopt(diff.name, FileRole::diff, std::move(own)));
  if (diff.compressed) {
    return std::make_unique<DiffReading>(std::move(source), diff.header, true, diff.form2.has_value());
  }
  return std::make_unique<DiffReading>(std::move(source), diff.header, diff.form2);
}

std::unique_ptr<DiffReading> reread_held(ChainDiff::Impl& diff) {
  auto view = std::make_unique<FileView>(diff.file, FileRole::diff, diff.name);
  auto source =
      std::make_unique<ReadAtStream>(*view, diff.compressed ? 0 : static_cast<std::uint64_t>(diff.header_end));
  std::unique_ptr<DiffReading> reading =
      diff.compressed ? std::make_unique<DiffReading>(std::move(source), diff.header, true, diff.form2.has_value())
                      : std::make_unique<DiffReading>(std::move(source), diff.header, diff.form2);
  // The stream reads through a reference to the view, so the reading must own the view too; moving
  // the unique_ptr leaves the view at its address.
  reading->keep(std::move(view));
  return reading;
}

}  // namespace detail

}  // namespace morvel_core
