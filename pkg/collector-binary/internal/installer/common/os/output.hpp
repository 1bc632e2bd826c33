#pragma once

#include <string>
#include <string_view>

namespace installer {

// Where the tool's own lines go. Every call reaches its stream before it returns, so the
// tool's lines and the output of the children it starts stay in order.
enum class Stream { kOut, kErr };

class Output {
 public:
  virtual ~Output() = default;
  virtual void Out(std::string_view text) = 0;
  virtual void Err(std::string_view text) = 0;
  // Whether the stream is a terminal, where colour can be shown.
  virtual bool IsTerminal(Stream) const { return false; }
};

// Writes straight to file descriptors 1 and 2, with no buffer in between.
class FdOutput : public Output {
 public:
  void Out(std::string_view text) override;
  void Err(std::string_view text) override;
  bool IsTerminal(Stream stream) const override;
};

// Sends "standard output" to standard error: for runs whose standard output carries data.
class ErrOnlyOutput : public Output {
 public:
  explicit ErrOnlyOutput(Output& inner) : inner_(inner) {}
  void Out(std::string_view text) override { inner_.Err(text); }
  void Err(std::string_view text) override { inner_.Err(text); }
  bool IsTerminal(Stream) const override { return inner_.IsTerminal(Stream::kErr); }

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

 private:
  Output& inner_;
  bool colourOut_, colourErr_;
};

// The text with each of those prefixes at a line's start in colour (red, yellow, yellow).
std::string WithColouredPrefixes(std::string_view text);

}  // namespace installer
