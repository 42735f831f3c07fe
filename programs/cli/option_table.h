#pragma once
// Reading a command line through a table of options, one row per option:
// its letter, its long name and the value it takes. A short option is "-",
// the letter in either case and its value straight after it (-z19,
// -ksite.pub); a long one is "--name" or "--name=value". "--" ends the
// options: every argument after it is a name, even one that begins with
// "-". A lone "-" is always a name (standard input or output).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace morvel_core::cli {

enum class OptionValue : std::uint8_t {
  none,      // -c, --plain
  optional,  // -z or -z19, --zstd or --zstd=19
  required,  // -n100, --blocks=100 (without one the program's own message refuses it)
};

struct OptionSpec {
  int id;                 // the program's own name for it
  char letter;            // in upper case; 0 where it has no short form
  const char* long_name;  // without "--"; nullptr where it has none
  OptionValue value = OptionValue::none;
  bool numeric = false;     // its value is a number
  bool alone_only = false;  // a request only as the one argument (--help): elsewhere ignored
};

struct Argument {
  enum class Kind : std::uint8_t {
    name,
    option,          // a row of the table, where it counts
    misplaced,       // a row that counts only as the one argument
    unknown_letter,  // "-x" with a letter of no row: ignored or a name, as the program takes them
    unknown_long,    // "--x" of no row, or "--x=..." for a row that takes no value
  };
  Kind kind = Kind::name;
  std::string text;  // as given
  const OptionSpec* option = nullptr;
  // What follows the letter, or the "=": empty where nothing does.
  std::string value;
  bool long_form = false;
};

// Every argument classified, in the order given; "--" itself is left out.
std::vector<Argument> read_arguments(const std::vector<std::string>& args, std::span<const OptionSpec> table);

// Arguments beginning with "-" whose letter has no row: ignored or names,
// as each program has always taken them; a warning says which.
enum class UnknownLetters : std::uint8_t { ignored, names };

inline bool is_name(const Argument& argument, UnknownLetters unknown) {
  return argument.kind == Argument::Kind::name ||
         (argument.kind == Argument::Kind::unknown_letter && unknown == UnknownLetters::names);
}

// Requests that count only alone, met among other arguments: passed over
// with a warning, or refused where passing over would run what the user
// did not ask for.
enum class Misplaced : std::uint8_t { ignored, refused };

// The lines for standard error that say which arguments were not taken as
// given: unknown letters ignored or taken as names, and requests that count
// only alone, passed over.
std::string argument_warnings(const char* program, const std::vector<Argument>& arguments, UnknownLetters unknown,
                              Misplaced misplaced);

// For an option that takes a value but got none, followed by an argument
// that its value could be ("-z 19", "-k site.pub", "--day 93"): a line for
// standard error saying what was meant ("-z19"). Empty where there is none.
std::string separated_value_hints(const char* program, const std::vector<Argument>& arguments, UnknownLetters unknown);

}  // namespace morvel_core::cli
