#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "installer/common/os_names.hpp"
#include "os/output.hpp"

namespace installer {

// The run's secrets (the gateway token, the API secret, ...), made once, and applied to every
// text from outside before it is printed: whoever echoes a secret back (a refusal, an error
// page, a log line) must not make the tool print it. Each secret of at least kShortestSecret
// bytes is replaced by "[REDACTED]" in its raw, JSON-escaped, percent-encoded and base64 forms.
class Redactor {
 public:
  static constexpr size_t kShortestSecret = 4;

  Redactor() = default;
  explicit Redactor(const std::vector<std::string>& secrets);

  std::string Apply(std::string_view text) const;

 private:
  std::vector<std::string> forms_;  // longest first, so a form inside another is not cut first
};

// Redacts everything written through it, on both streams.
class RedactingOutput : public Output {
 public:
  RedactingOutput(Output& inner, const Redactor& redactor) : inner_(inner), redactor_(redactor) {}
  void Out(std::string_view text) override { inner_.Out(redactor_.Apply(text)); }
  void Err(std::string_view text) override { inner_.Err(redactor_.Apply(text)); }
  bool IsTerminal(Stream stream) const override { return inner_.IsTerminal(stream); }
  size_t TerminalColumns(Stream stream) const override { return inner_.TerminalColumns(stream); }
  Result<void> AllWritten() const override { return inner_.AllWritten(); }

 private:
  Output& inner_;
  const Redactor& redactor_;
};

}  // namespace installer
