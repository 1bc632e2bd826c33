#include "agent_manifest_template.hpp"
#include "installer/common/os_names.hpp"
#include "installer/kubernetes/cluster_text.hpp"
#include "installer/kubernetes/data_flow.hpp"
#include "installer/kubernetes/failed_apply.hpp"
#include "installer/kubernetes/fit_checks.hpp"
#include "installer/kubernetes/installer.hpp"
#include "installer/kubernetes/interrupt_lines.hpp"
#include "installer/kubernetes/preflight.hpp"
#include "installer/manifest/render.hpp"
#include "os/files.hpp"

namespace installer {

std::vector<std::string> ApplyArgs(const std::string& path, bool dryRun) {
  std::vector<std::string> args = {"apply", "--server-side",
                                   std::string("--field-manager=") + kFieldManager,
                                   "--force-conflicts"};
  if (dryRun) args.push_back("--dry-run=server");
  args.insert(args.end(), {"-f", path});
  return args;
}

KubernetesInstaller NewKubernetesInstaller(const Config& config, Platform platform) {
  return KubernetesInstaller(config, platform);
}

void KubernetesInstaller::printSummary(const std::string& clusterName, bool dryRun) {
  Output& out = platform_.out;
  out.Out(dryRun ? "Printing the OTel Collector manifest (dry run)...\n"
                 : "Deploying OTel Collector DaemonSet...\n");
  out.Out("  Gateway IP: " + config_.GatewayIP + "\n");
  out.Out("  Organizational Unit: " + config_.OrganizationalUnit + "\n");
  out.Out("  Cluster Name: " + Shown(clusterName) + "\n");
  out.Out("\n");
}

namespace {

Result<std::string> RenderFor(const Config& config, const std::string& clusterName,
                              bool forGitOps) {
  auto manifest = RenderManifest(agentManifestTemplate,
                                 {.gateway = config.GatewayIP,
                                  .organizationalUnit = config.OrganizationalUnit,
                                  .clusterName = clusterName,
                                  .gatewayToken = config.GatewayToken,
                                  .settings = config.Settings,
                                  .installedBy = std::string("zandrel-k8s-agent ") + ZKA_VERSION,
                                  .installedAt = config.InstalledAt,
                                  .recordedInstalledAt = config.RecordedInstalledAt,
                                  .recordedValuesChecksum = config.RecordedValuesChecksum,
                                  .forGitOps = forGitOps});
  if (!manifest) return Wrap("failed to render manifest: ", manifest.error());
  return manifest;
}

}  // namespace

Result<std::string> KubernetesInstaller::renderManifest(const std::string& clusterName) {
  return RenderFor(config_, clusterName, false);
}

Result<std::string> RenderForGitOps(const Config& config) {
  return RenderFor(config, config.ClusterName, true);
}

AgentState KubernetesInstaller::checkDataFlow(const PodReading& recent) {
  Output& out = platform_.out;
  out.Out("Checking that data reaches the gateway...\n");
  DataFlow flow =
      CheckDataFlow(platform_.runner, platform_.sleeper, out, config_.DataLimits, &recent);
  out.Out("\n" + FormatDataTable(flow) +
          WrappedFindings(FormatDataVerdict(flow, true), flow.kubectl));
  if (flow.Failing()) return AgentState::kNoData;
  return flow.pods.empty() ? AgentState::kUnconfirmed : AgentState::kRunning;
}

Result<Outcome> KubernetesInstaller::Deploy(const NamespaceSeen& namespaceSeen) {
  Output& out = platform_.out;
  // A write that failed stops the run at the next step: nothing is applied or waited for that
  // the operator would not hear of.
  if (auto written = out.AllWritten(); !written) return std::unexpected(written.error());
  printSummary(config_.ClusterName, false);
  if (auto written = out.AllWritten(); !written) return std::unexpected(written.error());

  auto manifest = renderManifest(config_.ClusterName);
  if (!manifest) return std::unexpected(manifest.error());

  auto tempDir = TempDir::Create(platform_.env);
  if (!tempDir) return Wrap("failed to create temp dir: ", tempDir.error());

  std::string manifestPath = tempDir->path() + "/k8s-agent.yaml";
  if (auto written = WriteFile(manifestPath, *manifest); !written)
    return Wrap("failed to write manifest: ", written.error());

  PreflightSeen preflight;
  if (config_.Preflight == Check::kRun) {
    std::string namespacePath = tempDir->path() + "/namespace.yaml";
    if (auto written = WriteFile(namespacePath, NamespaceDocument(*manifest)); !written)
      return Wrap("failed to write manifest: ", written.error());
    auto checked = RunPreflight(platform_.runner, out, manifestPath, namespacePath, namespaceSeen);
    if (checked && checked->namespaceTerminating) {
      // The namespace goes on its own; then this is a first install.
      if (auto gone = WaitForNamespaceGone(platform_.runner, out, platform_.sleeper); !gone) {
        tempDir->Remove();
        return std::unexpected(gone.error());
      }
      checked = RunPreflight(platform_.runner, out, manifestPath, namespacePath,
                             NamespaceSeen{.fields = ""});
    }
    if (!checked) {
      tempDir->Remove();
      return std::unexpected(checked.error());
    }
    preflight = *checked;
    if (!checked->skipped) {
      FitCheck fit = CheckFitSettings(platform_.runner, config_.Settings);
      if (fit.refusal != FitRefusal::kNone) {
        tempDir->Remove();
        // The namespace stays for a missing pull Secret: the operator creates it there.
        if (checked->createdNamespace && fit.refusal != FitRefusal::kPullSecret)
          (void)platform_.runner.RunCommandCombined(
              "kubectl",
              {"delete", "namespace", kAgentNamespace, "--ignore-not-found", "--wait=false"});
        return Fail(fit.message);
      }
    }
  }

  // On a first install, what the apply creates is this run's own, to remove should it fail; on
  // a re-install nothing is, since the objects were there before.
  const bool firstInstall = namespaceSeen.Missing();
  const std::vector<ManifestObject> objects = ManifestObjects(*manifest);
  const std::vector<ManifestObject> absent = firstInstall
                                                 ? AbsentClusterObjects(platform_.runner, objects)
                                                 : std::vector<ManifestObject>{};

  out.Out("Applying Kubernetes manifests...\n");
  if (auto written = out.AllWritten(); !written) return std::unexpected(written.error());
  // From here a signal may leave part of the agent in the cluster: the operator hears how to
  // remove it, in a line made now, as a handler cannot make one.
  const std::string partly = PartlyInstalled(platform_.runner.Printed());
  platform_.runner.OnSignalSay(InterruptedDuringApply(platform_.runner.Printed()));
  auto applied =
      platform_.runner.RunCommandWithOutput("kubectl", ApplyArgs(manifestPath), TimeLimit::kLong);
  // The file holds the gateway token: gone as soon as kubectl has read it.
  tempDir->Remove();
  if (!applied) {
    if (firstInstall) RemoveWhatThisRunMade(platform_.runner, out, objects, absent);
    return Fail("failed to apply manifests: " + applied.error().message + "\n  The agent " +
                partly);
  }
  platform_.runner.OnSignalSay(InterruptedRollingOut(platform_.runner.Printed()));
  out.Out("Manifests applied successfully\n");
  if (auto written = out.AllWritten(); !written) return std::unexpected(written.error());

  RolloutSeen seen = waitForRollout(preflight);
  if (seen.Ready()) platform_.runner.OnSignalSay(InterruptedAfterReady(platform_.runner.Printed()));
  if (auto written = out.AllWritten(); !written) return std::unexpected(written.error());
  const std::string limit = std::to_string(WholeSeconds(config_.WaitLimit)) + "s";
  if (!seen.definiteFailure && !seen.last.daemonSet.Ready())
    out.Out("Warning: DaemonSet not fully ready after " + limit + "\n");
  if (!seen.definiteFailure && !seen.last.deployment.Ready())
    out.Out("Warning: cluster-agent Deployment not ready after " + limit + "\n");
  const std::string desiredPods = seen.last.daemonSet.DesiredPods();
  // The report and the diagnosis judge one reading of the pods: the one that found the failure,
  // or, after a wait that ran out, one read now.
  PodReading verdict = seen.definiteFailure && seen.judged ? std::move(*seen.judged)
                                                           : PodReading(&platform_.sleeper);
  showStatus(desiredPods, &verdict);
  if (auto written = out.AllWritten(); !written) return std::unexpected(written.error());
  if (seen.Ready()) {
    if (config_.DataCheck == Check::kRun) return Outcome{checkDataFlow(verdict), ""};
    return Outcome{};
  }
  // A time-out alone may only mean that images are still being pulled; only a failure the
  // diagnosis can name, or pods it could not read, make the run fail.
  Outcome diagnosed = printDiagnosis(desiredPods, verdict, config_.Settings);
  // The failure the wait found wins over pods the diagnosis could not read.
  if (seen.definiteFailure) return Outcome{AgentState::kNotRunning, ""};
  if (diagnosed != AgentState::kRunning) return diagnosed;
  // The pods that are ready may still show the data path broken.
  if (auto written = out.AllWritten(); !written) return std::unexpected(written.error());
  // The diagnosis's reading of the pods, when recent, serves the check as well.
  if (config_.DataCheck == Check::kRun && checkDataFlow(verdict) == AgentState::kNoData)
    return Outcome{AgentState::kNoData, ""};
  return Outcome{AgentState::kNotReady, ""};
}

Result<std::string> KubernetesInstaller::Render() {
  Output& out = platform_.out;
  if (auto written = out.AllWritten(); !written) return std::unexpected(written.error());
  printSummary(config_.ClusterName, true);
  if (auto written = out.AllWritten(); !written) return std::unexpected(written.error());
  return renderManifest(config_.ClusterName);
}

}  // namespace installer
