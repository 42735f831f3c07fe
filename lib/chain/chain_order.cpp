// The order of a chain: by day, last year's first.
#include <algorithm>

#include "morvel/chain.h"

namespace morvel {

namespace {

// Selection sort, as the chain has always been ordered: an equal day later on
// never displaces the first smallest, so equal days may change places.
void sort_by_day(std::vector<ChainEntry>& entries) {
  for (std::size_t j = 0; j < entries.size(); ++j) {
    std::size_t first_smallest = j;
    for (std::size_t k = j + 1; k < entries.size(); ++k) {
      if (entries[k].day < entries[first_smallest].day) first_smallest = k;
    }
    std::swap(entries[j], entries[first_smallest]);
  }
}

}  // namespace

// Swaps and a rotation of what is there: nothing to allocate, nothing that
// can fail.
void order_chain(std::vector<ChainEntry>& entries, std::uint16_t today) {
  sort_by_day(entries);
  // Days after today were made last year; a diff made today counts as this
  // year's. Both runs are sorted already, so moving last year's to the front
  // is one rotation.
  const auto last_year =
      std::find_if(entries.begin(), entries.end(), [today](const ChainEntry& e) { return e.day > today; });
  std::rotate(entries.begin(), last_year, entries.end());
}

}  // namespace morvel
