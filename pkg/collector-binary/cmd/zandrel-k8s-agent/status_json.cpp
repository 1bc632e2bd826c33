#include "zandrel-k8s-agent/status_json.hpp"

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

#include "installer/common/agent_settings.hpp"
#include "text/display.hpp"
#include "zandrel-k8s-agent/json_as_yaml.hpp"

namespace app {
namespace {

nlohmann::json CountJson(const installer::Count& count) {
  return count ? nlohmann::json(*count) : nlohmann::json(nullptr);
}

// A counter as a JSON number: whole when it is whole, null when it was not read.
nlohmann::json CounterJson(const std::optional<double>& value) {
  if (!value) return nullptr;
  if (std::isfinite(*value) && *value == std::trunc(*value) && std::abs(*value) < 9.0e15)
    return static_cast<std::int64_t>(*value);
  return *value;  // NaN and the infinities come out as null
}

// The change of a counter in the window, exact.
nlohmann::json ChangeJson(const std::optional<double>& before, const std::optional<double>& after) {
  return CounterJson(installer::Change(before, after));
}

// Names from the cluster in the JSON object are escaped and cut as on the terminal.
constexpr size_t kShownJsonBytes = 200;

}  // namespace

nlohmann::json StatusObject(int status, const std::string& error,
                            const installer::StatusReading* reading,
                            const installer::DataFlow* flow, const installer::Diagnosis* diagnosis,
                            const installer::Result<installer::InstalledAgent>* installed,
                            const installer::TokenStatus* token) {
  nlohmann::json object = nlohmann::json::object();
  object["status"] = status;
  if (!error.empty()) object["error"] = error;
  object["installed"] = nullptr;
  if (installed && *installed) {
    const installer::InstalledAgent& agent = **installed;
    auto orNull = [](const std::string& text) {
      return text.empty() ? nlohmann::json(nullptr) : nlohmann::json(text);
    };
    nlohmann::json settings = nullptr;
    if (agent.settings) {
      settings = nlohmann::json::object();
      for (const installer::SettingField& setting : installer::SettingFields())
        if (const std::string& value = agent.settings->settings.*setting.field; !value.empty())
          settings[std::string(setting.name)] = value;
      if (agent.settings->proxyHadPassword) settings["proxy-password"] = true;
    }
    object["installed"] = {{"by", orNull(agent.installedBy)},  {"at", orNull(agent.installedAt)},
                           {"gateway", agent.gateway},         {"unit", agent.unit},
                           {"clusterName", agent.clusterName}, {"settings", settings}};
  }
  object["token"] = nullptr;
  if (token)
    object["token"] = {{"expiresAt", token->expiresAt ? nlohmann::json(*token->expiresAt)
                                                      : nlohmann::json(nullptr)},
                       {"source", token->source}};
  object["daemonSet"] = nullptr;
  object["deployment"] = nullptr;
  if (reading) {
    const installer::DaemonSetReading& d = reading->daemonSet;
    object["daemonSet"] = {{"ready", d.Ready()},
                           {"desired", CountJson(d.desired)},
                           {"updated", CountJson(d.updated)},
                           {"readyPods", CountJson(d.ready)}};
    const installer::DeploymentReading& c = reading->deployment;
    object["deployment"] = {{"ready", c.Ready()},
                            {"updated", CountJson(c.updated)},
                            {"readyReplicas", CountJson(c.ready)}};
  }
  object["dataFlow"] = nlohmann::json::array();
  if (flow)
    for (const installer::PodDataFlow& pod : flow->pods) {
      nlohmann::json missing = nlohmann::json::array();
      for (const installer::MissingSignal& signal : pod.missing)
        missing.push_back(
            {{"signal", installer::SignalKey(signal.signal)}, {"cause", signal.cause}});
      const installer::ExporterCounters& c = pod.counters;
      nlohmann::json change = nullptr, window = nullptr;
      if (pod.before) {
        const installer::ExporterCounters& b = *pod.before;
        // To the second, as the table says it; below a second, exactly.
        window = pod.window < std::chrono::seconds(1)
                     ? nlohmann::json(pod.window.count() / 1000.0)
                     : nlohmann::json(std::chrono::round<std::chrono::seconds>(pod.window).count());
        change = {{"metricPointsSent", ChangeJson(b.metricPointsSent, c.metricPointsSent)},
                  {"metricPointsFailed", ChangeJson(b.metricPointsFailed, c.metricPointsFailed)},
                  {"logRecordsSent", ChangeJson(b.logRecordsSent, c.logRecordsSent)},
                  {"logRecordsFailed", ChangeJson(b.logRecordsFailed, c.logRecordsFailed)},
                  {"kubeletMetricsScraped", ChangeJson(b.kubeletScraped, c.kubeletScraped)},
                  {"kubeletMetricsErrored", ChangeJson(b.kubeletErrored, c.kubeletErrored)}};
      }
      object["dataFlow"].push_back(
          {{"pod", text::ShowSafely(pod.name, kShownJsonBytes)},
           {"node", text::ShowSafely(pod.node, kShownJsonBytes)},
           {"metricPointsSent", CounterJson(pod.counters.metricPointsSent)},
           {"metricPointsFailed", CounterJson(pod.counters.metricPointsFailed)},
           {"logRecordsSent", CounterJson(pod.counters.logRecordsSent)},
           {"logRecordsFailed", CounterJson(pod.counters.logRecordsFailed)},
           {"kubeletMetricsScraped", CounterJson(pod.counters.kubeletScraped)},
           {"kubeletMetricsErrored", CounterJson(pod.counters.kubeletErrored)},
           {"missing", std::move(missing)},
           {"window", window},
           {"change", std::move(change)}});
    }
  object["findings"] = nlohmann::json::array();
  const auto addFindings = [&](const std::vector<installer::Finding>& findings) {
    for (const installer::Finding& finding : findings)
      object["findings"].push_back(
          {{"what", finding.what}, {"hint", finding.hint}, {"definite", finding.definite}});
  };
  if (token) addFindings(token->findings);
  if (diagnosis) addFindings(diagnosis->findings);
  // The data check's findings about a pod are definite when its data stops.
  if (flow)
    for (const installer::PodDataFlow& pod : flow->pods)
      for (const installer::DataNote& note : pod.notes)
        object["findings"].push_back(
            {{"what", "pod " + text::ShowSafely(pod.name, kShownJsonBytes) + ": " + note.text},
             {"hint", ""},
             {"definite", pod.verdict == installer::DataVerdict::kFailing}});
  return object;
}

StatusFormat StatusFormatNamed(const std::string& name) {
  return name == "json"   ? StatusFormat::kJson
         : name == "yaml" ? StatusFormat::kYaml
                          : StatusFormat::kNone;
}

std::string StatusText(const nlohmann::json& object, StatusFormat format) {
  if (format == StatusFormat::kYaml) return JsonAsYaml(object);
  // Cluster text is shown escaped already; a byte that is still not UTF-8 is replaced, never
  // thrown over.
  return object.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace app
