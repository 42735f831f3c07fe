// What a diff says of itself: its header as the one decoder read it.
#include "morvel_core/diff_info.h"

#include "codec/diff_decoder.h"
#include "common/guarded.h"
#include "files/held_diff.h"
#include "form2/form2_header.h"
#include "morvel_core/error.h"
#include "morvel_core/limits.h"

namespace morvel_core {

namespace {

DiffInfo info_of(const HeaderRead& read, const detail::Form2Header* form2, bool compressed) {
  if (!read.has(HeaderField::block_size)) throw Error(Errc::short_header, FileRole::diff);
  DiffInfo info;
  info.compressed = compressed;
  info.day = read.header.day;
  info.old_size = read.header.old_size;
  info.block_size = read.header.block_size;
  info.check = parse_check_text(read.header.text);
  // A plain diff cannot rebuild 2 GiB: a check text that says it does is damaged.
  if (info.check && form2 == nullptr && info.check->new_size >= static_cast<std::uint64_t>(kFileSizeLimit)) {
    throw Error(Errc::bad_check_text, FileRole::diff);
  }
  // As the application takes it: a text that claims to be a check text and
  // is not one makes the diff faulty.
  if (!info.check && claims_check_text(read.header.text)) throw Error(Errc::bad_check_text, FileRole::diff);
  info.signature = signature_in_check_text(read.header.text);
  if (form2 != nullptr) {
    info.form = DiffForm::second;
    info.old_size = form2->old_size;
    info.named_signer = detail::form2_signer(*form2);
    info.named_signer_verified =
        info.named_signer && info.signature && verify_identity(*info.named_signer, *info.signature, *info.identity());
  }
  return info;
}

DiffInfo info_of(const ChainDiff::Impl& diff) {
  try {
    if (diff.fault) throw Error(*diff.fault, FileRole::diff);
    return info_of(diff.header, diff.form2 ? &*diff.form2 : nullptr, diff.compressed);
  } catch (Error& error) {
    error.with_file(diff.name);
    throw;
  }
}

}  // namespace

DiffInfo read_diff_info(ByteSource& diff) {
  return detail::guarded([&] {
    detail::DiffDecoder decoder(diff);
    const HeaderRead& read = decoder.read_header();
    return info_of(read, decoder.form2(), decoder.compressed());
  });
}

DiffInfo read_diff_info(const std::string& path) {
  return detail::guarded([&] { return info_of(*detail::hold_named_diff(path)); });
}

DiffInfo read_diff_info(const ChainDiff& diff) {
  return detail::guarded([&] { return info_of(detail::ChainDiffAccess::of(diff)); });
}

}  // namespace morvel_core
