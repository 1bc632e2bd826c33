#include "testsupport/compact_lists.hpp"

#include <initializer_list>
#include <nlohmann/json.hpp>

#include "testsupport/kubectl_keys.hpp"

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
      if (Field(At(condition, {"type"})) == "Ready") ready = Field(At(condition, {"status"}));
    lines += Field(At(pod, {"metadata", "name"})) + "\t" + Field(At(pod, {"spec", "nodeName"})) +
             "\t" + Field(At(pod, {"metadata", "labels", "app"})) + "\t" +
             Field(At(pod, {"metadata", "deletionTimestamp"})) + "\t" + ready;
    for (const json& c : At(pod, {"status", "containerStatuses"})) {
      for (const json* field :
           {&At(c, {"name"}), &At(c, {"ready"}), &At(c, {"restartCount"}),
            &At(c, {"state", "waiting"}), &At(c, {"state", "running", "startedAt"}),
            &At(c, {"state", "terminated", "reason"}), &At(c, {"state", "terminated", "exitCode"}),
            &At(c, {"lastState", "terminated", "reason"}),
            &At(c, {"lastState", "terminated", "exitCode"})})
        lines += "\t" + Field(*field);
    }
    lines += "\t" + Field(At(pod, {"metadata", "creationTimestamp"})) + "\n";
  }
  return lines;
}

std::string EventLines(const std::string& text) { return text; }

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
