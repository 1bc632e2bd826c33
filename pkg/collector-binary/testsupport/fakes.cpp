#include "testsupport/fakes.hpp"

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

}  // namespace testsupport
