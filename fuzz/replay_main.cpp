// Runs a fuzz target over saved inputs without libFuzzer, so that the
// ordinary builds (gcc, with or without the sanitizers) replay the committed
// corpora as tests: every file named on the command line, and every file
// below every directory named there, goes once through the target's
// LLVMFuzzerTestOneInput, after its LLVMFuzzerInitialize if it has one.
// A failed check aborts, a sanitizer report ends the process: either fails
// the test. Exit 2 when an argument cannot be read or names no input at all,
// so that a corpus gone missing never passes as an empty run.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Optional in a target, as with libFuzzer: null unless the target defines it.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

namespace fs = std::filesystem;

// The files an argument names, in a fixed order so that runs repeat.
bool collect(const fs::path& argument, std::vector<fs::path>& inputs) {
  std::error_code error;
  if (fs::is_regular_file(argument, error)) {
    inputs.push_back(argument);
    return true;
  }
  if (!fs::is_directory(argument, error)) return false;
  std::vector<fs::path> found;
  fs::recursive_directory_iterator it(argument, error);
  if (error) return false;
  for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
    if (error) return false;
    if (it->is_regular_file(error)) found.push_back(it->path());
  }
  if (error) return false;
  std::sort(found.begin(), found.end());
  inputs.insert(inputs.end(), found.begin(), found.end());
  return true;
}

// The whole file in a buffer of exactly its size, so that the address
// sanitizer catches a read one byte past the input.
bool read_input(const fs::path& name, std::unique_ptr<std::uint8_t[]>& data, std::size_t& size) {
  std::ifstream in(name, std::ios::binary);
  if (!in) return false;
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return false;
  size = bytes.size();
  data = std::make_unique<std::uint8_t[]>(size);
  std::copy(bytes.begin(), bytes.end(), data.get());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE_OR_DIRECTORY...\n", argv[0]);
    return 2;
  }
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);

  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    if (!collect(argv[i], inputs)) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 2;
    }
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "no inputs\n");
    return 2;
  }

  for (const fs::path& name : inputs) {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;
    if (!read_input(name, data, size)) {
      std::fprintf(stderr, "cannot read %s\n", name.c_str());
      return 2;
    }
    // Named before it runs: after a crash the last name is the culprit.
    std::fprintf(stderr, "%s (%zu bytes)\n", name.c_str(), size);
    LLVMFuzzerTestOneInput(data.get(), size);
  }
  std::fprintf(stderr, "%zu inputs replayed\n", inputs.size());
  return 0;
}
