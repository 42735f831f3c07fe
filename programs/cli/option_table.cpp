/*
 * Classifies arguments against a table of options and words the warnings and hints about them.
 * read_arguments hands what begins with "-" to long_option or short_option, which return an
 * Argument pointing at its row, so the table must outlive the arguments. The message functions
 * walk that list and return text without printing it.
 */
#include "cli/option_table.h"

#include <cstring>

#include "cli/console.h"

namespace morvel_core::cli {

namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

Argument long_option(const std::string& text, std::span<const OptionSpec> table) {
  Argument argument;
  // Holds until a row fits, so a name without a row and a value where none is taken both come back
  // as unknown, with option still null.
  argument.kind = Argument::Kind::unknown_long;
  argument.text = text;
  argument.long_form = true;
  const std::size_t equals = text.find('=');
  // Counting starts behind the "--": in "--zstd=19" the "=" is at 6, and 4 characters from 2 give
  // "zstd".
  const std::string name = text.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
  for (const OptionSpec& row : table) {
    if (row.long_name == nullptr || name != row.long_name) continue;
    // A value given to an option that takes none is a typing error, not
    // something to pass over.
    if (equals != std::string::npos && row.value == OptionValue::none) return argument;
    argument.kind = row.alone_only ? Argument::Kind::misplaced : Argument::Kind::option;
    argument.option = &row;
    if (equals != std::string::npos) argument.value = text.substr(equals + 1);
    return argument;
  }
  return argument;
}

Argument short_option(const std::string& text, std::span<const OptionSpec> table) {
  Argument argument;
  argument.kind = Argument::Kind::unknown_letter;
  argument.text = text;
  for (const OptionSpec& row : table) {
    // Requests are the exact spelling (-h, -V); options take either case.
    const char letter = row.alone_only ? text[1] : upper(text[1]);
    // A row's letter must be in upper case unless it is a request, or it can never match. "-z19"
    // becomes 'Z' and meets its row with the value "19"; "-H" does not meet a request with the
    // letter 'h'.
    if (row.letter == 0 || row.letter != letter) continue;
    argument.kind = row.alone_only ? Argument::Kind::misplaced : Argument::Kind::option;
    argument.option = &row;
    argument.value = text.substr(2);
    return argument;
  }
  return argument;
}

bool all_digits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

std::vector<Argument> read_arguments(const std::vector<std::string>& args, std::span<const OptionSpec> table) {
  std::vector<Argument> arguments;
  bool options_ended = false;
  for (const std::string& text : args) {
    if (!options_ended && text == "--") {
      options_ended = true;
      continue;
    }
    Argument argument;
    argument.text = text;
    // The size test keeps a lone "-" a name, and lets both helpers read text[1] and cut from
    // position 2.
    if (!options_ended && text.size() > 1 && text[0] == '-') {
      argument = text[1] == '-' ? long_option(text, table) : short_option(text, table);
    }
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

std::string argument_warnings(const char* program, const std::vector<Argument>& arguments, UnknownLetters unknown,
                              Misplaced misplaced) {
  std::string lines;
  for (const Argument& argument : arguments) {
    const char* text = argument.text.c_str();
    if (argument.kind == Argument::Kind::unknown_letter) {
      lines += format_text(unknown == UnknownLetters::ignored
                               ? "%s: Warnung: Unbekannte Option '%s' wird ignoriert.\n"
                               : "%s: Warnung: Unbekannte Option '%s' wird als Name genommen.\n",
                           program, text);
    } else if (argument.kind == Argument::Kind::misplaced && misplaced == Misplaced::ignored) {
      lines += format_text("%s: Warnung: Option '%s' gilt nur allein und wird ignoriert.\n", program, text);
    }
  }
  return lines;
}

std::string separated_value_hints(const char* program, const std::vector<Argument>& arguments, UnknownLetters unknown) {
  std::string lines;
  // Written with i + 1 because size() - 1 would wrap to a huge number for an empty list.
  for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
    const Argument& argument = arguments[i];
    const Argument& next = arguments[i + 1];
    if (argument.kind != Argument::Kind::option || argument.option->value == OptionValue::none ||
        !argument.value.empty() || !is_name(next, unknown) || next.text == "-") {
      continue;
    }
    // "--day=" asks for nothing else; only a bare option can have lost its value.
    if (argument.long_form && argument.text.find('=') != std::string::npos) continue;
    // After an option with a number, only digits can be its lost value: "-z 19" gets a hint, "-z
    // db.old" none. For an option such as -k any name may be the value.
    if (argument.option->numeric && !all_digits(next.text)) continue;
    const std::string meant = argument.text + (argument.long_form ? "=" : "") + next.text;
    lines += format_text("%s: Hinweis: Der Wert gehoert ohne Leerzeichen an die Option: '%s', nicht '%s %s'.\n",
                         program, meant.c_str(), argument.text.c_str(), next.text.c_str());
  }
  return lines;
}

}  // namespace morvel_core::cli
