#pragma once

#include <sys/types.h>

namespace os {

// Waiting for and ending a child's process group. Every function here is async-signal-safe, so
// the termination handler uses them as the ordinary run does. Times are milliseconds of the
// monotonic clock.
long MonotonicMs();

// True when the child behind pidfd has ended by deadlineMs (it is not reaped).
bool EndsBy(int pidfd, long deadlineMs);

// True while group pgid has a member that has not ended. A zombie counts as ended: it holds
// nothing, and it may never be reaped where the first process of a container reaps no orphans.
bool GroupAlive(pid_t pgid);

// Sends sig to every member of group pgid, and SIGCONT after it, so a stopped member acts on
// it too.
void SignalGroup(pid_t pgid, int sig);

// Waits until group pgid has no live member or deadlineMs has passed, then kills what is left.
void AwaitGroupEnd(pid_t pgid, long deadlineMs);

}  // namespace os
