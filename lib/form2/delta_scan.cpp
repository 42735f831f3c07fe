#include "form2/delta_scan.h"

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
// backwards 32; forwards 16 at first, growing by one every 256 bytes the
// match has reached, up to 32. A long match is a page or more in place,
// which a few changed bytes do not end; a short one is a moved record,
// whose neighbours are other records that only look alike (a VACUUM). Up
// to 64, a long match went on through stretches that are cheaper as
// literals, or as the match the scan finds after them (a database's next
// day 4 % larger, a tar of sources 7 %; machine code needs 32).
constexpr std::int64_t kSlack = 32;
constexpr std::int64_t kFirstSlack = 16;
constexpr std::uint64_t kSlackGrowth = 256;
// Only a match this long moves the predicted place.
constexpr std::uint64_t kPredictAfter = 32;
// An anchor this far from the predicted place counts only where this many
// bytes agree.
constexpr std::int64_t kNear = std::int64_t{64} * 1024;
constexpr std::uint64_t kFarAgree = 32;
// Of two old places that agree, the one whose agreement runs longer over so
// many bytes from the anchor's window on is taken (the nearer one where both
// run as far): a function's look-alike elsewhere in machine code agrees for
// a few instructions, its own old version further (a shared library's diff
// 7 % smaller).
constexpr std::uint64_t kCompare = 256;
// Where a match ends, the old bytes often go on a few bytes off the
// predicted place: a record that grew or shrank by a byte or two. So many
// new bytes after the end are looked for at so many bytes either side.
constexpr std::uint64_t kProbe = 48;
constexpr std::uint64_t kShift = 16;
// A shifted place is taken only where this many bytes agree: fewer agree by
// chance in text (a CSV row of another city shares its country and region).
constexpr std::size_t kShiftAgree = 24;
// The bytes held back and a step beyond them fit the new file's window.
static_assert(kMaxPending + kStep + kWindow + kProbe + kShiftAgree + kCompare <= NewWindow::kCapacity);

std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

std::uint32_t load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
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
    if (end - match.new_at >= kPredictAfter || (match.near && end - match.new_at >= kShiftAgree)) {
      predicted_ = static_cast<std::int64_t>(cursor_) - static_cast<std::int64_t>(end);
    }
    from = std::max(end, from + 1);
  }
  emit_literal(pending_, new_size_);
}

bool DeltaScan::search_shifted(std::uint64_t from, Match& match) {
  const std::int64_t predicted = static_cast<std::int64_t>(from) + predicted_;
  if (predicted < 0 || static_cast<std::uint64_t>(predicted) >= old_size_ || new_size_ - from < 8) return false;
  const auto o = static_cast<std::uint64_t>(predicted);
  const std::uint64_t old_lo = o - std::min(o, kShift);
  const std::uint64_t old_hi = std::min(old_size_, o + kProbe + kShift + kShiftAgree);
  std::uint8_t old_bytes[kProbe + 2 * kShift + kShiftAgree];
  const auto n_old = static_cast<std::size_t>(old_hi - old_lo);
  if (!read_old(old_lo, old_bytes, n_old)) return false;
  const std::uint8_t* nb = new_.span(from, from + kProbe + kShiftAgree);
  const auto n_new = static_cast<std::size_t>(std::min(kProbe + kShiftAgree, new_size_ - from));
  if (n_old < kShiftAgree) return false;
  // Where each 4-byte value of the old bytes stands (one per value: a
  // clash loses a chance, never a wrong match, which load64 rules out).
  std::uint8_t where[256] = {};
  for (std::size_t j = n_old - kShiftAgree + 1; j-- > 0;) {
    where[(load32(old_bytes + j) * 0x9E3779B1u) >> 24] = static_cast<std::uint8_t>(j + 1);
  }
  const auto base = static_cast<std::int64_t>(o - old_lo);
  for (std::size_t i = 0; i + kShiftAgree <= n_new; ++i) {
    const std::uint8_t at = where[(load32(nb + i) * 0x9E3779B1u) >> 24];
    if (at == 0) continue;
    const std::size_t j = at - 1u;
    const std::int64_t shift = static_cast<std::int64_t>(j) - base - static_cast<std::int64_t>(i);
    if (shift != 0 && shift >= -static_cast<std::int64_t>(kShift) && shift <= static_cast<std::int64_t>(kShift) &&
        std::memcmp(nb + i, old_bytes + j, kShiftAgree) == 0) {
      match = {from + i, old_lo + j, true};
      return true;
    }
  }
  return false;
}

bool DeltaScan::read_old(std::uint64_t old_at, std::uint8_t* bytes, std::size_t n) {
  while (n > 0) {
    const std::span<const std::uint8_t> old_span = old_.from(old_at);
    if (old_span.empty()) return false;
    const std::size_t k = std::min(n, old_span.size());
    std::memcpy(bytes, old_span.data(), k);
    old_at += k;
    bytes += k;
    n -= k;
  }
  return true;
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
  if (from > 0 && search_shifted(from, match)) {
    // The exact place, where it agrees as early, comes first.
    const std::int64_t o = static_cast<std::int64_t>(from) + predicted_;
    for (std::uint64_t at = from; at < match.new_at; ++at) {
      const std::int64_t old_at = static_cast<std::int64_t>(at) + (o - static_cast<std::int64_t>(from));
      std::uint8_t exact[8];
      if (old_at >= 0 && new_size_ - at >= 8 && read_old(static_cast<std::uint64_t>(old_at), exact, 8) &&
          load64(new_.at(at)) == load64(exact)) {
        match = {at, static_cast<std::uint64_t>(old_at), true};
        break;
      }
    }
    return true;
  }
  while (q < new_size_) {
    if (q - pending_ > kMaxPending) emit_literal(pending_, q - kWindow);
    new_.keep_from(std::min(pending_, q - std::min(q, kWindow)));
    const std::uint64_t n = std::min(kStep, new_size_ - q);
    new_.span(q - std::min(q, kWindow), q + n + kCompare);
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
        const AnchorIndex::Ends ends = index_.find(AnchorIndex::key_of(window));
        // Of two old places, the one nearer where the old bytes were
        // expected: a file's own old version rather than a twin of it.
        const std::int64_t expected = static_cast<std::int64_t>(at) + predicted_;
        std::uint64_t best = 0;
        std::size_t best_run = 0;
        const std::size_t reach = static_cast<std::size_t>(std::min(kCompare, new_size_ - (at - kWindow)));
        for (int k = 0; k < ends.count; ++k) {
          const std::uint64_t end = ends.end[k];
          // A far jump for a short agreement costs more than the literal
          // it saves, and is mostly chance: a common phrase.
          const std::int64_t away = static_cast<std::int64_t>(end) - expected;
          const std::size_t agree = away > kNear || away < -kNear ? kFarAgree : kWindow;
          // Where two places are found, each is looked at further.
          const std::size_t look =
              ends.count > 1 ? std::max(agree, std::min<std::size_t>(reach, old_size_ - (end - kWindow))) : agree;
          std::uint8_t there[kCompare];
          if (end < kWindow || reach < agree || !old_.peek(end - kWindow, look, there) ||
              std::memcmp(there, window, agree) != 0) {
            continue;
          }
          std::size_t run = agree;
          while (run < look && there[run] == window[run]) ++run;
          const auto distance = [expected](std::uint64_t e) {
            const std::int64_t d = static_cast<std::int64_t>(e) - expected;
            return d < 0 ? -d : d;
          };
          if (best == 0 || run > best_run || (run == best_run && distance(end) < distance(best))) {
            best = end;
            best_run = run;
          }
        }
        if (best != 0) {
          match = {at - kWindow, best - kWindow};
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

}  // namespace morvel_core::detail
