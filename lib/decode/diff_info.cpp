// What a diff says of itself: its header read through the one decoder.
#include "morvel/diff_info.h"

#include "decode/diff_decoder.h"
#include "form2/form2_header.h"
#include "guarded.h"
#include "morvel/error.h"
#include "morvel/file_stream.h"
#include "morvel/limits.h"

namespace morvel {

namespace {

DiffInfo read_info(ByteSource& source) {
  detail::DiffDecoder decoder(source);
  const HeaderRead& read = decoder.read_header();
  if (!read.has(HeaderField::block_size)) throw Error(Errc::short_header, FileRole::diff);
  DiffInfo info;
  info.compressed = decoder.compressed();
  info.day = read.header.day;
  info.old_size = read.header.old_size;
  info.block_size = read.header.block_size;
  info.check = parse_check_text(read.header.text);
  // A plain diff cannot rebuild 2 GiB: a check text that says it does is damaged.
  if (info.check && !decoder.form2() && info.check->new_size >= static_cast<std::uint64_t>(kFileSizeLimit)) {
    throw Error(Errc::bad_check_text, FileRole::diff);
  }
  // As the application takes it: a text that claims to be a check text and
  // is not one makes the diff faulty.
  if (!info.check && claims_check_text(read.header.text)) throw Error(Errc::bad_check_text, FileRole::diff);
  info.signature = signature_in_check_text(read.header.text);
  if (const detail::Form2Header* form2 = decoder.form2()) {
    info.form = DiffForm::second;
    info.old_size = form2->old_size;
    info.named_signer = detail::form2_signer(*form2);
    info.named_signer_verified =
        info.named_signer && info.signature && verify_identity(*info.named_signer, *info.signature, *info.identity());
  }
  return info;
}

}  // namespace

DiffInfo read_diff_info(ByteSource& diff) {
  return detail::guarded([&] { return read_info(diff); });
}

DiffInfo read_diff_info(const std::string& path) {
  return detail::guarded([&] {
    try {
      FileSource diff(path, FileRole::diff);
      return read_info(diff);
    } catch (Error& error) {
      error.with_file(path);
      throw;
    }
  });
}

}  // namespace morvel
