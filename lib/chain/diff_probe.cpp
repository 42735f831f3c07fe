// The day probe of a chain: a candidate is read only as far as its day, at
// most 258 bytes, without a read-ahead buffer.
#include "morvel/chain.h"
#include "morvel/diff_header.h"
#include "platform/file.h"

namespace morvel {

namespace {

class ProbeSource final : public ByteSource {
 public:
  explicit ProbeSource(File& file) : file_(file) {}
  std::size_t read(std::uint8_t* destination, std::size_t n) override { return file_.read(destination, n); }

 private:
  File& file_;
};

}  // namespace

std::optional<std::uint16_t> probe_diff(const std::string& path) {
  File file = File::open_read(path);
  if (!file.is_open()) return std::nullopt;
  ProbeSource source(file);
  const HeaderRead read = read_diff_header(source, HeaderField::day);
  if (file.error()) return std::nullopt;
  return read.has(HeaderField::day) ? read.header.day : std::uint16_t{0};
}

}  // namespace morvel
