// XXH128 through libxxhash. Its plain entry points, not those that choose
// an instruction set at run time: Debian's static libxxhash has none of the
// latter, so a program linked statically could not be built, and on the
// machines measured the plain ones were as fast (a hash of a page-cached
// file is bound by memory, not by the vector width).
#include <xxhash.h>

#include <algorithm>
#include <memory>
#include <new>

#include "common/guarded.h"
#include "morvel_core/check.h"
#include "morvel_core/error.h"

namespace morvel_core {

struct Hasher::State {
  State() : xxh(XXH3_createState()) {
    if (xxh == nullptr) throw std::bad_alloc();
    XXH3_128bits_reset(xxh);
  }
  ~State() { XXH3_freeState(xxh); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  XXH3_state_t* xxh;
};

Hasher::Hasher() : state_(detail::guarded([] { return std::make_unique<State>(); })) {}
Hasher::~Hasher() = default;
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;

void Hasher::update(const std::uint8_t* data, std::size_t n) { XXH3_128bits_update(state_->xxh, data, n); }

Hash128 Hasher::digest() const {
  const XXH128_hash_t hash = XXH3_128bits_digest(state_->xxh);
  return Hash128{hash.high64, hash.low64};
}

namespace {

Hash128 hash_of_unguarded(RandomAccessSource& source) {
  constexpr std::size_t kPiece = std::size_t{256} * 1024;
  const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kPiece]);
  Hasher hasher;
  const std::uint64_t size = source.size();
  for (std::uint64_t at = 0; at < size;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, size - at));
    const std::size_t got = source.read_at(buffer.get(), want, at);
    if (got != want) throw Error(Errc::io_error);
    hasher.update(buffer.get(), got);
    at += got;
  }
  return hasher.digest();
}

}  // namespace

Hash128 hash_of(RandomAccessSource& source) {
  return detail::guarded([&] { return hash_of_unguarded(source); });
}

bool matches_new_file(const CheckText& check, RandomAccessSource& file) {
  return file.size() == check.new_size && hash_of(file) == check.new_hash;
}

}  // namespace morvel_core
