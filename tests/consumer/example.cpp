// Makes a diff between two versions of some bytes in memory, rebuilds the
// new version from the old one and the diff, and shows what the library
// says when a diff is applied to the wrong old file.
#include <morvel/morvel.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

Bytes make_diff(const Bytes& old_version, const Bytes& new_version) {
  morvel::MemorySource old_file(old_version);
  morvel::MemorySource new_file(new_version);
  morvel::VectorSink diff;
  morvel::CreateOptions options;
  options.day = 93;  // the day number stored in the diff
  morvel::create_diff(old_file, new_file, diff, options);
  return diff.bytes();
}

Bytes rebuild_from(const Bytes& old_version, const Bytes& diff_bytes) {
  morvel::MemorySource old_file(old_version);
  morvel::MemorySource diff(diff_bytes);
  morvel::VectorSink result;
  morvel::apply_diff(old_file, diff, result);  // returns once the result passed its check
  return result.bytes();
}

int main() {
  Bytes old_version(200000);
  for (std::size_t i = 0; i < old_version.size(); ++i) old_version[i] = static_cast<std::uint8_t>(i * i >> 7);
  Bytes new_version = old_version;
  new_version.insert(new_version.begin() + 5000, {'n', 'e', 'w'});
  new_version.erase(new_version.begin() + 120000, new_version.begin() + 130000);

  Bytes diff;
  try {
    diff = make_diff(old_version, new_version);
    if (rebuild_from(old_version, diff) != new_version) return 1;
  } catch (const morvel::Error& error) {
    std::fprintf(stderr, "failed: %s\n", error.what());
    return 1;
  }
  std::printf("libmorvel %s: %zu bytes rebuilt from a diff of %zu bytes\n", morvel::version(), new_version.size(),
              diff.size());

  // A diff fits only the old file it was made from.
  try {
    rebuild_from(Bytes(old_version.begin(), old_version.end() - 1), diff);
    return 1;
  } catch (const morvel::Error& error) {
    std::printf("refused as expected: %s\n", error.what());
    if (error.code() != morvel::Errc::wrong_old_size || error.role() != morvel::FileRole::old_file) return 1;
  }
  return 0;
}
