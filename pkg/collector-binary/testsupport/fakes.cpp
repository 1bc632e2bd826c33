#include "testsupport/fakes.hpp"

#include <algorithm>

#include "text/go_duration.hpp"

namespace testsupport {

void RecordingOutput::Out(std::string_view text) {
  out.append(text);
  combined.append(text);
}

void RecordingOutput::Err(std::string_view text) {
  err.append(text);
  combined.append("<err>").append(text).append("</err>");
}

installer::Result<void> RecordingOutput::AllWritten() const {
  if (writeFailure.empty()) return {};
  return installer::Fail(writeFailure);
}

void FakeRunner::On(const std::string& key, Reply reply) {
  replies_[key].push_back(std::move(reply));
}

FakeRunner::Reply FakeRunner::Next(const std::string& key) {
  auto it = replies_.find(key);
  if (it == replies_.end() || it->second.empty())
    return Reply{"", "exec: \"kubectl\": executable file not found in $PATH"};
  Reply reply = it->second.front();
  if (it->second.size() > 1) it->second.pop_front();
  return reply;
}

FakeRunner::Reply FakeRunner::Answer(const std::string& name, const std::vector<std::string>& args,
                                     const std::string& key) {
  if (hook_)
    if (std::optional<Reply> reply = hook_(name, args)) return *reply;
  return Next(key);
}

static std::string Key(const std::string& name, const std::vector<std::string>& args) {
  std::string key = name;
  for (const std::string& arg : args) key += " " + arg;
  return key;
}

// kubectl's request time-out, given first, is recorded on its own so that a script keys on the
// query alone.
std::string FakeRunner::KeyOf(const std::string& name, std::vector<std::string> args) {
  constexpr std::string_view kTimeout = "--request-timeout=";
  if (!args.empty() && args.front().starts_with(kTimeout)) {
    requestTimeouts.push_back(args.front().substr(kTimeout.size()));
    args.erase(args.begin());
  }
  return Key(name, args);
}

installer::Result<std::string> FakeRunner::RunCommand(const std::string& name,
                                                      const std::vector<std::string>& args) {
  std::string key = KeyOf(name, args);
  calls.push_back(key);
  Reply reply = Answer(name, args, key);
  if (!reply.error.empty()) return installer::Fail(reply.error);
  return reply.output;
}

installer::CombinedRun FakeRunner::RunCommandCombined(const std::string& name,
                                                      const std::vector<std::string>& args) {
  std::string key = KeyOf(name, args);
  calls.push_back("& " + key);
  Reply reply = Answer(name, args, key);
  if (!reply.error.empty()) return {reply.output, installer::Fail(reply.error)};
  return {reply.output, {}};
}

installer::Result<void> FakeRunner::RunCommandWithOutput(const std::string& name,
                                                         const std::vector<std::string>& args,
                                                         installer::TimeLimit limit) {
  std::string key = Key(name, args);
  calls.push_back("> " + key);
  limits.push_back(limit);
  if (echo_) echo_->Out("<run " + key + ">\n");
  Reply reply = Answer(name, args, key);
  if (!reply.error.empty()) return installer::Fail(reply.error);
  return {};
}

namespace {

// Plays a script on the fake clock: each wait moves the clock to the next thing that happens,
// or by the whole wait when nothing does.
class ScriptedWatch : public installer::LineWatch {
 public:
  ScriptedWatch(FakeRunner::WatchScript script, CountingSleeper* clock,
                std::chrono::milliseconds limit, std::string name)
      : script_(std::move(script)),
        clock_(clock),
        started_(clock->Now()),
        limit_(limit),
        name_(std::move(name)) {}

  installer::LineEvent Next(std::chrono::milliseconds wait) override {
    using Kind = installer::LineEvent::Kind;
    if (ended_) return {Kind::kEnded, "", *ended_};
    auto at = std::chrono::duration_cast<std::chrono::milliseconds>(clock_->Now() - started_);
    const auto until = at + std::max(wait, std::chrono::milliseconds(0));
    const auto moveTo = [&](std::chrono::milliseconds when) {
      if (when > at) clock_->Advance(when - at);
    };
    if (next_ < script_.lines.size() && script_.lines[next_].first <= std::min(until, limit_)) {
      moveTo(script_.lines[next_].first);
      return {Kind::kLine, script_.lines[next_++].second, {}};
    }
    if (script_.end && script_.end->first <= std::min(until, limit_)) {
      moveTo(script_.end->first);
      ended_ = script_.end->second.empty() ? installer::Result<void>{}
                                           : installer::Fail(script_.end->second);
      return {Kind::kEnded, "", *ended_};
    }
    if (limit_ <= until) {
      moveTo(limit_);
      ended_ = installer::Fail(name_ + " timed out after " + text::GoDuration(limit_));
      return {Kind::kEnded, "", *ended_};
    }
    moveTo(until);
    return {Kind::kQuiet, "", {}};
  }

 private:
  FakeRunner::WatchScript script_;
  CountingSleeper* clock_;
  std::chrono::steady_clock::time_point started_;
  std::chrono::milliseconds limit_;
  std::string name_;
  size_t next_ = 0;
  std::optional<installer::Result<void>> ended_;
};

}  // namespace

void FakeRunner::OnWatch(const std::string& key, WatchScript script) {
  watches_[key].push_back(std::move(script));
}

std::unique_ptr<installer::LineWatch> FakeRunner::RunWatch(const std::string& name,
                                                           const std::vector<std::string>& args,
                                                           std::chrono::milliseconds limit) {
  std::string key = Key(name, args);
  calls.push_back("~ " + key);
  auto it = watches_.find(key);
  if (it == watches_.end() || it->second.empty() || !clock_)
    return installer::EndedWatch({"exit status 1"});
  WatchScript script = it->second.front();
  if (it->second.size() > 1) it->second.pop_front();
  return std::make_unique<ScriptedWatch>(std::move(script), clock_, limit, name);
}

}  // namespace testsupport
