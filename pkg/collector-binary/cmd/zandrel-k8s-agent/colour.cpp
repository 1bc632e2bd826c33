/*
 * Decides from the environment and output passed in on each call, so no answer is kept between
 * streams.
 */
#include "zandrel-k8s-agent/colour.hpp"

#include <string>

namespace app {

bool ShowsColour(const installer::Environment& env, const installer::Output& out,
                 installer::Stream stream) {
  const std::string term = env.Get("TERM");
  return out.IsTerminal(stream) && !term.empty() && term != "dumb" && env.Get("NO_COLOR").empty();
}

}  // namespace app
