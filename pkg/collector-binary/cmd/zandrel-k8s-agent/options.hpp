#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "flags/flag_set.hpp"
#include "installer/common/os_names.hpp"
#include "installer/common/redactor.hpp"
#include "os/environment.hpp"

namespace app {

// One option of the tool: its name, the one-letter name that stands for it too (or ""), the
// word for its value ("" for a switch) and its help text.
struct OptionText {
  std::string_view name, letter, value, help;
};

// Every option, in the order the help screen lists them: what the parser, its listing, the help
// screen and the completion scripts are all made from.
std::span<const OptionText> OptionTable();

// What a shell may offer as the value of a text option: nothing, file names, the kubeconfig's
// contexts, or one of a fixed set of words.
struct ValueChoices {
  enum class Kind { kNothing, kFiles, kContexts, kWords };
  Kind kind = Kind::kNothing;
  std::span<const std::string_view> words;
};
ValueChoices OptionValues(std::string_view name);

// The options as a command line may spell them: with two dashes the names (not the letters),
// with one every name and letter, each with "help" (and "h") too; in the table's order.
std::vector<std::string> OptionSpellings(std::string_view dashes);
// Whether the option, named or lettered without its dashes, is a text option: one that takes
// the next argument as its value when no "=" follows its name.
bool TakesValue(std::string_view name);

// The shells --completion writes a script for, and the forms --status -o prints.
inline constexpr std::string_view kShells[] = {"bash", "zsh", "fish"};
inline constexpr std::string_view kOutputFormats[] = {"json", "yaml"};

// Registers every option of the tool's table with the parser, in the table's order.
void RegisterOptions(flags::FlagSet& options);

// The screen of --help and of a run without arguments, made from the same table.
std::string HelpScreen();

// What stops a parsed command line from running, for standard error (the reason, then the
// parser's listing); empty when nothing does.
std::string UsageError(const flags::FlagSet& options, const installer::Environment& env,
                       const installer::Redactor& redactor);

// What the operator typed, as a message echoes it: a proxy URL's password taken out, the
// secrets given redacted.
std::string Echoed(std::string_view typed, const installer::Redactor& redactor);

// What is wrong with a fitting setting's value: "invalid WHAT \"VALUE\"" and what is expected
// instead; empty when nothing is. An empty value is always good: it returns the setting to its
// default.
struct ValueProblem {
  std::string what;
  std::string expected;
};
ValueProblem FitValueProblem(std::string_view name, const std::string& value,
                             const installer::Redactor& redactor = installer::Redactor());

// A secret is read from the environment when its option is not given, so that it need not
// stand in the process's command line, which every local user can read.
std::string OptionOrEnvironment(const flags::FlagSet& options, const std::string& name,
                                const installer::Environment& env, std::string_view variable);

// The secret values on the command line and in the environment, read before the parser has
// settled anything: its errors may quote any argument ("bad flag syntax: ---token=...").
std::vector<std::string> SecretsOnCommandLine(const std::vector<std::string>& args,
                                              const flags::FlagSet& options,
                                              const installer::Environment& env);

}  // namespace app
