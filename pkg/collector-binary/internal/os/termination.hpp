#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace os {

// Turns core dumps off for the whole run (the process holds the gateway token and the API
// secret) and makes every catchable signal whose default ends the process end the tool
// cleanly: the temporary folder is removed, the running child's process group is told to end
// (SIGINT, SIGTERM, SIGHUP and SIGQUIT are passed on as they are, the others as SIGTERM) and
// killed after 5 s, and the tool then ends by that same signal. A fault of the tool (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGABRT) gets the same clean-up. SIGPIPE is ignored, so a write to a
// reader that has gone fails instead of ending the run. A termination signal the tool was
// started with ignored stays ignored, and so does SIGPIPE. Called once, before the run.
void InstallTerminationHandlers();

// The signals a child starts with ignored: the termination signals and SIGPIPE that the tool
// was started with ignored (as under nohup). Every other signal starts at its default. Empty
// until InstallTerminationHandlers has run.
sigset_t SignalsKeptIgnored();

// Holds the termination signals off while it lives, so the handler never sees a child or a
// folder half published.
class TerminationSignalsHeld {
 public:
  TerminationSignalsHeld();
  ~TerminationSignalsHeld();
  TerminationSignalsHeld(const TerminationSignalsHeld&) = delete;
  TerminationSignalsHeld& operator=(const TerminationSignalsHeld&) = delete;

 private:
  sigset_t saved_;
};

// What the handler cleans up: a few children (a watch and the reads beside it) and one folder;
// publish and withdraw with the signals held. A child leads its own process group. It is
// published from its start until it has been reaped; its group stays published until what was
// left of it has ended. False when every slot is taken: the caller must not start the child.
bool PublishChild(pid_t pid, int pidfd);
void WithdrawChild(pid_t pid);
void WithdrawGroup(pid_t pid);
// False when the path is too long to be kept for the handler.
bool PublishFolder(const std::string& path);
// Withdraws the folder if it is the one published.
void WithdrawFolder(const std::string& path);

// A program the handler runs once the child has ended, to undo what a step left half done (the
// namespace a pre-flight made): started with standard input and output on the null device, in a
// group of its own, and waited for up to 5 s. path is the program, argv and env as for execve.
// False when it does not fit the handler's storage (it is then not run).
bool PublishUndo(const std::string& path, const std::vector<std::string>& argv,
                 const std::vector<std::string>& env);
void WithdrawUndo();
// A line the handler writes to standard error before the tool ends by the signal: what the
// operator must know of a run stopped there. Made before the step it speaks of; "" withdraws it.
bool PublishLastWords(const std::string& line);
// Whether the last text written to fd 1 or 2 left its line open (a line of dots): the last words
// then begin on a line of their own, a line end first written to each stream left open.
void NoteLineOpen(int fd, bool open);

}  // namespace os
