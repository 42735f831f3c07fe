// Looking before applying, from the outside: ostrid --info tells what each
// diff says of itself, ostrid --check rebuilds and checks a chain into
// nothing and ends as the application would, and neither changes a file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace morvel_core::test {
namespace {

using Names = std::vector<std::string>;

constexpr char kDay93[] = "2026-04-03";

// A database of fixed size; each version rewrites a few pages.
Bytes version(int n) {
  Bytes bytes = random_bytes(96 * 1024, 9);
  for (int day = 1; day <= n; ++day) {
    const Bytes page = random_bytes(1024, 70 + day);
    std::copy(page.begin(), page.end(), bytes.begin() + 1024 * (day * 7 % 96));
  }
  return bytes;
}

Names with_key(Names args, const Names& key) {
  args.insert(args.end(), key.begin(), key.end());
  return args;
}

// Every file of a directory with its bytes: what must not change.
using Snapshot = std::vector<std::pair<std::string, Bytes>>;

class Inspect : public ::testing::Test {
 protected:
  ProgramResult morvel(const Names& args) { return run_program(morvel_path(), args, dir.path(), kDay93); }
  ProgramResult ostrid(const Names& args) { return run_program(ostrid_path(), args, dir.path(), kDay93); }
  std::string at(const std::string& name) const { return dir / name; }

  // The diff from version `from` to `to`, made by morvel with these options.
  void diff(int from, int to, const std::string& name, const Names& options) {
    write_file(at("a"), version(from));
    write_file(at("b"), version(to));
    Names args{"a", "b", name, "-q"};
    args.insert(args.end(), options.begin(), options.end());
    const ProgramResult made = morvel(args);
    ASSERT_EQ(made.exit_code, 0) << made.output << made.errors;
    std::filesystem::remove(at("a"));
    std::filesystem::remove(at("b"));
  }
  Snapshot snapshot() const {
    Snapshot files;
    for (const std::string& name : dir.entries()) files.emplace_back(name, read_file(at(name)));
    return files;
  }
  // The fingerprint ostrid shows for a key file of morvel --keygen.
  std::string fingerprint_of(const std::string& pub) {
    diff(0, 1, "probe.dif", {"-z", "-k" + pub.substr(0, pub.size() - 4) + ".key"});
    const ProgramResult info = ostrid({"--info", "probe.dif"});
    std::filesystem::remove(at("probe.dif"));
    const std::size_t from = info.output.find("SHA256:");
    return from == std::string::npos ? std::string() : info.output.substr(from, 7 + 43);
  }

  TempDir dir;
};

// Every form, signed and not, each with what it says; with -k whether one
// of the keys signed it. Nothing changes.
TEST_F(Inspect, InfoTellsWhatEachDiffSaysOfItself) {
  const ProgramResult keygen = morvel({"--keygen", "site"});
  ASSERT_EQ(keygen.exit_code, 0);
  ASSERT_EQ(morvel({"--keygen", "other"}).exit_code, 0);
  const std::string site = fingerprint_of("site.pub");
  ASSERT_EQ(site.size(), 50u);
  // The fingerprint --keygen shows is the one --info shows of the signer.
  EXPECT_NE(keygen.output.find(" Fingerabdruck: " + site + "\n"), std::string::npos) << keygen.output;
  ASSERT_NE(site, fingerprint_of("other.pub"));
  diff(0, 1, "d.001", {"-p", "-d1", "-s4096"});
  diff(1, 2, "d.002", {"-d2", "-s4096", "-ksite.key"});
  diff(2, 3, "d.003", {"-z", "-p", "-d3"});
  diff(3, 4, "d.004", {"-z", "-d4"});
  diff(4, 5, "d.005", {"-z", "-d5", "-ksite.key"});
  const Snapshot before = snapshot();

  const std::string size = std::to_string(version(0).size());
  const std::string hash = "XXH128 H";
  const ProgramResult info = ostrid({"--info", "d.*", "-ksite.pub"});
  EXPECT_EQ(info.exit_code, 0) << info.errors;
  EXPECT_EQ(info.errors, "");
  const std::string no_key = "   Mit -k:        ungueltig: keiner der Schluessel hat sie signiert\n";
  const std::string by_site = "   Mit -k:        gueltig, Schluessel " + site + "\n";
  // In the order a chain applies them.
  const std::string expected =
      kOstridBanner +
      "\n Diff-Datei: d.001\n"
      "   Form:          einfache Form\n"
      "   Tag:           1\n"
      "   Alte Datei:    " +
      size +
      " Byte\n"
      "   Neue Datei:    ohne Pruef-Text nicht angegeben (nur die CRC prueft sie)\n"
      "   Blockgroesse:  4096\n"
      "   Signatur:      keine\n" +
      no_key +
      "\n Diff-Datei: d.002\n"
      "   Form:          einfache Form\n"
      "   Tag:           2\n"
      "   Alte Datei:    " +
      size + " Byte, " + hash +
      "\n"
      "   Neue Datei:    " +
      size + " Byte, " + hash +
      "\n"
      "   Blockgroesse:  4096\n"
      "   Signatur:      Ed25519, Schluessel nicht genannt (pruefen mit -k)\n" +
      by_site +
      "\n Diff-Datei: d.003\n"
      "   Form:          einfache Form, als ein zstd-Frame komprimiert\n"
      "   Tag:           3\n"
      "   Alte Datei:    " +
      size +
      " Byte\n"
      "   Neue Datei:    ohne Pruef-Text nicht angegeben (nur die CRC prueft sie)\n"
      "   Blockgroesse:  4\n"  // as many blocks as the plain form allows: compressed, finer is smaller
      "   Signatur:      keine\n" +
      no_key +
      "\n Diff-Datei: d.004\n"
      "   Form:          zweite Form (morvel -z)\n"
      "   Tag:           4\n"
      "   Alte Datei:    " +
      size + " Byte, " + hash +
      "\n"
      "   Neue Datei:    " +
      size + " Byte, " + hash +
      "\n"
      "   Signatur:      keine\n" +
      no_key +
      "\n Diff-Datei: d.005\n"
      "   Form:          zweite Form (morvel -z)\n"
      "   Tag:           5\n"
      "   Alte Datei:    " +
      size + " Byte, " + hash +
      "\n"
      "   Neue Datei:    " +
      size + " Byte, " + hash +
      "\n"
      "   Signatur:      Ed25519 von " +
      site + "\n" + by_site;
  // The hashes are compared with xxhsum's below.
  static const std::regex hashes("XXH128 [0-9a-f]{32}");
  EXPECT_EQ(std::regex_replace(info.output, hashes, "XXH128 H"), expected);

  // Another key: valid for none; the signer the diff names stays.
  const ProgramResult other = ostrid({"--info", "d.005", "--key=other.pub"});
  EXPECT_NE(other.output.find("   Signatur:      Ed25519 von " + site + "\n" + no_key), std::string::npos)
      << other.output;
  // The hashes are those xxhsum -H2 prints of the files.
  write_file(at("v4"), version(4));
  const ProgramResult xxhsum = run_program("/usr/bin/xxhsum", {"-H2", at("v4")}, "/");
  ASSERT_EQ(xxhsum.exit_code, 0) << "xxhsum (Debian package xxhash) is needed";
  std::filesystem::remove(at("v4"));
  EXPECT_NE(
      info.output.find("Tag:           5\n   Alte Datei:    " + size + " Byte, XXH128 " + xxhsum.output.substr(0, 32)),
      std::string::npos);
  EXPECT_EQ(snapshot(), before);
}

// A diff that cannot be read is reported as its application would report
// it; the others are still shown, and the run ends with the first failure's
// exit code.
TEST_F(Inspect, InfoReportsDamagedDiffsAsTheApplicationWould) {
  diff(0, 1, "d.001", {"-z", "-d1"});
  Bytes damaged = read_file(at("d.001"));
  damaged[20] ^= 0x01;  // inside the second form's header
  write_file(at("d.002"), damaged);
  write_file(at("d.003"), Bytes{0x05, 'a', 'b'});  // ends inside its text
  diff(1, 2, "d.004", {"-d4"});
  const Snapshot before = snapshot();
  const ProgramResult info = ostrid({"--info", "d.*"});
  EXPECT_EQ(info.exit_code, 3);
  EXPECT_NE(info.output.find("\n Diff-Datei: d.001\n"), std::string::npos);
  EXPECT_NE(info.output.find("\n Fehlerhafte Diff-Datei: d.002\n"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("\n Fehlerhafte Diff-Datei: d.003\n"), std::string::npos);
  EXPECT_NE(info.output.find("\n Diff-Datei: d.004\n"), std::string::npos);
  EXPECT_EQ(info.errors,
            "ostrid: d.002: the diff's compression is damaged\nostrid: d.003: the diff ends inside its header\n");
  EXPECT_EQ(snapshot(), before);
}

// --check ends with the exit code, the output and the reason the
// application gives the same files, and changes nothing, where the
// application then does its work.
TEST_F(Inspect, CheckEndsAsTheApplicationWouldAndChangesNothing) {
  ASSERT_EQ(morvel({"--keygen", "site"}).exit_code, 0);
  ASSERT_EQ(morvel({"--keygen", "other"}).exit_code, 0);
  struct Case {
    const char* what;
    Bytes old_file;
    Names key;  // -k for both runs
    int exit_code;
    bool damaged = false;  // a byte of the last diff's header flipped
  };
  Bytes same_size_other = version(0);
  same_size_other[500] ^= 1;
  const Case cases[] = {
      {"a chain of every form", version(0), {}, 0},
      {"signed by an accepted key", version(0), {"-ksite.pub"}, 0},
      {"another key", version(0), {"-kother.pub"}, 3},
      {"an old file of another size", Bytes(1000, 7), {}, 2},
      {"another old file of the same size", same_size_other, {}, 1},
      {"a damaged diff", version(0), {}, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& name : dir.entries()) {
      if (name != "site.key" && name != "site.pub" && name != "other.key" && name != "other.pub") {
        std::filesystem::remove(at(name));
      }
    }
    write_file(at("db.090"), c.old_file);
    diff(0, 1, "d.091", {"-d91", "-ksite.key"});
    // The plain form compressed, which carries no signature, where none is asked for.
    diff(1, 2, "d.092", c.key.empty() ? Names{"-z", "-p", "-d92"} : Names{"-z", "-d92", "-ksite.key"});
    diff(2, 3, "d.093", {"-z", "-d93", "-ksite.key"});
    if (c.damaged) {
      Bytes bytes = read_file(at("d.093"));
      bytes[30] ^= 0x10;
      write_file(at("d.093"), bytes);
    }
    const Snapshot before = snapshot();

    const ProgramResult checked = ostrid(with_key({"--check", "db.*", "d.*"}, c.key));
    EXPECT_EQ(checked.exit_code, c.exit_code) << checked.output << checked.errors;
    EXPECT_EQ(snapshot(), before);
    const ProgramResult applied = ostrid(with_key({"db.*", "db.*", "d.*"}, c.key));
    EXPECT_EQ(applied.exit_code, c.exit_code);
    const std::string tail = "\n Nur geprueft: keine Datei wurde erstellt, geaendert oder geloescht.\n";
    EXPECT_EQ(checked.output, c.exit_code == 0 ? applied.output + tail : applied.output);
    EXPECT_EQ(checked.errors, applied.errors);
    if (c.exit_code == 0) {
      EXPECT_EQ(read_file(at("db.093")), version(3));
    }
  }
}

// A day lost from the chain: the application stops at the diff after the
// gap, and so does the check, naming the result it would have made.
TEST_F(Inspect, CheckFindsADayLostFromTheChain) {
  write_file(at("db.090"), version(0));
  diff(0, 1, "d.091", {"-z", "-d91"});
  diff(2, 3, "d.093", {"-z", "-d93"});
  write_file(at("db.090"), version(0));
  const Snapshot before = snapshot();
  const ProgramResult checked = ostrid({"--check", "db.*", "d.*"});
  EXPECT_EQ(checked.exit_code, 1);  // same size: the old file fails the check text
  EXPECT_EQ(checked.output, kOstridBanner + " D.091 - OK\n D.093 - BAD CRC!\n");
  EXPECT_EQ(snapshot(), before);
  // One diff through standard input, as the application reads it.
  const int input = ::open(at("d.091").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(input, 0);
  const ProgramResult piped =
      run_program(ostrid_path(), {"--check", "db.090", "-"}, dir.path(), kDay93, {}, Redirection{input, -1});
  ::close(input);
  EXPECT_EQ(piped.exit_code, 0) << piped.output << piped.errors;
  EXPECT_EQ(snapshot(), before);
}

}  // namespace
}  // namespace morvel_core::test
