#pragma once

#include <string>
#include <string_view>

#include "installer/common/os_names.hpp"
#include "os/output.hpp"

namespace installer {

// How the tool's own messages meet an 80-column terminal: each line wider than that is wrapped
// at a word, its further lines indented two spaces past its own indent. A command printed for
// the operator to paste (from "kubectl", "oc" or "zandrel-k8s-agent" up to ", ", " shows " or
// the line's end) stays whole on one line, whatever its width; text is never broken inside a
// word. Lines that fit are left as they are, and so is a last line without its line end.
std::string ScreenLines(std::string_view text);

// Writes the tool's own lines to standard error as ScreenLines shapes them; standard output
// passes as it is (it carries kubectl's tables and the data the tool prints).
class ScreenOutput : public Output {
 public:
  explicit ScreenOutput(Output& inner) : inner_(inner) {}
  void Out(std::string_view text) override { inner_.Out(text); }
  void Err(std::string_view text) override { inner_.Err(ScreenLines(text)); }
  bool IsTerminal(Stream stream) const override { return inner_.IsTerminal(stream); }
  size_t TerminalColumns(Stream stream) const override { return inner_.TerminalColumns(stream); }
  Result<void> AllWritten() const override { return inner_.AllWritten(); }

 private:
  Output& inner_;
};

}  // namespace installer
