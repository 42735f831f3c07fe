// Makes a diff between two versions of some bytes in memory, rebuilds the
// new version from the old one and the diff, and shows what the library
// says when a diff is applied to the wrong old file.
#include <morvel/morvel.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

int main() {
  Bytes old_version(200000);
  for (std::size_t i = 0; i < old_version.size(); ++i) old_version[i] = static_cast<std::uint8_t>(i * i >> 7);
  Bytes new_version = old_version;
  new_version.insert(new_version.begin() + 5000, {'n', 'e', 'w'});
  new_version.erase(new_version.begin() + 120000, new_version.begin() + 130000);

  morvel::Creator creator;
  creator.day(93);  // the day number stored in the diff
  morvel::Applier applier;
  Bytes diff;
  try {
    diff = creator.create(old_version, new_version);
    // apply returns once the result passed its check
    if (applier.apply(old_version, diff) != new_version) return 1;
  } catch (const morvel::Error& error) {
    std::fprintf(stderr, "failed: %s\n", error.what());
    return 1;
  }
  std::printf("libmorvel %s: %zu bytes rebuilt from a diff of %zu bytes\n", morvel::version(), new_version.size(),
              diff.size());

  // A diff fits only the old file it was made from.
  try {
    applier.apply(Bytes(old_version.begin(), old_version.end() - 1), diff);
    return 1;
  } catch (const morvel::Error& error) {
    std::printf("refused as expected: %s\n", error.what());
    if (error.code() != morvel::Errc::wrong_old_size) return 1;
  }
  return 0;
}
