#include "installer/common/redactor.hpp"

#include <algorithm>
#include <cstring>

#include "installer/common/redactor_view.hpp"

namespace installer {
namespace {

constexpr std::string_view kRedacted = "[REDACTED]";

std::string Base64(std::string_view data) {
  static constexpr char kStandard[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string encoded;
  for (size_t i = 0; i < data.size(); i += 3) {
    unsigned n = static_cast<unsigned char>(data[i]) << 16;
    if (i + 1 < data.size()) n |= static_cast<unsigned char>(data[i + 1]) << 8;
    if (i + 2 < data.size()) n |= static_cast<unsigned char>(data[i + 2]);
    const size_t chars = std::min<size_t>(data.size() - i, 3) + 1;
    for (size_t k = 0; k < chars; ++k) encoded += kStandard[n >> (18 - 6 * k) & 63];
  }
  return encoded;
}

// Base64 of the secret at each of the three places it can start within a longer encoded text:
// only the characters that depend on the secret's bytes alone, so neither what comes before nor
// what follows (nor padding) matters.
std::vector<std::string> Base64Forms(std::string_view secret) {
  std::vector<std::string> forms;
  for (size_t offset : {0, 1, 2}) {
    std::string data(offset, '\0');
    data += secret;
    std::string encoded = Base64(data);
    if (data.size() % 3 != 0) encoded.pop_back();
    encoded.erase(0, offset == 0 ? 0 : offset + 1);
    forms.push_back(std::move(encoded));
  }
  return forms;
}

std::string LowerHex(std::string_view secret) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (char c : secret) {
    const auto byte = static_cast<unsigned char>(c);
    hex += kHex[byte >> 4];
    hex += kHex[byte & 0xF];
  }
  return hex;
}

std::vector<size_t> Fallback(std::string_view form) {
  std::vector<size_t> fallback(form.size(), 0);
  for (size_t i = 1, k = 0; i < form.size(); ++i) {
    while (k > 0 && form[i] != form[k]) k = fallback[k - 1];
    if (form[i] == form[k]) ++k;
    fallback[i] = k;
  }
  return fallback;
}

// A decoded byte as a form of this reading is compared with it: base64's URL alphabet read as the
// standard one, letters in lower case for hexadecimal.
char Folded(char c, bool base64, bool lower) {
  if (base64) return c == '-' ? '+' : c == '_' ? '/' : c;
  if (lower && c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
  return c;
}

// Runs the form's matcher along text (Knuth, Morris and Pratt: linear in the text, nothing
// allocated), calling found with the decoded index of each match's first byte; returns how much
// of the form the text's end has begun.
template <typename Found>
size_t Scan(std::string_view read, size_t from, const std::string& form,
            const std::vector<size_t>& fallback, bool base64, bool lower, Found found) {
  // Where no other byte folds to the form's first one, the search for a start runs at memchr's
  // speed: most of a text begins no match.
  const bool firstFoldsAlone = !(base64 && (form[0] == '+' || form[0] == '/')) &&
                               !(lower && form[0] >= 'a' && form[0] <= 'z');
  size_t matched = 0;
  for (size_t at = from; at < read.size(); ++at) {
    if (matched == 0 && firstFoldsAlone) {
      const void* start = std::memchr(read.data() + at, form[0], read.size() - at);
      if (!start) break;
      at = static_cast<size_t>(static_cast<const char*>(start) - read.data());
    }
    const char c = Folded(read[at], base64, lower);
    while (matched > 0 && c != form[matched]) matched = fallback[matched - 1];
    if (c == form[matched]) ++matched;
    if (matched == form.size()) {
      found(at + 1 - form.size());
      matched = fallback[matched - 1];
    }
  }
  return matched;
}

}  // namespace

void Redactor::add(std::string bytes, Reading reading) {
  if (bytes.empty()) return;
  for (const Form& form : forms_)
    if (form.bytes == bytes && form.reading == reading) return;
  std::vector<size_t> fallback = Fallback(bytes);
  forms_.push_back({std::move(bytes), reading, std::move(fallback)});
}

Redactor::Redactor(const std::vector<std::string>& secrets, std::vector<std::string> ownWords)
    : ownWords_(std::move(ownWords)) {
  for (const std::string& secret : secrets) {
    if (secret.size() < kShortestSecret) continue;
    // As typed, and as a URL's reader takes it ("%2F" for "/" in a proxy's password).
    for (const std::string& variant : {secret, std::string(DecodedView(secret).Decoded())}) {
      if (variant.size() < kShortestSecret) continue;
      add(variant, Reading::kDecoded);
      if (variant.find(' ') != std::string::npos) {  // a form's "+" for a space
        std::string plus = variant;
        std::ranges::replace(plus, ' ', '+');
        add(std::move(plus), Reading::kDecoded);
      }
      for (std::string& form : Base64Forms(variant)) add(std::move(form), Reading::kBase64);
      add(LowerHex(variant), Reading::kLowerCase);
    }
  }
}

std::string Redactor::Apply(std::string_view text) const {
  if (forms_.empty() || text.empty()) return std::string(text);
  const DecodedView view(text);
  const std::string_view read = view.Decoded();
  // The bytes of the original each match came from, merged where they touch.
  std::vector<std::pair<size_t, size_t>> hits;
  for (const Form& form : forms_)
    Scan(read, 0, form.bytes, form.fallback, form.reading == Reading::kBase64,
         form.reading == Reading::kLowerCase, [&](size_t first) {
           hits.emplace_back(view.Begin(first), view.End(first + form.bytes.size() - 1));
         });
  if (hits.empty()) return std::string(text);
  // A match inside one of the tool's own names, as outside text repeats it, is no echo.
  std::vector<std::pair<size_t, size_t>> own;
  for (const std::string& word : ownWords_)
    for (size_t at = word.empty() ? text.npos : text.find(word); at != text.npos;
         at = text.find(word, at + 1))
      own.emplace_back(at, at + word.size());
  std::erase_if(hits, [&](const std::pair<size_t, size_t>& hit) {
    return std::ranges::any_of(own, [&](const std::pair<size_t, size_t>& word) {
      return word.first <= hit.first && hit.second <= word.second;
    });
  });
  if (hits.empty()) return std::string(text);
  std::ranges::sort(hits);
  std::string shown;
  size_t done = 0;
  for (size_t i = 0; i < hits.size();) {
    const size_t begin = hits[i].first;
    size_t end = hits[i].second;
    for (++i; i < hits.size() && hits[i].first <= end; ++i) end = std::max(end, hits[i].second);
    shown.append(text.substr(done, begin - done));
    // One mark per line the secret covers, so the text keeps its lines.
    bool inPiece = false;
    for (size_t at = begin; at < end; ++at) {
      const bool lineBreak = text[at] == '\n' || text[at] == '\r';
      if (lineBreak) shown += text[at];
      if (!lineBreak && !inPiece) shown += kRedacted;
      inPiece = !lineBreak;
    }
    done = end;
  }
  shown.append(text.substr(done));
  return shown;
}

size_t Redactor::Unsettled(std::string_view text) const {
  if (forms_.empty() || text.empty()) return text.size();
  const DecodedView view(text);
  const std::string_view read = view.Decoded();
  size_t unsettled = text.size();
  for (const Form& form : forms_) {
    // The longest end of the text that begins the form: only the last size-1 bytes can hold it.
    const size_t start = read.size() >= form.bytes.size() ? read.size() - form.bytes.size() + 1 : 0;
    const size_t matched =
        Scan(read, start, form.bytes, form.fallback, form.reading == Reading::kBase64,
             form.reading == Reading::kLowerCase, [](size_t) {});
    if (matched > 0) unsettled = std::min(unsettled, view.Begin(read.size() - matched));
  }
  return unsettled;
}

}  // namespace installer
