#pragma once

#include "installer/common/os_names.hpp"
#include "os/environment.hpp"
#include "os/output.hpp"

namespace app {

// Whether a stream is coloured: only where a person reads it, a terminal that says it shows
// colour (TERM set and not "dumb"), and no NO_COLOR (an empty one asks for nothing).
bool ShowsColour(const installer::Environment& env, const installer::Output& out,
                 installer::Stream stream);

}  // namespace app
