#include "command_line.h"

#include <algorithm>

#include "cli/console.h"
#include "cli/first_match.h"
#include "cli/run_failure.h"
#include "messages.h"

namespace morvel {

namespace {

// The decimal digits at the start of text, as a number; nothing without any.
// Long digit strings saturate instead of wrapping, so that they stay out of
// every valid range.
bool leading_number(const std::string& text, unsigned long& value) {
  size_t i = 0;
  value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    value = std::min(value * 10 + static_cast<unsigned long>(text[i] - '0'), 1'000'000ul);
    ++i;
  }
  return i > 0;
}

std::uint16_t option_value(const std::string& argument, unsigned long low, unsigned long high, const char* message) {
  unsigned long value;
  if (!leading_number(argument.substr(2), value) || value < low || value > high) fail(1, message);
  return static_cast<std::uint16_t>(value);
}

}  // namespace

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
         "\n     Kompiliert: " + __DATE__ + ", " + __TIME__ + "\n";
}

CreatorOptions parse_command_line(const std::vector<std::string>& args) {
  if (args.size() < 3) fail(1, std::string(kTooFewArguments) + creator_usage_text());
  CreatorOptions options;
  std::string* names[] = {&options.old_name, &options.new_name, &options.diff_name};
  size_t positional = 0;
  for (const std::string& argument : args) {
    if (argument.empty() || argument[0] != '-') {
      // A name too many is almost always a pattern that the shell expanded,
      // and the names before it are then not those meant either.
      if (positional == 3) fail(1, format_text(kBadParameter, argument.c_str()));
      *names[positional++] = argument;
      continue;
    }
    if (argument.size() < 2) continue;  // a lone "-"
    char letter = argument[1];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter == 'C') {
      options.memory_mode = false;
    } else if (letter == 'P') {
      options.plain = true;
    } else if (letter == 'Z' && options.compression_level == 0) {
      // Digits and nothing else: "-z3x" is a typing error, not level 3.
      if (argument.find_first_not_of("0123456789", 2) != std::string::npos) fail(1, kBadCompressionLevel);
      options.compression_level =
          argument.size() == 2 ? kDefaultCompressionLevel : option_value(argument, 1, 19, kBadCompressionLevel);
    } else if (letter == 'N' && options.size_option == SizeOption::none) {
      options.requested_count = option_value(argument, 1, 65535, kBadBlockCount);
      options.size_option = SizeOption::block_count;
    } else if (letter == 'S' && options.size_option == SizeOption::none) {
      options.requested_size = option_value(argument, 4, 65532, kBadBlockSize);
      options.size_option = SizeOption::block_size;
    }
  }
  // Names are taken whole; one too long for this platform is refused, never cut.
  for (const std::string* name : names) {
    if (name_too_long(*name)) fail(1, format_text(kBadParameter, name->c_str()));
  }
  return options;
}

}  // namespace morvel
