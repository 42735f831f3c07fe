// The order of a chain: along the links of its check texts, or by day, last
// year's first.
#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "common/guarded.h"
#include "files/held_diff.h"
#include "morvel_core/chain.h"
#include "morvel_core/check.h"
#include "morvel_core/file_stream.h"

namespace morvel_core {

namespace {

// Selection sort, as the chain has always been ordered: an equal day later on
// never displaces the first smallest, so equal days may change places.
template <class T, class DayOf>
void sort_by_day(std::vector<T>& entries, DayOf day_of) {
  for (std::size_t j = 0; j < entries.size(); ++j) {
    std::size_t first_smallest = j;
    for (std::size_t k = j + 1; k < entries.size(); ++k) {
      if (day_of(entries[k]) < day_of(entries[first_smallest])) first_smallest = k;
    }
    std::swap(entries[j], entries[first_smallest]);
  }
}

// Swaps and a rotation of what is there: nothing to allocate, nothing that
// can fail.
template <class T, class DayOf>
void order_by_day(std::vector<T>& entries, std::uint16_t today, DayOf day_of) {
  sort_by_day(entries, day_of);
  // Days after today were made last year; a diff made today counts as this
  // year's. Both runs are sorted already, so moving last year's to the front
  // is one rotation.
  const auto last_year = std::find_if(entries.begin(), entries.end(), [&](const T& e) { return day_of(e) > today; });
  std::rotate(entries.begin(), last_year, entries.end());
}

using HashKey = std::pair<std::uint64_t, std::uint64_t>;
HashKey key_of(const Hash128& hash) { return {hash.high, hash.low}; }

using Piece = std::vector<std::size_t>;

// The pieces the links of diffs (each with a check text) make, each from a
// diff whose old file no other diff makes, along the links to its end.
// Nothing where two diffs have one old file or the links run in a circle:
// the links do not tell an order then.
std::optional<std::vector<Piece>> linked_pieces(const std::vector<ChainDiff>& diffs) {
  std::map<HashKey, std::size_t> by_old;
  std::map<HashKey, std::size_t> makers;
  for (std::size_t i = 0; i < diffs.size(); ++i) {
    if (!by_old.emplace(key_of(diffs[i].check()->old_hash), i).second) return std::nullopt;
    ++makers[key_of(diffs[i].check()->new_hash)];
  }
  std::vector<Piece> pieces;
  std::vector<bool> placed(diffs.size(), false);
  std::size_t placed_count = 0;
  for (std::size_t start = 0; start < diffs.size(); ++start) {
    if (makers.count(key_of(diffs[start].check()->old_hash)) != 0) continue;
    Piece piece;
    for (std::size_t at = start;;) {
      placed[at] = true;
      ++placed_count;
      piece.push_back(at);
      const auto next = by_old.find(key_of(diffs[at].check()->new_hash));
      if (next == by_old.end()) break;
      if (placed[next->second]) return std::nullopt;
      at = next->second;
    }
    pieces.push_back(std::move(piece));
  }
  // A circle has no beginning: its diffs are placed by none of the pieces.
  if (placed_count != diffs.size()) return std::nullopt;
  return pieces;
}

// The piece whose first diff was made from the file at old_name: by its
// size where only one fits, else by its hash. Nothing where none does, or
// the file cannot be read.
std::optional<std::size_t> piece_of_old_file(const std::vector<ChainDiff>& diffs, const std::vector<Piece>& pieces,
                                             const std::string& old_name) {
  try {
    FileSource old_file(old_name, FileRole::old_file);
    const std::uint64_t size = old_file.size();
    std::vector<std::size_t> fitting;
    for (std::size_t p = 0; p < pieces.size(); ++p) {
      if (detail::stated_old_size(detail::ChainDiffAccess::of(diffs[pieces[p].front()])) == size) fitting.push_back(p);
    }
    if (fitting.size() <= 1) return fitting.empty() ? std::nullopt : std::optional<std::size_t>(fitting.front());
    const Hash128 hash = hash_of(old_file);
    for (const std::size_t p : fitting) {
      if (diffs[pieces[p].front()].check()->old_hash == hash) return p;
    }
  } catch (const Error& error) {
    if (error.code() == Errc::out_of_memory) throw;
  }
  return std::nullopt;
}

// Application order by the links; where they fall into pieces, the one of
// the old file first, and the rest by the day each begins with. The index
// of the first diff of the second piece goes to gap.
std::optional<std::vector<std::size_t>> linked_order(const std::vector<ChainDiff>& diffs, const std::string& old_name,
                                                     std::uint16_t today, std::size_t& gap) {
  std::optional<std::vector<Piece>> pieces = linked_pieces(diffs);
  if (!pieces) return std::nullopt;
  if (pieces->size() > 1) {
    order_by_day(*pieces, today, [&](const Piece& piece) { return diffs[piece.front()].day(); });
    if (const std::optional<std::size_t> first = piece_of_old_file(diffs, *pieces, old_name)) {
      std::rotate(pieces->begin(), pieces->begin() + static_cast<std::ptrdiff_t>(*first),
                  pieces->begin() + static_cast<std::ptrdiff_t>(*first) + 1);
    }
    gap = pieces->front().size();
  }
  std::vector<std::size_t> order;
  for (const Piece& piece : *pieces) order.insert(order.end(), piece.begin(), piece.end());
  return order;
}

}  // namespace

void order_chain(std::vector<ChainEntry>& entries, std::uint16_t today) {
  order_by_day(entries, today, [](const ChainEntry& e) { return e.day; });
}

ChainPlan plan_chain(std::vector<ChainDiff> diffs, const std::string& old_name, std::uint16_t today,
                     std::size_t limit) {
  return detail::guarded([&] {
    ChainPlan plan;
    plan.gap = diffs.size();
    const bool all_linked = std::all_of(diffs.begin(), diffs.end(), [](const ChainDiff& d) { return d.check(); });
    std::optional<std::vector<std::size_t>> order;
    if (all_linked) order = linked_order(diffs, old_name, today, plan.gap);
    if (order) {
      std::vector<ChainDiff> linked;
      linked.reserve(diffs.size());
      for (const std::size_t i : *order) linked.push_back(std::move(diffs[i]));
      diffs = std::move(linked);
    } else {
      order_by_day(diffs, today, [](const ChainDiff& d) { return d.day(); });
    }
    const std::size_t kept = std::min(limit, diffs.size());
    for (std::size_t i = kept; i < diffs.size(); ++i) plan.waiting.push_back(diffs[i].name());
    // What waits is no longer held.
    diffs.erase(diffs.begin() + static_cast<std::ptrdiff_t>(kept), diffs.end());
    plan.steps = std::move(diffs);
    plan.gap = std::min(plan.gap, plan.steps.size());
    return plan;
  });
}

}  // namespace morvel_core
