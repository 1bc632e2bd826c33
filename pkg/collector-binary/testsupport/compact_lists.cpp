#include "testsupport/compact_lists.hpp"

#include <initializer_list>
#include <nlohmann/json.hpp>

#include "testsupport/kubectl_keys.hpp"
#include "text/go_quote.hpp"

namespace testsupport {
namespace {

using nlohmann::json;

// The value at a path of keys, or null.
const json& At(const json& value, std::initializer_list<const char*> path) {
  static const json kAbsent;
  const json* at = &value;
  for (const char* key : path) {
    if (!at->is_object() || !at->contains(key)) return kAbsent;
    at = &(*at)[key];
  }
  return *at;
}

std::string Field(const json& value) {
  if (value.is_null()) return "";
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

// A text as the read's template prints it: quoted as Go does, nothing when absent or empty.
std::string Quoted(const json& value) {
  const std::string text = Field(value);
  return text.empty() ? "" : text::GoQuote(text);
}

// A count as the template prints it: nothing for zero or none.
std::string Count(const json& value) {
  return value.is_number_integer() && value.get<long long>() != 0
             ? std::to_string(value.get<long long>())
             : "";
}

const json& Items(const json& list) {
  static const json kNone = json::array();
  return list.contains("items") ? list["items"] : kNone;
}

}  // namespace

std::string PodLines(const std::string& text) {
  std::string lines;
  const json parsed = json::parse(text);
  for (const json& pod : Items(parsed)) {
    std::string ready;
    for (const json& condition : At(pod, {"status", "conditions"}))
      if (Field(At(condition, {"type"})) == "Ready") ready = Quoted(At(condition, {"status"}));
    lines += Field(At(pod, {"metadata", "name"})) + "\t" + Field(At(pod, {"spec", "nodeName"})) +
             "\t" + Field(At(pod, {"metadata", "labels", "app"})) + "\t" +
             Field(At(pod, {"metadata", "deletionTimestamp"})) + "\t" + ready + "\t" +
             Quoted(At(pod, {"status", "phase"}));
    for (const json& c : At(pod, {"status", "containerStatuses"})) {
      lines += "\t" + Field(At(c, {"name"})) + "\t" + (At(c, {"ready"}) == true ? "true" : "") +
               "\t" + Count(At(c, {"restartCount"}));
      const json& waiting = At(c, {"state", "waiting"});
      // Every message, where kubectl leaves out those the diagnosis does not show.
      lines += "\t" + Quoted(At(waiting, {"reason"})) + "\t" + Quoted(At(waiting, {"message"}));
      lines +=
          "\t" + std::string(At(c, {"state", "running", "startedAt"}).is_null() ? "" : "running");
      for (const char* state : {"state", "lastState"}) {
        const json& ended = At(c, {state, "terminated"});
        lines += "\t" + Quoted(At(ended, {"reason"})) + "\t" +
                 (ended.is_null() ? "" : std::to_string(At(ended, {"exitCode"}).get<long long>()));
      }
    }
    lines += "\t" + Field(At(pod, {"metadata", "creationTimestamp"})) + "\n";
  }
  return lines;
}

std::string EventLines(const std::string& text) {
  std::string lines;
  const json parsed = json::parse(text);
  for (const json& event : Items(parsed))
    lines += Quoted(At(event, {"reason"})) + "\t" + Quoted(At(event, {"involvedObject", "kind"})) +
             "\t" + Quoted(At(event, {"involvedObject", "name"})) + "\t" +
             Quoted(At(event, {"message"})) + "\t" +
             Field(At(event, {"series", "lastObservedTime"})) + "\t" +
             Field(At(event, {"lastTimestamp"})) + "\t" + Field(At(event, {"eventTime"})) + "\n";
  return lines;
}

std::string NodeLines(const std::string& text) {
  std::string lines;
  const json parsed = json::parse(text);
  for (const json& node : Items(parsed))
    lines +=
        Field(At(node, {"metadata", "name"})) + "\t" + Field(At(node, {"spec", "taints"})) + "\n";
  return lines;
}

void ScriptLists(FakeRunner& runner, const std::string& pods, const std::string& events,
                 const std::string& nodes) {
  runner.On(kPodsRead, Ok(PodLines(pods)));
  runner.On(kWarningEvents, Ok(EventLines(events)));
  runner.On(kNodesRead, Ok(NodeLines(nodes)));
  const json parsed = json::parse(pods);
  for (const json& pod : Items(parsed))
    runner.On(TolerationsRead(Field(At(pod, {"metadata", "name"}))),
              Ok(Field(At(pod, {"spec", "tolerations"}))));
}

}  // namespace testsupport
