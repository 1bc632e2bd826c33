#include "installer/kubernetes/phase_wait.hpp"

#include <algorithm>
#include <memory>
#include <optional>

namespace installer {
namespace {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds Until(Clock::time_point when, Clock::time_point now) {
  return std::max(std::chrono::ceil<std::chrono::milliseconds>(when - now),
                  std::chrono::milliseconds(0));
}

}  // namespace

PhaseEnd FollowPhase(CommandRunner& runner, Output& out, Sleeper& sleeper,
                     std::chrono::nanoseconds limit, const PhaseFollow& follow, int failuresToStop,
                     std::chrono::nanoseconds& waited) {
  const Clock::time_point start = sleeper.Now();
  const Clock::time_point deadline = start + limit;
  waited = std::chrono::nanoseconds{0};
  std::unique_ptr<LineWatch> watch = runner.RunWatch(
      "kubectl", follow.watchArgs, std::chrono::ceil<std::chrono::milliseconds>(limit));
  Clock::time_point nextPoll = start;  // once the watch has ended
  std::optional<Clock::time_point> lastPoll;
  Clock::time_point nextJudge = start + kPhaseTick;
  bool seenNotReady = false;
  long long dots = 0;
  int failuresInARow = 0;
  while (out.AllWritten()) {
    Clock::time_point now = sleeper.Now();
    // Lines that came while a judgement's reads ran, and an end, are taken before anything
    // else: judgements that run long must not keep the wait from its readings.
    while (watch) {
      LineEvent event = watch->Next(std::chrono::milliseconds(0));
      if (event.kind == LineEvent::Kind::kQuiet) break;
      if (event.kind == LineEvent::Kind::kEnded) {
        // Followed until now: what it last said is as recent as a poll.
        watch.reset();
        nextPoll = now;
        lastPoll = now;
        break;
      }
      if (follow.readLine(event.line)) return PhaseEnd::kReady;
      seenNotReady = true;
    }
    // No phase ends not ready on a reading older than one tick.
    const bool pollDue =
        !watch && (now >= deadline ? !lastPoll || now - *lastPoll > kPhaseTick : now >= nextPoll);
    if (pollDue) {
      lastPoll = now;
      if (follow.poll()) return PhaseEnd::kReady;
      seenNotReady = true;
      nextPoll = std::max(nextPoll + kPhaseTick, sleeper.Now());
      if (now >= deadline) {
        waited = limit;
        return PhaseEnd::kTimedOut;
      }
      continue;
    }
    if (now >= deadline) {
      waited = limit;
      return PhaseEnd::kTimedOut;
    }
    if (now >= nextJudge) {
      failuresInARow = follow.judge() ? failuresInARow + 1 : 0;
      if (failuresInARow >= failuresToStop) {
        waited = std::chrono::floor<std::chrono::seconds>(now - start);
        return PhaseEnd::kFailed;
      }
      // A read that ran past the next start is followed at once by the next.
      nextJudge = std::max(nextJudge + kPhaseTick, sleeper.Now());
      continue;
    }
    if (seenNotReady || now - start >= kPhaseTick) {
      for (const auto due = (now - start) / kPhaseTick + 1; dots < due; ++dots) out.Out(".");
    }
    const Clock::time_point nextDot = start + std::max(dots, 1LL) * kPhaseTick;
    Clock::time_point wakeAt = std::min({nextJudge, nextDot, deadline});
    if (!watch) {
      sleeper.SleepFor(Until(std::min(wakeAt, nextPoll), now));
      continue;
    }
    LineEvent event = watch->Next(Until(wakeAt, now));
    if (event.kind == LineEvent::Kind::kLine) {
      if (follow.readLine(event.line)) return PhaseEnd::kReady;
      seenNotReady = true;
    } else if (event.kind == LineEvent::Kind::kEnded) {
      // Ended early, however it ended: the phase goes on with polls, the first at once.
      watch.reset();
      nextPoll = sleeper.Now();
      lastPoll = nextPoll;
    }
  }
  return PhaseEnd::kTimedOut;
}

}  // namespace installer
