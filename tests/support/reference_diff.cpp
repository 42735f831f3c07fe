/*
 * Builds a whole diff in memory: header, copy and literal records, then the new file's CRC.
 * build() sorts the old file's blocks into buckets by the low 16 bits of their XOR CRC. scan()
 * then moves a block-sized window over the new file, looks it up in those buckets and writes runs
 * of consecutive old blocks as copies and the bytes between as literals. The header must be in out
 * before scan() appends, and build() must run before scan() searches.
 */
#include "support/reference_diff.h"

#include <cstring>

#include "morvel_core/diff_header.h"
#include "morvel_core/file_crc.h"
#include "plain/diff_record.h"

namespace morvel_core::test {

using namespace morvel_core::detail;

namespace {

using List = std::vector<std::uint16_t>;  // without the end mark

// Reads whole little-endian 32-bit words, so size must be a multiple of four or the last step
// reads past the block.
std::uint32_t xor_crc(const std::uint8_t* p, std::uint32_t size) {
  std::uint32_t crc = 0;
  for (std::uint32_t k = 0; k < size; k += 4) {
    crc ^= std::uint32_t{p[k]} | (std::uint32_t{p[k + 1]} << 8) | (std::uint32_t{p[k + 2]} << 16) |
           (std::uint32_t{p[k + 3]} << 24);
  }
  return crc;
}

struct Model {
  Model(const std::vector<std::uint8_t>& old_file, const std::vector<std::uint8_t>& new_file, std::uint32_t size,
        std::uint32_t blocks)
      : old_bytes(old_file), new_bytes(new_file), block(size), count(blocks) {}

  // References, not copies: the caller's vectors must outlive the model.
  const std::vector<std::uint8_t>& old_bytes;
  const std::vector<std::uint8_t>& new_bytes;
  std::uint32_t block;
  std::uint32_t count;
  std::vector<std::uint16_t> bucket_start = std::vector<std::uint16_t>(65537, 0);
  std::vector<std::uint32_t> entry_crc;
  std::vector<std::uint16_t> entry_block;
  std::vector<std::uint8_t> window;
  std::uint32_t window_crc = 0;
  std::size_t read_at = 0;  // bytes of the new file delivered so far
  std::vector<std::uint8_t> out;

  void build() {
    std::vector<std::uint32_t> crcs(count);
    for (std::uint32_t i = 0; i < count; ++i) crcs[i] = xor_crc(&old_bytes[i * block], block);
    std::vector<std::uint32_t> start(65537, 0);
    // Counting one slot up lets the running sum below turn start[k] into the number of entries in
    // lower buckets; fill must take the plain counts before that sum.
    for (std::uint32_t i = 0; i < count; ++i) ++start[(crcs[i] & 0xFFFF) + 1];
    std::vector<std::uint32_t> fill(65536);
    for (std::uint32_t k = 0; k < 65536; ++k) fill[k] = start[k + 1];
    for (std::uint32_t k = 1; k <= 65536; ++k) start[k] += start[k - 1];
    entry_crc.assign(count, 0);
    entry_block.assign(count, 0);
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t b = crcs[i] & 0xFFFF;
      // Filling from the bucket's end puts higher block numbers first: of blocks 2 and 5 in one
      // bucket, 2 gets slot 1 and 5 slot 0. Candidate lists inherit this order, so front() is the
      // highest-numbered match.
      --fill[b];
      entry_crc[start[b] + fill[b]] = crcs[i];
      entry_block[start[b] + fill[b]] = static_cast<std::uint16_t>(i);
    }
    for (std::uint32_t k = 0; k <= 65536; ++k) bucket_start[k] = static_cast<std::uint16_t>(start[k]);
  }

  // Swapping two words leaves the XOR CRC unchanged, so only the bytes themselves prove a match.
  bool block_matches(std::uint32_t d) const { return std::memcmp(&old_bytes[d * block], window.data(), block) == 0; }

  List fresh_search() const {
    List list;
    const std::uint32_t b = window_crc & 0xFFFF;
    const std::uint32_t end = b == 65535 ? count : bucket_start[b + 1];
    for (std::uint32_t s = bucket_start[b]; s < end; ++s) {
      if (entry_crc[s] == window_crc && block_matches(entry_block[s])) list.push_back(entry_block[s]);
    }
    return list;
  }

  // Fills next; true when continued.
  bool continue_search(const List& current, List& next) const {
    next.clear();
    const std::uint32_t b = window_crc & 0xFFFF;
    const std::uint32_t end = b == 65535 ? count : bucket_start[b + 1];
    for (std::uint32_t s = bucket_start[b]; s < end; ++s) {
      if (entry_crc[s] != window_crc) continue;
      const std::uint32_t d = entry_block[s];
      for (const std::uint16_t e : current) {
        // With current {9, 4} only blocks 10 and 5 can stay, so within a run each survivor ends a
        // chain of matching blocks.
        if (d == e + 1u && block_matches(d)) {
          next.push_back(static_cast<std::uint16_t>(d));
          break;
        }
      }
    }
    if (!next.empty()) return true;
    next = fresh_search();
    return false;
  }

  void fresh_window() {
    window.assign(new_bytes.begin() + static_cast<std::ptrdiff_t>(read_at),
                  new_bytes.begin() + static_cast<std::ptrdiff_t>(read_at + block));
    read_at += block;
    window_crc = xor_crc(window.data(), block);
  }

  void roll_window() {
    const std::uint8_t w0 = window[0];
    std::memmove(window.data(), window.data() + 1, block - 1);
    const std::uint8_t x = new_bytes[read_at++];
    window[block - 1] = x;
    // Each CRC byte covers every fourth window byte, so moving by one shifts the lanes down, and
    // the lowest, less w0 and plus x, becomes the highest. Bytes 1 2 3 4 give 0x04030201; taking
    // in 5 gives 0x05040302.
    window_crc = (window_crc >> 8) | (((window_crc & 0xFF) ^ w0 ^ x) << 24);
  }

  void put(const RecordHead& head) { out.insert(out.end(), head.bytes.begin(), head.bytes.begin() + head.size); }
  void copy(std::uint32_t pending, std::uint32_t first) {
    // first is the run's last block: 3 pending blocks ending at block 7 start at 5.
    put(encode_copy_head(static_cast<std::uint16_t>(pending), static_cast<std::uint16_t>(first - pending + 1)));
  }
  void literal(std::int64_t offset, std::int64_t n) {
    put(encode_literal_head(static_cast<std::uint32_t>(n)));
    out.insert(out.end(), new_bytes.begin() + offset, new_bytes.begin() + offset + n);
  }

  // At the top of the loop the window starts at position. pending counts blocks while in_run,
  // otherwise literal bytes not yet written.
  void scan() {
    const std::int64_t size = static_cast<std::int64_t>(new_bytes.size());
    const std::int64_t b = block;
    std::int64_t position = 0;
    std::uint32_t pending = 0;
    bool in_run = false;
    bool finished = false;
    List current, next;
    if (b > size) {
      finished = true;
    } else {
      fresh_window();
      current = fresh_search();
      if (current.empty()) {
        position = 1;
        pending = 1;
        if (position + b < size)
          roll_window();
        else
          finished = true;
      } else {
        position = b;
        pending = 1;
        in_run = true;
        if (position + b < size)
          fresh_window();
        else
          finished = true;
      }
    }
    while (!finished) {
      // current keeps the last run's candidates through literal bytes, so a block following one of
      // them is taken ahead of other equal blocks.
      const bool continued = continue_search(current, next);
      if (next.empty()) {
        position += 1;
        if (in_run) {
          copy(pending, current.front());
          pending = 0;
        }
        if (position + b < size)
          roll_window();
        else
          finished = true;
        pending += 1;
        in_run = false;
      } else {
        if (!in_run) {
          literal(position - pending, pending);
          pending = 0;
        } else if (!continued) {
          copy(pending, current.front());
          pending = 0;
        }
        std::swap(current, next);
        position += b;
        pending += 1;
        in_run = true;
        // The comparison is strict: a later window ending exactly at the file's end is not
        // searched, and its bytes go into the closing literal.
        if (position + b < size)
          fresh_window();
        else
          finished = true;
      }
    }
    if (!in_run) {
      // Also takes a new file shorter than one block, whole.
      literal(position - pending, size - (position - pending));
    } else {
      copy(pending, current.front());
      if (position < size) literal(position, size - position);
    }
  }
};

}  // namespace

std::vector<std::uint8_t> reference_diff(const std::vector<std::uint8_t>& old_bytes,
                                         const std::vector<std::uint8_t>& new_bytes, std::uint16_t block_size,
                                         std::uint16_t block_count, std::uint16_t day) {
  Model model(old_bytes, new_bytes, block_size, block_count);
  const auto header = encode_diff_header(DiffHeader{"", day, static_cast<std::uint32_t>(old_bytes.size()), block_size});
  model.out.assign(header.begin(), header.end());
  model.build();
  model.scan();
  const std::uint32_t crc = file_crc_of(new_bytes.data(), new_bytes.size());
  // The trailer is stored low byte first.
  for (int i = 0; i < 4; ++i) model.out.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
  return model.out;
}

}  // namespace morvel_core::test
