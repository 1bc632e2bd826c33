#include "installer/common/os/output.hpp"

#include <unistd.h>

#include "installer/common/os/fd.hpp"

namespace installer {

// A failed write to the tool's own streams has nowhere left to be reported.
void FdOutput::Out(std::string_view text) { WriteAll(STDOUT_FILENO, text); }
void FdOutput::Err(std::string_view text) { WriteAll(STDERR_FILENO, text); }

}  // namespace installer
