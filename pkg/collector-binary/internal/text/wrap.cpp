#include "text/wrap.hpp"

#include <algorithm>

namespace text {

size_t Columns(std::string_view text) {
  size_t columns = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++columns;
  return columns;
}

std::string Wrap(std::string_view text, size_t width, std::string_view indent,
                 const std::vector<std::string>& keepWhole) {
  // The units no break may fall in: words, and the texts kept whole.
  std::vector<std::string_view> units;
  for (size_t at = 0; at < text.size();) {
    if (text[at] == ' ') {
      ++at;
      continue;
    }
    size_t end = text.find(' ', at);
    if (end == std::string_view::npos) end = text.size();
    for (const std::string& whole : keepWhole)
      if (!whole.empty() && text.substr(at).starts_with(whole) && at + whole.size() > end)
        end = std::min(text.find(' ', at + whole.size()), text.size());
    units.push_back(text.substr(at, end - at));
    at = end;
  }
  std::string wrapped;
  size_t used = 0;
  bool lineEmpty = true;
  for (std::string_view unit : units) {
    const size_t columns = Columns(unit);
    if (!lineEmpty && used + 1 + columns > width) {
      wrapped += "\n";
      wrapped += indent;
      used = Columns(indent);
      lineEmpty = true;
    }
    if (!lineEmpty) {
      wrapped += ' ';
      ++used;
    }
    wrapped += unit;
    used += columns;
    lineEmpty = false;
  }
  return wrapped + "\n";
}

std::string WrapAfter(std::string_view head, std::string_view text, size_t width,
                      const std::vector<std::string>& keepWhole) {
  const size_t columns = Columns(head);
  const std::string indent(columns, ' ');
  std::string wrapped = Wrap(text, width > columns ? width - columns : 1, "", keepWhole);
  std::string out(head);
  for (size_t at = 0; at < wrapped.size();) {
    const size_t end = wrapped.find('\n', at) + 1;
    if (at > 0) out += indent;
    out.append(wrapped, at, end - at);
    at = end;
  }
  return out;
}

}  // namespace text
