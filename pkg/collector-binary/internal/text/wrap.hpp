#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace text {

// The columns a text takes on a terminal: one per character (UTF-8 continuation bytes take
// none).
size_t Columns(std::string_view text);

// The text cut into lines of at most width columns, at spaces only: a word longer than a line
// stands alone on its line, never broken. Each line but the first begins with indent (counted
// in the width). keepWhole names texts that are not broken at their own spaces either, such as
// a command the operator is to paste: each stays on one line whatever its width. Runs of
// spaces at a break are dropped; every line ends in "\n". An empty text is one empty line.
std::string Wrap(std::string_view text, size_t width, std::string_view indent,
                 const std::vector<std::string>& keepWhole = {});

// head followed by text wrapped into the columns left after it, each further line indented to
// where the text began: a term and its meaning, as a help screen lists them.
std::string WrapAfter(std::string_view head, std::string_view text, size_t width,
                      const std::vector<std::string>& keepWhole = {});

}  // namespace text
