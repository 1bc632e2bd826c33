#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "text/go_quote.hpp"

namespace flags {

enum class ParseStatus {
  kOk,     // options read; the remaining arguments are in Args()
  kHelp,   // -h or -help was given; message holds the listing
  kError,  // message holds the error line followed by the listing
};

struct ParseOutcome {
  ParseStatus status = ParseStatus::kOk;
  std::string message;  // for standard error, empty on kOk
};

// A command-line option parser that behaves like Go's standard flag package: one or two
// dashes, "=value" or the next argument as a text option's value, bare or "=bool" switches,
// and parsing that stops at the first non-option or after "--".
class FlagSet {
 public:
  explicit FlagSet(std::string programName) : programName_(std::move(programName)) {}

  void String(const std::string& name, const std::string& usage);
  void Bool(const std::string& name, const std::string& usage);

  // Parses the arguments that follow the program name.
  ParseOutcome Parse(const std::vector<std::string>& args);

  // The value of a registered option: empty or false unless given.
  std::string GetString(const std::string& name) const;
  bool GetBool(const std::string& name) const;
  // Whether the option stood on the command line, an empty value included.
  bool Given(const std::string& name) const;
  // The arguments after the options.
  const std::vector<std::string>& Args() const { return rest_; }

  // The names of the text options, in byte order.
  std::vector<std::string> TextOptions() const;
  // Whether Parse would read an argument as one of the options or as a request for help: one
  // or two dashes and a name it knows, with or without "=value".
  bool NamesAnOption(std::string_view arg) const;

  // How a message shows what the operator typed (an unknown option, a bad switch value): the
  // caller may take out what must not be seen. As typed unless set.
  void EchoThrough(std::function<std::string(std::string_view)> echo) { echo_ = std::move(echo); }

  // "Usage of <program>:" and one entry per option, in byte order of the names.
  std::string Listing() const;

 private:
  // Reads the option at args[next], moving next past it and its value; false when the options
  // end there (outcome stays kOk) or on help or error (outcome says which).
  bool parseOne(const std::vector<std::string>& args, size_t& next, ParseOutcome& outcome);
  ParseOutcome fail(const std::string& line) const;
  // "\ndid you mean --NAME?" for an unknown option name close to exactly one known one, else "".
  std::string suggestion(const std::string& typed) const;

  struct Flag {
    bool isBool = false;
    std::string usage;
    std::string value;
    bool given = false;
  };
  std::string programName_;
  std::map<std::string, Flag> flags_;
  std::vector<std::string> rest_;
  std::function<std::string(std::string_view)> echo_ = [](std::string_view typed) {
    return std::string(typed);
  };
};

}  // namespace flags
