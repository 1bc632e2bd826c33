#pragma once

#include <string>
#include <string_view>

#include "os/error.hpp"

namespace os {

enum class Stream { kOut, kErr };

// Where the tool's own lines go. Every call reaches its stream before it returns, so the
// tool's lines and the output of the children it starts stay in order. A write that fails is
// remembered: the run checks at its steps and stops, as the operator did not see all it said.
class Output {
 public:
  virtual ~Output() = default;
  virtual void Out(std::string_view text) = 0;
  virtual void Err(std::string_view text) = 0;
  // Whether the stream is a terminal, where colour can be shown.
  virtual bool IsTerminal(Stream) const { return false; }
  // The width of the terminal the stream is, 0 when it is none or its width is unknown.
  virtual size_t TerminalColumns(Stream) const { return 0; }
  // Success while every write has reached its stream; otherwise the first failure ("failed
  // to write to standard output: broken pipe").
  virtual Result<void> AllWritten() const = 0;
};

// Writes straight to file descriptors 1 and 2, with no buffer in between. After a write to a
// stream has failed, nothing more is written to it.
class FdOutput : public Output {
 public:
  void Out(std::string_view text) override;
  void Err(std::string_view text) override;
  bool IsTerminal(Stream stream) const override;
  size_t TerminalColumns(Stream stream) const override;
  Result<void> AllWritten() const override;

 private:
  void Write(int fd, std::string_view text);
  bool outFailed_ = false;
  bool errFailed_ = false;
  int firstFailedFd_ = -1;
  int firstError_ = 0;
};

// Sends "standard output" to standard error: for runs whose standard output carries data.
class ErrOnlyOutput : public Output {
 public:
  explicit ErrOnlyOutput(Output& inner) : inner_(inner) {}
  void Out(std::string_view text) override { inner_.Err(text); }
  void Err(std::string_view text) override { inner_.Err(text); }
  bool IsTerminal(Stream) const override { return inner_.IsTerminal(Stream::kErr); }
  size_t TerminalColumns(Stream) const override { return inner_.TerminalColumns(Stream::kErr); }
  Result<void> AllWritten() const override { return inner_.AllWritten(); }

 private:
  Output& inner_;
};

// Colours the "[ERROR]", "[WARN]" and "Warning:" that begin a line, on each stream told to.
class ColouredOutput : public Output {
 public:
  ColouredOutput(Output& inner, bool colourOut, bool colourErr)
      : inner_(inner), colourOut_(colourOut), colourErr_(colourErr) {}
  void Out(std::string_view text) override;
  void Err(std::string_view text) override;
  bool IsTerminal(Stream stream) const override { return inner_.IsTerminal(stream); }
  size_t TerminalColumns(Stream stream) const override { return inner_.TerminalColumns(stream); }
  Result<void> AllWritten() const override { return inner_.AllWritten(); }

 private:
  Output& inner_;
  bool colourOut_, colourErr_;
};

// The text with each of those prefixes at a line's start in colour (red, yellow, yellow).
std::string WithColouredPrefixes(std::string_view text);

}  // namespace os
