#include "installer/common/screen_lines.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "text/wrap.hpp"

namespace installer {
namespace {

constexpr size_t kColumns = 80;
constexpr std::array<std::string_view, 3> kPrograms = {"kubectl", "oc", "zandrel-k8s-agent"};

bool WordStart(std::string_view line, size_t at) {
  return at == 0 || line[at - 1] == ' ' || line[at - 1] == '(';
}

// The commands in the line: from a program's name, as a word followed by a space, to the
// first ", " or " shows " after it, or the line's end.
std::vector<std::string> Commands(std::string_view line) {
  std::vector<std::string> commands;
  for (std::string_view program : kPrograms)
    for (size_t at = line.find(program); at != std::string_view::npos;
         at = line.find(program, at + 1)) {
      const size_t after = at + program.size();
      if (!WordStart(line, at) || after >= line.size() || line[after] != ' ') continue;
      // The tool's own name begins a command only before an option ("zandrel-k8s-agent 1.0.0"
      // is a version).
      if (program == "zandrel-k8s-agent" && !line.substr(after).starts_with(" --")) continue;
      const size_t end = std::min(line.find(", ", at), line.find(" shows ", at));
      // A command in parentheses is kept with its opening one, where the word begins.
      const size_t from = at > 0 && line[at - 1] == '(' ? at - 1 : at;
      commands.emplace_back(line.substr(from, end == std::string_view::npos ? end : end - from));
    }
  return commands;
}

}  // namespace

std::string ScreenLines(std::string_view text) {
  std::string shaped;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (end == std::string_view::npos || text::Columns(line) <= kColumns) {
      shaped += line;
      if (end != std::string_view::npos) shaped += '\n';
      continue;
    }
    const size_t indent = std::min(line.find_first_not_of(' '), line.size());
    shaped += std::string(indent, ' ') + text::Wrap(line.substr(indent), kColumns - indent,
                                                    std::string(indent + 2, ' '), Commands(line));
  }
  return shaped;
}

}  // namespace installer
