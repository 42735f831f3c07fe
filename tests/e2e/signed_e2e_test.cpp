// Signed diffs from end to end: key pairs made by morvel --keygen, diffs
// signed by morvel -k and applied by ostrid -k, alone and in chains across
// the turn of the year; and every diff that a receiver asking for signatures
// must refuse, with nothing deleted.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "morvel/version.h"
#include "support/test_support.h"

namespace morvel_core::test {
namespace {

using Names = std::vector<std::string>;

// Day 93 of the year: 31 + 28 + 31 days up to the end of March, plus 3. Day numbers above it, in a
// run of this date, fall in the year before.
constexpr char kDay93[] = "2026-04-03";
// 2025 has 365 days, so the day before its last is 364.
constexpr char kDay364[] = "2025-12-30";

// The tests rely on the same number giving the same bytes on every call: expected results are
// built afresh with it, not kept from the time the diff was made.
Bytes version(int n) { return database_version(n); }

// Each test gets a fresh fixture and so an empty directory of its own. Both programs are run in
// that directory, so a bare name in their arguments and at(name) in the test mean the same file.
class Signed : public ::testing::Test {
 protected:
  // The date can be chosen here since a diff's number has to match the day it is made; ostrid
  // below runs on day 93 of 2026 throughout.
  ProgramResult morvel(const Names& args, const std::string& date = kDay93) {
    return run_program(morvel_path(), args, dir.path(), date);
  }
  ProgramResult ostrid(const Names& args) { return run_program(ostrid_path(), args, dir.path(), kDay93); }
  std::string at(const std::string& name) const { return dir / name; }
  // An ASSERT that fails in a helper leaves the helper alone: the failure is recorded, but the
  // calling test goes on.
  void keygen(const std::string& name) {
    const ProgramResult made = morvel({"--keygen", name});
    ASSERT_EQ(made.exit_code, 0) << made.output << made.errors;
  }
  // A signed diff from version `from` to `to`, made on date.
  void signed_diff(int from, int to, const std::string& name, const std::string& key, const Names& more = {},
                   const std::string& date = kDay93) {
    // "a" and "b" are scratch names, overwritten here and removed again below, so that the
    // listings the tests compare hold none of the inputs.
    write_file(at("a"), version(from));
    write_file(at("b"), version(to));
    // The key file's name is joined to its option as a single argument, "-kold.key" for example;
    // further options such as "-z" follow it.
    Names args{"a", "b", name, "-k" + key};
    args.insert(args.end(), more.begin(), more.end());
    const ProgramResult made = morvel(args, date);
    ASSERT_EQ(made.exit_code, 0) << made.output << made.errors;
    std::filesystem::remove(at("a"));
    std::filesystem::remove(at("b"));
  }

  TempDir dir;
};

TEST_F(Signed, KeygenWritesAPrivateSecretKeyAndAPublicKeyAndNeverOverAnything) {
  keygen("site");
  EXPECT_EQ(dir.entries(), (Names{"site.key", "site.pub"}));
  struct stat info;
  ASSERT_EQ(::stat(at("site.key").c_str(), &info), 0);
  // No more than the owner's own access: morvel refuses to sign with a secret key that others may
  // read or write, so a wider mode would make the new key useless.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const Bytes secret = read_file(at("site.key")), pub = read_file(at("site.pub"));
  // Both prefixes are 22 characters long, the closing space included; the short key in the last
  // test is cut by that same count.
  EXPECT_EQ(std::string(secret.begin(), secret.begin() + 22), "morvel-ed25519-secret ");
  EXPECT_EQ(std::string(pub.begin(), pub.begin() + 22), "morvel-ed25519-public ");

  // An existing name, either of the two, or a link planted at one: refused,
  // and nothing there changes nor is left behind.
  std::filesystem::create_symlink("elsewhere", at("planted.key"));
  // Here the public name alone is taken. Since the listing must stay as it was, a half.key made
  // before the clash is noticed may not remain either.
  write_file(at("half.pub"), std::string("mine"));
  for (const char* name : {"site", "planted", "half"}) {
    SCOPED_TRACE(name);
    const Names before = dir.entries();
    const ProgramResult again = morvel({"--keygen", name});
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_NE(again.output.find("kann nicht erstellt werden"), std::string::npos) << again.output;
    // The snapshot is taken anew for each name, so a leftover is reported under the name that
    // caused it.
    EXPECT_EQ(dir.entries(), before);
  }
  // Equal listings show only that the names are unchanged, so the contents are compared too. The
  // link pointed nowhere: had it been followed, "elsewhere" would now exist beside it.
  EXPECT_EQ(read_file(at("site.key")), secret);
  EXPECT_EQ(read_file(at("half.pub")), bytes_of("mine"));
  EXPECT_FALSE(std::filesystem::exists(at("elsewhere")));
}

TEST_F(Signed, SignedDiffsAreAppliedInEveryFormAloneAndAcrossTheTurnOfTheYear) {
  keygen("old");
  keygen("new");
  for (const Names& form : {Names{}, Names{"-z"}}) {
    SCOPED_TRACE(form.empty() ? "plain" : "compressed");
    // Two diffs of last year by the old key, one of this year by the new:
    // a receiver in the middle of a key rollover accepts both.
    signed_diff(0, 1, "d.363", "old.key", form, "2025-12-29");
    signed_diff(1, 2, "d.364", "old.key", form, kDay364);
    signed_diff(2, 3, "d.002", "new.key", form, "2026-01-02");
    // The chain starts at 000. Seen from day 93, 363 and 364 belong to last year and come before
    // 002; in plain numeric order 002 would be tried first, on a version it was not made from.
    write_file(at("data.000"), version(0));

    // The two keys stand at either end of the arguments: -k may be repeated, and its place among
    // the file names does not matter.
    const ProgramResult applied = ostrid({"-kold.pub", "data.*", "data.*", "d.*", "-knew.pub"});

    EXPECT_EQ(applied.output, kOstridBanner + " D.363 - OK\n D.364 - OK\n D.002 - OK\n") << applied.errors;
    EXPECT_EQ(applied.exit_code, 0);
    // After a successful chain the starting file and all three diffs are gone, and the result
    // bears the last diff's number.
    EXPECT_EQ(dir.entries(), (Names{"data.002", "new.key", "new.pub", "old.key", "old.pub"}));
    EXPECT_EQ(read_file(at("data.002")), version(3));
    // Otherwise the compressed round would find this result matching data.* beside its own
    // data.000.
    std::filesystem::remove(at("data.002"));
  }
  // Without -k a signature is a text like any other.
  signed_diff(0, 1, "d.dif", "new.key");
  // These plain names do not clash with the key files, which end in .key and .pub.
  write_file(at("old"), version(0));
  const ProgramResult unasked = ostrid({"old", "new", "d.dif"});
  EXPECT_EQ(unasked.exit_code, 0) << unasked.output;
  EXPECT_EQ(read_file(at("new")), version(1));
}

TEST_F(Signed, DiffsNotSignedByAnAcceptedKeyAreRefusedWithNothingChanged) {
  keygen("site");
  keygen("other");
  signed_diff(0, 1, "good.dif", "site.key");
  const Bytes good = read_file(at("good.dif"));
  // The check text sits right after the length byte: the tag, the two
  // hashes, the size, the signature's tag and the signature.
  const std::size_t text_length = good[0];
  const std::string text(good.begin() + 1, good.begin() + 1 + static_cast<std::ptrdiff_t>(text_length));
  ASSERT_EQ(text.find("XXH128 "), 0u) << text;
  // 1 skips the length byte in front of the text, 8 the tag "Ed25519 " with its space, which
  // leaves the offset of the signature's first character in the whole diff.
  const std::size_t signature_at = 1 + text.find("Ed25519 ") + 8;
  // Works on a copy, so each case differs from the good diff in one place only. The second
  // argument is a mask for XOR, not a bit number.
  const auto flipped = [&](std::size_t at, std::uint8_t bit) {
    Bytes bytes = good;
    bytes[at] ^= bit;
    return bytes;
  };
  // A base64 character changed into another: a valid encoding of another
  // signature.
  Bytes other_signature = good;
  // Choosing between 'A' and 'B' makes sure the character really changes and stays within the
  // base64 alphabet, which a flipped bit would not. A character this far from the end carries no
  // unused padding bits, so the decoded signature changes too.
  other_signature[signature_at + 10] = other_signature[signature_at + 10] == 'A' ? 'B' : 'A';
  // One pair of inputs serves all four diffs, so they differ only in their form and in who signed
  // them.
  write_file(at("a"), version(0));
  write_file(at("b"), version(1));
  ASSERT_EQ(morvel({"a", "b", "unsigned.dif"}).exit_code, 0);
  ASSERT_EQ(morvel({"a", "b", "other.dif", "-kother.key"}).exit_code, 0);
  ASSERT_EQ(morvel({"a", "b", "unsigned-z.dif", "-z"}).exit_code, 0);
  ASSERT_EQ(morvel({"a", "b", "other-z.dif", "-z", "-kother.key"}).exit_code, 0);
  std::filesystem::remove(at("a"));
  std::filesystem::remove(at("b"));

  // Refused before its step begins: by the name it was given.
  const std::string not_signed = "\n Diff-Datei ohne gueltige Signatur: d.dif\n";
  struct Case {
    const char* what;
    Bytes diff;
    std::string message;
    int exit_code;
  };
  // Exit code 3 means refused for its signature, before any step. The new hash begins at 1 + 7 +
  // 33 = 41, after the length byte, "XXH128 " and the old hash of 32 digits and a space; 5 more
  // lands inside it. The flipped record leaves the check text intact, so the signature still holds
  // and the damage shows only within the step: hence the step's own line, with the name in
  // capitals, and exit code 1.
  const Case cases[] = {
      {"unsigned", read_file(at("unsigned.dif")), not_signed, 3},
      {"signed by another key", read_file(at("other.dif")), not_signed, 3},
      {"second form, unsigned", read_file(at("unsigned-z.dif")), not_signed, 3},
      {"second form, signed by another key", read_file(at("other-z.dif")), not_signed, 3},
      {"another signature", other_signature, not_signed, 3},
      {"a bit flipped in the new hash", flipped(1 + 7 + 33 + 5, 0x01), not_signed, 3},
      {"a bit flipped in a record", flipped(good.size() - 100, 0x10), " D.DIF - BAD CRC!\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the case before left, "new" included, so that a wrongly made result cannot spoil
    // the next case. Removing a missing file is no error.
    for (const char* file : {"old", "d.dif", "new"}) std::filesystem::remove(at(file));
    write_file(at("old"), version(0));
    write_file(at("d.dif"), c.diff);

    // other.pub lies in the same directory, but only keys named with -k count.
    const ProgramResult refused = ostrid({"old", "new", "d.dif", "-ksite.pub"});

    EXPECT_EQ(refused.output, kOstridBanner + c.message);
    EXPECT_EQ(refused.exit_code, c.exit_code) << refused.errors;
    EXPECT_EQ(read_file(at("old")), version(0));
    EXPECT_EQ(read_file(at("d.dif")), c.diff);
    EXPECT_FALSE(file_exists(at("new")));
    EXPECT_FALSE(file_exists(at("_ostrid.tmp")));
  }

  // In a chain, a diff that is not signed stops the run before its first
  // step, wherever it stands.
  for (const char* file : {"old", "d.dif"}) std::filesystem::remove(at(file));
  write_file(at("data.000"), version(0));
  // A valid first link, which could be applied by itself. The expected output has no line for it,
  // which shows that all signatures are checked before the first step.
  signed_diff(0, 1, "c.001", "site.key", {}, "2026-01-01");
  write_file(at("a"), version(1));
  write_file(at("b"), version(2));
  ASSERT_EQ(morvel({"a", "b", "c.002"}, "2026-01-02").exit_code, 0);
  std::filesystem::remove(at("a"));
  std::filesystem::remove(at("b"));
  const Names before = dir.entries();
  const ProgramResult chain = ostrid({"data.*", "data.*", "c.*", "-ksite.pub"});
  EXPECT_EQ(chain.output, kOstridBanner + "\n Diff-Datei ohne gueltige Signatur: c.002\n");
  EXPECT_EQ(chain.exit_code, 3);
  EXPECT_EQ(dir.entries(), before);
  EXPECT_EQ(read_file(at("data.000")), version(0));
}

TEST_F(Signed, KeyFilesThatHoldNoKeyAndSigningWithoutCheckTextAreRefused) {
  keygen("site");
  write_file(at("a"), version(0));
  write_file(at("b"), version(1));
  // Both temporaries from read_file live until the end of the full expression, so the pointer is
  // still valid while the string copies from it.
  std::string secret(reinterpret_cast<const char*>(read_file(at("site.key")).data()), read_file(at("site.key")).size());
  // Keeps the prefix and 84 characters. That is a multiple of four, so as base64 it is still well
  // formed, 63 bytes: the length is at fault, not the encoding.
  write_file(at("short.key"), secret.substr(0, 22 + 84) + "\n");
  // "AAAA" decodes to three bytes, where an Ed25519 public key has 32.
  write_file(at("short.pub"), std::string("morvel-ed25519-public AAAA\n"));
  // The secret key where the group may read it, or anyone may write it.
  for (const auto& [name, mode] : {std::pair{"group.key", 0640}, std::pair{"world.key", 0602}}) {
    // The contents are those of the working site.key, so the mode alone can be the reason for
    // refusal. It is set by chmod because that, unlike creation, is not subject to the umask.
    write_file(at(name), secret);
    ASSERT_EQ(::chmod(at(name).c_str(), static_cast<mode_t>(mode)), 0);
  }

  struct Case {
    const char* what;
    std::string program;
    Names args;
    std::string message;
  };
  const std::string morvel_banner = "\n morvel - erstellt eine Diff-Datei aus alter und neuer Datei\n Version " +
                                    std::string(MORVEL_VERSION_STRING) + "\n";
  // d.dif is never made, yet the ostrid cases expect a complaint about the key alone: the key
  // files are read before the diff is missed. For morvel "a" and "b" are sound inputs, so only the
  // key or the option can stop it.
  const Case cases[] = {
      {"secret key of the wrong size",
       morvel_path(),
       {"a", "b", "d.dif", "-kshort.key"},
       morvel_banner + "\n Die Datei 'short.key' enthaelt keinen geheimen Schluessel!\n Programm bricht mit "
                       "ERRORLEVEL 1 ab.\n"},
      {"public key for signing",
       morvel_path(),
       {"a", "b", "d.dif", "-ksite.pub"},
       morvel_banner + "\n Die Datei 'site.pub' enthaelt keinen geheimen Schluessel!\n Programm bricht mit "
                       "ERRORLEVEL 1 ab.\n"},
      {"secret key the group may read",
       morvel_path(),
       {"a", "b", "d.dif", "-kgroup.key"},
       morvel_banner + "\n Die Datei 'group.key' mit dem geheimen Schluessel ist fuer andere lesbar oder schreibbar!\n "
                       "Programm bricht mit ERRORLEVEL 1 ab.\n"},
      {"secret key anyone may write",
       morvel_path(),
       {"a", "b", "d.dif", "-kworld.key"},
       morvel_banner + "\n Die Datei 'world.key' mit dem geheimen Schluessel ist fuer andere lesbar oder schreibbar!\n "
                       "Programm bricht mit ERRORLEVEL 1 ab.\n"},
      {"signing without the check text",
       morvel_path(),
       {"a", "b", "d.dif", "-ksite.key", "-p"},
       morvel_banner + "\n Falscher Parameter: -p\n"},
      {"public key that is none",
       ostrid_path(),
       {"a", "b", "d.dif", "-kshort.pub"},
       kOstridBanner + "\n Die Datei 'short.pub' enthaelt keinen oeffentlichen Schluessel.\n"},
      {"secret key for verifying",
       ostrid_path(),
       {"a", "b", "d.dif", "-ksite.key"},
       kOstridBanner + "\n Die Datei 'site.key' enthaelt keinen oeffentlichen Schluessel.\n"},
      {"missing key file",
       ostrid_path(),
       {"a", "b", "d.dif", "-kgone.pub"},
       kOstridBanner + "\n Auf die Datei 'gone.pub' kann nicht zugegriffen werden.\n"},
  };
  // Taken once, after all key files are laid out: no case may add or remove a name, so one listing
  // serves them all.
  const Names before = dir.entries();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ProgramResult refused = run_program(c.program, c.args, dir.path(), kDay93);
    EXPECT_EQ(refused.output, c.message);
    EXPECT_EQ(refused.exit_code, 1);
    // Something must also reach the error stream; its wording is left open.
    EXPECT_FALSE(refused.errors.empty());
    EXPECT_EQ(dir.entries(), before);
  }
}

}  // namespace
}  // namespace morvel_core::test
