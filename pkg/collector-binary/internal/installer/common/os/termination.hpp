#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>

namespace installer {

// Turns core dumps off for the whole run (the process holds the gateway token and the API
// secret) and makes SIGINT, SIGTERM, SIGHUP and SIGQUIT end the tool cleanly: the signal is
// passed on to the running child, which is waited for (and killed after 5 s), the temporary
// folder is removed, and the tool then ends by that same signal. A signal the tool was started
// with ignored stays ignored. Called once, before the run.
void InstallTerminationHandlers();

// Holds the four signals off while it lives, so the handler never sees a child or a folder
// half published.
class TerminationSignalsHeld {
 public:
  TerminationSignalsHeld();
  ~TerminationSignalsHeld();
  TerminationSignalsHeld(const TerminationSignalsHeld&) = delete;
  TerminationSignalsHeld& operator=(const TerminationSignalsHeld&) = delete;

 private:
  sigset_t saved_;
};

// What the handler cleans up. One child and one folder at a time; publish and withdraw with
// the signals held. A child is published from its start until it has been reaped.
void PublishChild(pid_t pid, int pidfd);
void WithdrawChild();
// False when the path is too long to be kept for the handler.
bool PublishFolder(const std::string& path);
// Withdraws the folder if it is the one published.
void WithdrawFolder(const std::string& path);

}  // namespace installer
