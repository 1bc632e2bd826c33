#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace os {

// A failure: a message whose outermost context comes first ("failed to write manifest: ...").
struct Error {
  std::string message;
};

template <typename T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected(Error{std::move(message)});
}

// Puts the caller's context in front of a cause: Wrap("failed to apply manifests: ", err).
inline std::unexpected<Error> Wrap(std::string_view context, const Error& cause) {
  return Fail(std::string(context) + cause.message);
}

// The system's reason for an errno value, in lower case like the rest of the messages
// ("no such file or directory").
std::string ErrnoText(int errnum);

}  // namespace os
