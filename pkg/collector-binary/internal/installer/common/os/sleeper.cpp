/*
 * Implements the real wait by blocking the calling thread for the duration.
 */
#include "installer/common/os/sleeper.hpp"

#include <thread>

namespace installer {

void RealSleeper::Sleep(std::chrono::seconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace installer
