/*
 * Reads the creator's command line into CreatorOptions and holds its usage and help texts. Each
 * function that takes args classifies them afresh through creator_arguments and the one table
 * kCreatorOptions, so they agree on what is an option and what is a name. parse_command_line
 * checks the values and ends the run through fail at the first thing it refuses. The other
 * functions on args do not call fail, so they can answer even for a command line that
 * parse_command_line rejects.
 */
#include "command_line.h"

#include <algorithm>

#include "cli/build_stamp.h"
#include "cli/console.h"
#include "cli/first_match.h"
#include "cli/option_table.h"
#include "cli/run_failure.h"
#include "cli/standard_streams.h"
#include "creator_messages.h"
#include "morvel_core/day_number.h"

namespace morvel_core::cli {

namespace {

// The decimal digits at the start of text, as a number; nothing without any.
// Long digit strings saturate instead of wrapping, so that they stay out of
// every valid range.
bool leading_number(const std::string& text, unsigned long& value) {
  size_t i = 0;
  value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    // The cap applies at each digit, so the product never starts from more than 1,000,000 and fits
    // even a 32-bit unsigned long. "4294967297" ends at 1000000 instead of wrapping to 1.
    value = std::min(value * 10 + static_cast<unsigned long>(text[i] - '0'), 1'000'000ul);
    ++i;
  }
  // "0" counts as a number and is left to the caller's range check; "12x" gives 12, since reading
  // stops at the first other character.
  return i > 0;
}

// An option's value, from its leading digits; text is the whole argument,
// for the reason line.
std::uint16_t option_value(const std::string& text, const std::string& digits, unsigned long low, unsigned long high,
                           const char* message, const char* what) {
  unsigned long value;
  // leading_number has to come first, as it sets value before the comparisons read it. With a
  // range of 1 to 65535, "-n", "-n0" and "-n70000" are all refused here.
  if (!leading_number(digits, value) || value < low || value > high) {
    fail(1, message, format_text("%s: not %s from %lu to %lu", text.c_str(), what, low, high));
  }
  // Nothing is lost as long as high is at most 65535; an option with a wider range needs another
  // return type.
  return static_cast<std::uint16_t>(value);
}

}  // namespace

// parse_command_line appends this to its message when there are too few arguments. The literal is
// wrapped in a std::string first, so that + can join the build stamp to it.
std::string creator_usage_text() {
  return std::string(
             "\n   Beispiel: Morvel.exe Datei.alt Datei.neu Datei.dif [-c] [-nxxxxx/-sxxxxx]\n"
             "\n     -c : reduziert den Speicherverbrauch. Kann dadurch auch das Swappen auf\n"
             "          Disk verhindern wenn nicht genuegend Speicher bereit steht.\n"
             " -nxxxxx: Anzahl Bloecke. Von 1 bis 65535.\n"
             "          Mehr Bloecke    -> langsamer, aber kleinere Diff-Datei\n"
             "          Weniger Bloecke -> schneller, aber groessere Diff-Datei\n"
             " -sxxxxx: Blockgroesse. Von 4 bis 65532.\n"
             "          Kleiner  -> langsamer, aber groessere Effizienz\n"
             "          Groesser -> schneller, aber geringere Effizienz\n"
             "\n   Nehmen wir mal an, heute haetten wir den 93. Tag des Jahres:\n"
             "     Datei.Alt -> Datei.Alt, Datei.?00 -> Datei.093, Datei.?07 -> Datei.086\n"
             "     Dat?99.Neu -> Dat359.Neu oder Dat360.Neu (Schaltjahr)\n"
             "   Der Wildcard \"*\" kann fuer veraenderliche Zeichenfolgen im Dateinamen\n"
             "   (nur Datei.Alt und .Neu) verwendet werden. Es wird immer nur die ERSTE\n"
             "   gefundene Datei verwendet.") +
         "\n     Kompiliert: " + MO_BUILD_DATE + ", " + MO_BUILD_TIME + "\n";
}

// The letters and long names described here stand in kCreatorOptions, and the ranges for -z, -n,
// -s and -d are checked in parse_command_line. Nothing ties the text to them, so a change there
// needs the same change here.
std::string creator_help_text() {
  return "\n"
         " Aufruf: morvel ALT NEU DIFF [OPTION...]\n"
         "         morvel --keygen NAME     Schluesselpaar NAME.key und NAME.pub\n"
         "         morvel -h | --help       diese Hilfe\n"
         "         morvel -V | --version    Name und Version\n"
         "\n"
         " Schreibt die Diff-Datei DIFF, aus der ostrid die Datei NEU aus der Datei ALT\n"
         " wiederherstellt. ALT und NEU muessen mindestens 8 Byte gross sein; ohne -z\n"
         " kleiner als 2 GiB, mit -z beliebig gross. morvel aendert keine andere\n"
         " Datei als DIFF.\n"
         "\n"
         " Optionen, an beliebiger Stelle, Buchstaben klein oder gross; ein Wert steht\n"
         " direkt hinter dem Buchstaben (-z19, -ksite.key), hinter langen Namen nach\n"
         " einem = (--zstd=19). Von -z, -n oder -s und -d gilt die erste gueltige.\n"
         "   -z[STUFE], --zstd[=STUFE]\n"
         "              DIFF in der zweiten Form schreiben: Kopien beliebiger Stellen\n"
         "              der alten Datei, komprimiert (zstd), STUFE 1 (schnell) bis 19\n"
         "              (klein), ohne Zahl 3. Fuer die Uebertragung fast immer die\n"
         "              beste Wahl: meist um ein Vielfaches kleiner. ostrid 1.2.0\n"
         "              und aeltere lesen sie nicht; fuer sie -z mit -p.\n"
         "   -p, --plain\n"
         "              ohne Pruefungstext im Kopf: DIFF Byte fuer Byte wie von alten\n"
         "              Versionen; ostrid prueft das Ergebnis dann nur mit der CRC.\n"
         "   -nANZAHL, --blocks=ANZAHL\n"
         "              ALT in etwa ANZAHL Bloecke teilen (1 bis 65535).\n"
         "   -sGROESSE, --block-size=GROESSE\n"
         "              Bloecke von GROESSE Byte (4 bis 65532, auf ein Vielfaches von\n"
         "              4 abgerundet). Mehr, kleinere Bloecke: kleinere Diff-Datei.\n"
         "   -dTAG, --day=TAG\n"
         "              TAG (1 bis 366) als heutigen Tag des Jahres nehmen: fuer den\n"
         "              Kopf von DIFF und fuer die Platzhalter ?NN, etwa wenn ein\n"
         "              cron-Lauf erst nach Mitternacht beginnt.\n"
         "   -kDATEI, --key=DATEI\n"
         "              DIFF mit dem geheimen Schluessel in DATEI (von --keygen)\n"
         "              signieren; ostrid -k mit NAME.pub wendet dann nur signierte\n"
         "              Diff-Dateien an. Nicht zusammen mit -p.\n"
         "   -q, --quiet\n"
         "              nichts auf die Standardausgabe, wenn alles gut ging; nach\n"
         "              einem Fehler alles wie ohne -q. Fuer cron.\n"
         "   -c, --disk Festplattenmodus; aendert nur die gemeldete Speichermenge.\n"
         "   --         Ende der Optionen: danach ist jedes Argument ein Name.\n"
         "   Unbekannte Buchstaben werden mit einer Warnung uebergangen, unbekannte\n"
         "   lange Namen abgelehnt (ERRORLEVEL 1).\n"
         "\n"
         " Namen:\n"
         "   ?NN        in allen drei Namen: der Tag des Jahres vor NN Tagen, mit drei\n"
         "              Ziffern. Am 93. Tag: Datei.?00 -> Datei.093, Datei.?01 ->\n"
         "              Datei.092, Datei.?-1 -> Datei.094.\n"
         "   * und ?    in ALT und NEU Platzhalter im letzten Teil des Namens; die\n"
         "              erste passende Datei wird genommen.\n"
         "   -          als DIFF: die Diff-Datei auf die Standardausgabe schreiben,\n"
         "              etwa in eine Pipe; die Meldungen gehen dann auf die\n"
         "              Standardfehlerausgabe.\n"
         "   Namen mit * oder ? in Hochkommas setzen, sonst ersetzt sie die Shell;\n"
         "   ein vierter Name wird abgelehnt. Ein Name, der auf eine Pipe, ein Geraet\n"
         "   oder einen Deskriptor fuehrt (/dev/stdout), wird als DIFF abgelehnt.\n"
         "\n"
         " Die Diff-Datei entsteht unter einem verborgenen Namen (.morvel-*.tmp) im\n"
         " selben Verzeichnis und bekommt ihren Namen erst, wenn sie vollstaendig\n"
         " ist. Nach einem Fehler gibt es keine neue Diff-Datei, und eine fruehere\n"
         " gleichen Namens bleibt unveraendert.\n"
         "\n"
         " Rueckgabewert (ERRORLEVEL): 0 Diff-Datei geschrieben, 1 jeder Fehler. Zu\n"
         " jedem Fehler steht ausserdem eine Zeile mit Datei und Grund auf der\n"
         " Standardfehlerausgabe: morvel: DATEI: GRUND\n"
         "\n"
         " Beispiele:\n"
         "   Die Diff-Datei des Tages, am 93. Tag db-diff.093 aus db.092 und db.093:\n"
         "     morvel 'db.?01' 'db.?00' 'db-diff.?00' -z\n"
         "   Einmal ein Schluesselpaar, dann jeden Tag signiert und still (cron):\n"
         "     morvel --keygen site\n"
         "     morvel 'db.?01' 'db.?00' 'db-diff.?00' -z -ksite.key -q\n"
         "   Dieselbe fuer Tag 93, auch wenn es schon nach Mitternacht ist:\n"
         "     morvel 'db.?01' 'db.?00' 'db-diff.?00' -z -d93\n"
         "   Ohne Datei direkt ueber ssh zum Empfaenger:\n"
         "     morvel db.092 db.093 - -z | ssh host 'cat > db-diff.093'\n"
         "   Fuer einen Empfaenger mit ostrid 1.2.0: die einfache Form, komprimiert:\n"
         "     morvel db.092 db.093 db-diff.093 -z -p\n"
         "\n"
         " Mehr im Handbuch: man morvel\n";
}

namespace {

// The ids link a row of the table to its case in parse_command_line. kHelp, kVersion and kKeygen
// have no case there: their rows are alone_only, so read_arguments marks them misplaced and the
// switch is not reached.
enum CreatorOption { kDisk, kPlain, kZstd, kBlocks, kBlockSize, kDay, kKey, kQuiet, kHelp, kVersion, kKeygen };

// Every option of morvel: adding one is adding its row.
constexpr OptionSpec kCreatorOptions[] = {
    {kDisk, 'C', "disk"},
    {kPlain, 'P', "plain"},
    {kZstd, 'Z', "zstd", OptionValue::optional, true},
    {kBlocks, 'N', "blocks", OptionValue::required, true},
    {kBlockSize, 'S', "block-size", OptionValue::required, true},
    {kDay, 'D', "day", OptionValue::required, true},
    {kKey, 'K', "key", OptionValue::required},
    {kQuiet, 'Q', "quiet"},
    // Requests as the one argument, which run_morvel takes before the rest.
    {kHelp, 'h', "help", OptionValue::none, false, true},
    {kVersion, 'V', "version", OptionValue::none, false, true},
    {kKeygen, 0, "keygen", OptionValue::none, false, true},
};

// Letters without a row have always been passed over.
constexpr UnknownLetters kUnknownLetters = UnknownLetters::ignored;

// The results point into kCreatorOptions, which has static storage, so they stay valid for as long
// as a caller keeps them.
std::vector<Argument> creator_arguments(const std::vector<std::string>& args) {
  return read_arguments(args, kCreatorOptions);
}

}  // namespace

// Finds the third name by the same classification as parse_command_line, without checking any
// option's value. With fewer than three names the answer is false.
bool diff_goes_to_standard_output(const std::vector<std::string>& args) {
  std::size_t positional = 0;
  for (const Argument& argument : creator_arguments(args)) {
    // The order of the && matters: positional grows only for a name, so options in between do not
    // shift the count. In "db.092 -z db.093 -" the third name is "-" and the answer is true; a "-"
    // in first or second place does not make it so.
    if (is_name(argument, kUnknownLetters) && ++positional == 3) return argument.text == kStandardStreamName;
  }
  return false;
}

// A "-q" after "--" is a name and does not count, nor does "--quiet=x", which is classified as an
// unknown long option.
bool quiet_requested(const std::vector<std::string>& args) {
  for (const Argument& argument : creator_arguments(args)) {
    if (argument.kind == Argument::Kind::option && argument.option->id == kQuiet) return true;
  }
  return false;
}

std::string creator_argument_warnings(const std::vector<std::string>& args) {
  // A misplaced --help costs nothing but the diff morvel has always made.
  return argument_warnings("morvel", creator_arguments(args), kUnknownLetters, Misplaced::ignored);
}

// This only words the hint; the separated value itself stays a name. In "a b c -z 19" the -z takes
// the default level, and parse_command_line then refuses "19" as a fourth name.
std::string creator_argument_hints(const std::vector<std::string>& args) {
  return separated_value_hints("morvel", creator_arguments(args), kUnknownLetters);
}

// Goes through the arguments once, from left to right. What depends on the whole line, such as -k
// together with -p and the length of the names, is checked after the loop.
CreatorOptions parse_command_line(const std::vector<std::string>& args) {
  // Arguments of every kind are counted, so "a b -z" passes with two names, and diff_name then
  // stays as CreatorOptions sets it up.
  if (args.size() < 3) {
    // The second argument of fail is the message for the report, the third the reason for standard
    // error. fail throws, so nothing after a call to it runs.
    fail(1, std::string(kTooFewArguments) + creator_usage_text(), "too few arguments", kSeeHelp);
  }
  CreatorOptions options;
  // In the order the names are given; positional is the index of the next one to fill, and the
  // test for a fourth name keeps it inside the array.
  std::string* names[] = {&options.old_name, &options.new_name, &options.diff_name};
  size_t positional = 0;
  for (const Argument& argument : creator_arguments(args)) {
    const std::string& text = argument.text;
    // A lone "-" is a name: standard output, as the diff's.
    if (argument.kind == Argument::Kind::name) {
      // A name too many is almost always a pattern that the shell expanded,
      // and the names before it are then not those meant either.
      if (positional == 3) {
        fail(1, format_text(kBadParameter, text.c_str()),
             text + ": a fourth name (quote names with * or ?, or the shell expands them)");
      }
      *names[positional++] = text;
      continue;
    }
    // No part of the program has ever known a long option it does not
    // have: a mistyped one is refused rather than passed over.
    if (argument.kind == Argument::Kind::unknown_long) {
      fail(1, format_text(kBadParameter, text.c_str()), text + ": no such option (morvel --help lists them)");
    }
    // Unknown letters and misplaced requests end here; creator_argument_warnings words the lines
    // about them. The test also protects the switch, since option is null for an unknown letter.
    if (argument.kind != Argument::Kind::option) continue;
    const std::string& value = argument.value;
    switch (argument.option->id) {
      case kDisk: options.memory_mode = false; break;
      case kPlain: options.no_check_text = true; break;
      case kQuiet: options.quiet = true; break;
      case kZstd:
        // 0 stands for no -z so far, which works because valid levels start at 1. The first one
        // wins: "-z3 -z19" gives 3, and the later value is not even checked.
        if (options.compression_level != 0) break;
        // Digits and nothing else: "-z3x" is a typing error, not level 3.
        if (value.find_first_not_of("0123456789") != std::string::npos) {
          fail(1, kBadCompressionLevel, text + ": not a compression level from 1 to 19");
        }
        // A bare -z or "--zstd=" takes the default. "-z0" and "-z20" pass the test for digits and
        // are refused by the range in option_value.
        options.compression_level = value.empty()
                                        ? kDefaultCompressionLevel
                                        : option_value(text, value, 1, 19, kBadCompressionLevel, "a compression level");
        break;
      case kBlocks:
        // -n and -s share size_option, so whichever comes first settles the matter and the other
        // is passed over: "-n100 -s512" keeps 100 blocks.
        if (options.size_option != SizeOption::none) break;
        options.requested_count = option_value(text, value, 1, 65535, kBadBlockCount, "a block count");
        options.size_option = SizeOption::block_count;
        break;
      case kBlockSize:
        if (options.size_option != SizeOption::none) break;
        // Stored as typed: "-s10" gives 10 here, and no rounding to a multiple of 4 takes place in
        // this function.
        options.requested_size = option_value(text, value, 4, 65532, kBadBlockSize, "a block size");
        options.size_option = SizeOption::block_size;
        break;
      case kKey:
        if (!options.key_file.empty()) break;
        options.key_file = value;
        // A bare -k has an empty value. It must be refused here, because an empty key_file is also
        // how this function knows that no key was given, and the diff would pass as one without
        // -k.
        if (options.key_file.empty()) fail(1, format_text(kBadParameter, text.c_str()), text + ": no key file named");
        break;
      case kDay:
        // Days start at 1, so 0 can stand for no -d so far; "-d93 -d94" keeps 93.
        if (options.day == 0) options.day = option_value(text, value, 1, kMaxDayNumber, kBadDay, "a day number");
        break;
      default: break;
    }
  }
  // A signature is carried by the check text, which -p leaves out.
  if (!options.key_file.empty() && options.no_check_text) {
    // Tested after the loop because the two options may come in either order; "-p -ksite.key" and
    // "-ksite.key -p" are refused alike.
    fail(1, format_text(kBadParameter, "-p"), "-p: a signed diff needs its check text (-k)");
  }
  // Names are taken whole; one too long for this platform is refused, never cut.
  for (const std::string* name : names) {
    // The length is that of the name as typed, with any *, ? or ?NN still in it. 4095 bytes pass
    // and 4096 are refused.
    if (name_too_long(*name)) fail(1, format_text(kBadParameter, name->c_str()), *name + ": File name too long");
  }
  return options;
}

}  // namespace morvel_core::cli
