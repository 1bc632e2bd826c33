#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace installer {

// The run's secrets (the gateway token, the API secret, the proxy password), made once, and
// applied to text from outside before it is shown or cut: whoever echoes a secret back (a
// refusal, an error page, a log line) must not make the tool print it. Each secret of at least
// kShortestSecret bytes, as given and percent-decoded, is found however a reader could decode it
// back: split over lines, percent-encoded, JSON- or Go-escaped (any mix of escaped and plain
// bytes, either case), in base64 (either alphabet, at any of the three places it can start in a
// longer encoding such as "Basic " + base64 of "user:password", padded or not, wrapped) and in
// hexadecimal (either case). Each piece found becomes "[REDACTED]"; line breaks stay, so a text
// keeps its lines. A secret that is a common word may also stand in the tool's own names that
// outside text repeats ("daemonset.apps/zdr-k8s-agent created" for the secret "agent"): found
// wholly inside one of ownWords there, it is no echo and stays.
class Redactor {
 public:
  static constexpr size_t kShortestSecret = 4;

  Redactor() = default;
  explicit Redactor(const std::vector<std::string>& secrets,
                    std::vector<std::string> ownWords = {});

  std::string Apply(std::string_view text) const;
  // Where the end of text may cut a secret off: the first byte that more text following could
  // still make part of one, text.size() when none could.
  size_t Unsettled(std::string_view text) const;

 private:
  // Which decoded text a form is looked for in: as decoded, with the URL alphabet's "-" and "_"
  // read as base64's "+" and "/", or in lower case.
  enum class Reading { kDecoded, kBase64, kLowerCase };
  struct Form {
    std::string bytes;
    Reading reading;
    std::vector<size_t> fallback;  // per prefix, the longest proper prefix that is also its suffix
  };
  void add(std::string bytes, Reading reading);

  std::vector<Form> forms_;
  std::vector<std::string> ownWords_;
};

}  // namespace installer
