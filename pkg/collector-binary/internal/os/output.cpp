/*
 * Sends text straight to descriptors 1 and 2 and remembers failed writes instead of reporting them
 * at the call. Out and Err share one Write, which records the first failure for AllWritten to turn
 * into a message later. The colouring wrapper rewrites each text and passes it to the output it
 * wraps.
 */
#include "os/output.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <utility>

#include "os/fd.hpp"
#include "os/termination.hpp"

namespace os {

void FdOutput::Out(std::string_view text) { Write(STDOUT_FILENO, text); }
void FdOutput::Err(std::string_view text) { Write(STDERR_FILENO, text); }

void FdOutput::Write(int fd, std::string_view text) {
  // Each stream has its own flag, so a broken standard output still leaves standard error usable.
  bool& failed = fd == STDOUT_FILENO ? outFailed_ : errFailed_;
  if (failed) return;
  int err = WriteAll(fd, text);
  if (err == 0) {
    // Empty text has no last character to inspect, and leaves the noted line state as it was.
    if (!text.empty()) NoteLineOpen(fd, text.back() != '\n');
    return;
  }
  failed = true;
  // When both streams fail, the earlier failure stays the reported one.
  if (firstFailedFd_ >= 0) return;
  firstFailedFd_ = fd;
  firstError_ = err;
}

Result<void> FdOutput::AllWritten() const {
  if (firstFailedFd_ < 0) return {};
  return Fail(std::string("failed to write to ") +
              (firstFailedFd_ == STDOUT_FILENO ? "standard output" : "standard error") + ": " +
              ErrnoText(firstError_));
}

size_t FdOutput::TerminalColumns(Stream stream) const {
  winsize size{};
  const int fd = stream == Stream::kOut ? STDOUT_FILENO : STDERR_FILENO;
  if (isatty(fd) != 1 || ::ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

bool FdOutput::IsTerminal(Stream stream) const {
  return isatty(stream == Stream::kOut ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

std::string WithColouredPrefixes(std::string_view text) {
  static constexpr std::pair<std::string_view, std::string_view> kPrefixes[] = {
      {"[ERROR]", "\x1b[31m"}, {"[WARN]", "\x1b[33m"}, {"Warning:", "\x1b[33m"}};
  std::string coloured;
  bool lineStart = true;
  for (size_t i = 0; i < text.size();) {
    if (lineStart) {
      lineStart = false;
      bool matched = false;
      for (const auto& [prefix, colour] : kPrefixes)
        if (text.substr(i).starts_with(prefix)) {
          coloured += std::string(colour) + std::string(prefix) + "\x1b[0m";
          i += prefix.size();
          matched = true;
          break;
        }
      // Back to the loop test, since the prefix may end the text; with lineStart now false,
      // "[WARN][ERROR]" gets only its first tag coloured.
      if (matched) continue;
    }
    lineStart = text[i] == '\n';
    coloured += text[i++];
  }
  return coloured;
}

void ColouredOutput::Out(std::string_view text) {
  if (colourOut_)
    inner_.Out(WithColouredPrefixes(text));
  else
    inner_.Out(text);
}

void ColouredOutput::Err(std::string_view text) {
  if (colourErr_)
    inner_.Err(WithColouredPrefixes(text));
  else
    inner_.Err(text);
}

}  // namespace os
