#pragma once

// The installer speaks of the operating-system layer's errors, outputs, environments, sleepers,
// files and child processes by their short names.

#include "os/environment.hpp"
#include "os/error.hpp"
#include "os/files.hpp"
#include "os/output.hpp"
#include "os/process.hpp"
#include "os/sleeper.hpp"
#include "os/termination.hpp"

namespace installer {

using os::ChildOutput;
using os::ColouredOutput;
using os::EndedWatch;
using os::Environment;
using os::ErrnoText;
using os::ErrOnlyOutput;
using os::Error;
using os::Fail;
using os::FdOutput;
using os::FileExists;
using os::InstallTerminationHandlers;
using os::LineEvent;
using os::LineSinks;
using os::LineWatch;
using os::LookPath;
using os::Output;
using os::ProcessEnvironment;
using os::PublishLastWords;
using os::PublishUndo;
using os::RealSleeper;
using os::Result;
using os::Sleeper;
using os::SpawnAndWait;
using os::SpawnAndWaitKeepingOutput;
using os::SpawnLimits;
using os::SpawnLineWatch;
using os::SpawnOutcome;
using os::Stream;
using os::TempDir;
using os::TerminationSignalsHeld;
using os::WaitStatusText;
using os::WithColouredPrefixes;
using os::WithdrawUndo;
using os::Wrap;
using os::WriteFile;

}  // namespace installer
