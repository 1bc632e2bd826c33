#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace installer {

// Text the cluster gives (names, reasons, messages, log lines) as the tool shows and reads it.

// Text from the cluster is cut to this many bytes on screen.
inline constexpr size_t kShownBytes = 200;

// The text cut to kShownBytes, control characters escaped.
std::string Shown(std::string_view text);

// A log line as shown: cut to kShownBytes, and when what matched (ending at matchEnd) lies
// beyond them, the cut text ends with the match instead of starting with the line (collector
// lines begin with a timestamp, a level and a source file, which say little).
std::string ShownAround(std::string_view line, size_t matchEnd);

// Takes the first line off rest and returns it without its newline.
std::string_view TakeLine(std::string_view& rest);
// The same, a carriage return at the line's end dropped too (logs and expositions).
std::string_view TakeLogLine(std::string_view& rest);

// The tab-separated fields of a line; at most `most`, the last holding the rest of the line.
std::vector<std::string_view> SplitTabs(std::string_view line, size_t most = SIZE_MAX);

// Whether the text holds one of the "|"-separated needles anywhere.
bool ContainsText(std::string_view text, std::string_view needles);

// Where the first match of one of the "|"-separated needles ends. A needle that begins or ends
// with a word character only counts as a whole word there; before a number, a dot also joins
// (the fraction of a timestamp), so "403" does not match "10:00:15.403Z".
std::optional<size_t> FindWord(std::string_view line, std::string_view needles);
bool ContainsWord(std::string_view line, std::string_view needles);

}  // namespace installer
