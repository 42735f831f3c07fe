/*
 * Judges a diff by its header alone: the check text and day are matched against the keys, and an
 * Error raised on the way leaves carrying the diff's name.
 */
#include "chain/signed_chain.h"

#include <optional>

#include "decode/diff_decoder.h"
#include "morvel/check.h"
#include "morvel/diff_header.h"
#include "morvel/error.h"
#include "morvel/file_stream.h"

namespace morvel::detail {

void require_signed_diff(const std::string& diff_name, const std::vector<PublicKey>& keys) {
  try {
    FileSource diff(diff_name, FileRole::diff);
    DiffDecoder decoder(diff);
    const HeaderRead& header = decoder.read_header(HeaderField::day);
    if (!header.has(HeaderField::day)) throw Error(Errc::short_header, FileRole::diff);
    const std::optional<CheckText> check = parse_check_text(header.header.text);
    // Text that claims to be a check text but does not parse is reported as damaged, not as
    // unsigned.
    if (!check && claims_check_text(header.header.text)) throw Error(Errc::bad_check_text, FileRole::diff);
    // Testing check first keeps an empty optional from being dereferenced.
    if (!check ||
        !signed_by_one_of(keys, signature_in_check_text(header.header.text), DiffIdentity{*check, header.header.day})) {
      throw Error(Errc::bad_signature, FileRole::diff);
    }
  } catch (Error& error) {
    // Caught by reference, so the bare throw passes on this same object, name included.
    error.with_file(diff_name);
    throw;
  }
}

}  // namespace morvel::detail
