#include "create/delta_scan.h"

#include <algorithm>
#include <cstring>

namespace morvel_core::detail {

namespace {

// Bytes examined per step; a step's new and old bytes lie in one buffer each.
constexpr std::uint64_t kStep = std::uint64_t{64} * 1024;
// Bytes between matches held for a backward extension at most; older ones
// are emitted as they are.
constexpr std::uint64_t kMaxPending = 1u << 20;
constexpr std::uint64_t kWindow = AnchorIndex::kWindow;
// How far below its best an extension's score may fall before it ends:
// backwards 64; forwards 16 at first, growing by one every 256 bytes the
// match has reached, up to 64. A long match is a page or more in place,
// which a few changed bytes do not end; a short one is a moved record,
// whose neighbours are other records that only look alike (a VACUUM).
constexpr std::int64_t kSlack = 64;
constexpr std::int64_t kFirstSlack = 16;
constexpr std::uint64_t kSlackGrowth = 256;
// Only a match this long moves the predicted place.
constexpr std::uint64_t kPredictAfter = 32;

std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

}  // namespace

DeltaScan::DeltaScan(const AnchorIndex& index, OldPages& old_file, NewWindow& new_file, ChunkWriter& writer)
    : index_(index),
      old_(old_file),
      new_(new_file),
      writer_(writer),
      old_size_(old_file.size()),
      new_size_(new_file.size()) {}

void DeltaScan::run() {
  std::uint64_t from = 0;
  while (pending_ < new_size_) {
    Match match;
    if (!search(from, match)) break;
    const std::uint64_t back = extend_backward(match, match.new_at - pending_);
    match.new_at -= back;
    match.old_at -= back;
    emit_literal(pending_, match.new_at);
    seek_to(match.old_at);
    const std::uint64_t end = extend_and_emit(match);
    pending_ = end;
    // A short match may be chance (zeros agree at any shift); the place a
    // long one ends at is where the old bytes most likely go on.
    if (end - match.new_at >= kPredictAfter) {
      predicted_ = static_cast<std::int64_t>(cursor_) - static_cast<std::int64_t>(end);
    }
    from = std::max(end, from + 1);
  }
  emit_literal(pending_, new_size_);
}

bool DeltaScan::search(std::uint64_t from, Match& match) {
  std::uint64_t q = from;
  // The gear hash of the window that ends at q.
  std::uint32_t hash = 0;
  std::uint32_t last_anchor = 0;
  const std::uint64_t window_start = q - std::min(q, kWindow);
  new_.keep_from(std::min(pending_, window_start));
  const std::uint8_t* w = new_.span(window_start, q);
  for (std::uint64_t i = 0; i < q - window_start; ++i) hash = AnchorIndex::roll(hash, w[i]);
  while (q < new_size_) {
    if (q - pending_ > kMaxPending) emit_literal(pending_, q - kWindow);
    new_.keep_from(std::min(pending_, q - std::min(q, kWindow)));
    const std::uint64_t n = std::min(kStep, new_size_ - q);
    new_.span(q - std::min(q, kWindow), q + n + 8);
    const std::uint8_t* nq = new_.at(q);
    // The predicted place, tried 8 bytes at a time.
    const std::uint8_t* oq = nullptr;
    std::uint64_t resume_n = 0;
    const std::int64_t o = static_cast<std::int64_t>(q) + predicted_;
    if (o >= 0 && static_cast<std::uint64_t>(o) < old_size_ && new_size_ - q >= 8) {
      const std::span<const std::uint8_t> old_span = old_.from(static_cast<std::uint64_t>(o));
      if (old_span.size() >= 8) {
        oq = old_span.data();
        resume_n = std::min({n, std::uint64_t{old_span.size() - 7}, new_size_ - q - 7});
      }
    }
    for (std::uint64_t i = 0; i < n; ++i) {
      if (i < resume_n && load64(nq + i) == load64(oq + i)) {
        match = {q + i, static_cast<std::uint64_t>(o) + i};
        return true;
      }
      const std::uint64_t at = q + i;
      if (index_.is_anchor(hash) && hash != last_anchor && at >= pending_ + kWindow) {
        last_anchor = hash;
        const std::uint8_t* window = nq + i - kWindow;
        const std::optional<std::uint64_t> end = index_.find(AnchorIndex::key_of(window));
        if (end && *end <= old_size_ && old_bytes_equal(*end - kWindow, window, kWindow)) {
          match = {at - kWindow, *end - kWindow};
          return true;
        }
      }
      const std::uint32_t rolled = AnchorIndex::roll(hash, nq[i]);
      if (rolled == hash && (!index_.is_anchor(hash) || hash == last_anchor)) [[unlikely]] {
        // A run of one byte value: the hash stands still while it lasts and
        // finds no anchor, so up to 8 bytes before its end only the
        // predicted place can give a match, where the old bytes are the
        // same run.
        const std::uint8_t value = nq[i];
        const std::uint64_t pattern = 0x0101010101010101ull * value;
        std::uint64_t end = i + 1;
        while (end + 8 <= n && load64(nq + end) == pattern) end += 8;
        while (end < n && nq[end] == value) ++end;
        if (end >= i + 9) {
          const std::uint64_t last = std::min(end - 7, resume_n);
          for (std::uint64_t j = i + 1; j < last;) {
            // A byte of another value ends every window that holds it.
            if (oq[j + 7] != value) {
              j += 8;
              continue;
            }
            if (load64(oq + j) == pattern) {
              match = {q + j, static_cast<std::uint64_t>(o) + j};
              return true;
            }
            ++j;
          }
          i = end - 8;
        }
      }
      hash = rolled;
    }
    q += n;
  }
  return false;
}

std::uint64_t DeltaScan::extend_backward(const Match& match, std::uint64_t limit) {
  limit = std::min(limit, match.old_at);
  std::uint64_t len = 0;
  std::uint64_t best_len = 0;
  std::int64_t score = 0;
  std::int64_t best = 0;
  while (len < limit) {
    const std::span<const std::uint8_t> old_span = old_.before(match.old_at - len);
    const std::uint64_t n = std::min({limit - len, std::uint64_t{old_span.size()}, kStep});
    const std::uint8_t* ob = old_span.data() + old_span.size();
    const std::uint8_t* nb = new_.at(match.new_at - len);
    std::uint64_t i = 0;
    while (i < n) {
      if (i + 8 <= n && load64(nb - i - 8) == load64(ob - i - 8)) {
        i += 8;
        score += 8;
        if (score > best) {
          best = score;
          best_len = len + i;
        }
        continue;
      }
      if (nb[-1 - static_cast<std::ptrdiff_t>(i)] == ob[-1 - static_cast<std::ptrdiff_t>(i)]) {
        if (++score > best) {
          best = score;
          best_len = len + i + 1;
        }
      } else if (--score < best - kSlack) {
        return best_len;
      }
      ++i;
    }
    len += n;
  }
  return best_len;
}

std::uint64_t DeltaScan::extend_and_emit(const Match& match) {
  const std::uint64_t limit = std::min(new_size_ - match.new_at, old_size_ - match.old_at);
  std::uint64_t len = 0;
  std::uint64_t best_len = 0;
  std::uint64_t emitted = 0;
  std::int64_t score = 0;
  std::int64_t best = 0;
  bool stopped = false;
  while (!stopped && len < limit) {
    // The window before the match's end stays for the search that follows.
    new_.keep_from(match.new_at + emitted - std::min(emitted, kWindow));
    const std::span<const std::uint8_t> old_span = old_.from(match.old_at + len);
    const std::uint64_t n = std::min({limit - len, std::uint64_t{old_span.size()}, kStep});
    const std::uint8_t* nb = new_.span(match.new_at + len, match.new_at + len + n);
    const std::uint8_t* ob = old_span.data();
    std::uint64_t i = 0;
    while (i < n) {
      if (i + 8 <= n && load64(nb + i) == load64(ob + i)) {
        // The score only rises along agreeing words: its best is at their end.
        const std::uint64_t start = i;
        i += 8;
        while (i + 16 <= n && ((load64(nb + i) ^ load64(ob + i)) | (load64(nb + i + 8) ^ load64(ob + i + 8))) == 0) {
          i += 16;
        }
        while (i + 8 <= n && load64(nb + i) == load64(ob + i)) i += 8;
        score += static_cast<std::int64_t>(i - start);
        if (score > best) {
          best = score;
          best_len = len + i;
        }
        continue;
      }
      if (nb[i] == ob[i]) {
        if (++score > best) {
          best = score;
          best_len = len + i + 1;
        }
      } else if (--score < best - std::min(kSlack, kFirstSlack + static_cast<std::int64_t>((len + i) / kSlackGrowth))) {
        stopped = true;
        break;
      }
      ++i;
    }
    len += i;
    // Whatever follows, the match reaches its best end.
    if (best_len > emitted) {
      emit_added(match.new_at + emitted, match.old_at + emitted, best_len - emitted);
      emitted = best_len;
    }
    if (len - best_len > kMaxPending) break;
  }
  return match.new_at + best_len;
}

void DeltaScan::seek_to(std::uint64_t old_at) {
  if (old_at != cursor_) writer_.seek(static_cast<std::int64_t>(old_at) - static_cast<std::int64_t>(cursor_));
  cursor_ = old_at;
}

void DeltaScan::emit_added(std::uint64_t new_at, std::uint64_t old_at, std::uint64_t n) {
  seek_to(old_at);
  while (n > 0) {
    const std::span<const std::uint8_t> old_span = old_.from(old_at);
    const std::uint64_t k = std::min(n, std::uint64_t{old_span.size()});
    writer_.add(new_.span(new_at, new_at + k), old_span.data(), static_cast<std::size_t>(k));
    new_at += k;
    old_at += k;
    n -= k;
  }
  cursor_ = old_at;
}

void DeltaScan::emit_extra(std::uint64_t from, std::uint64_t to) {
  while (from < to) {
    const std::uint64_t k = std::min(to - from, kStep);
    writer_.extra(new_.span(from, from + k), static_cast<std::size_t>(k));
    from += k;
  }
}

void DeltaScan::emit_literal(std::uint64_t from, std::uint64_t to) {
  emit_extra(from, to);
  pending_ = std::max(pending_, to);
}

bool DeltaScan::old_bytes_equal(std::uint64_t old_at, const std::uint8_t* bytes, std::size_t n) {
  while (n > 0) {
    const std::span<const std::uint8_t> old_span = old_.from(old_at);
    if (old_span.empty()) return false;
    const std::size_t k = std::min(n, old_span.size());
    if (std::memcmp(old_span.data(), bytes, k) != 0) return false;
    old_at += k;
    bytes += k;
    n -= k;
  }
  return true;
}

}  // namespace morvel_core::detail
