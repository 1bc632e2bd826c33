#include "e2e/eighty_columns.hpp"

#include <regex>
#include <sstream>

#include "text/wrap.hpp"

namespace e2e {
namespace {

constexpr size_t kColumns = 80;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Within 80 columns, or wider only by a command that begins inside them, or one word.
bool Fits(const std::string& line) {
  if (text::Columns(line) <= kColumns) return true;
  const size_t word = line.find_first_not_of(' ');
  if (line.find(' ', word) == std::string::npos) return true;
  static const std::regex kCommand("(^|[ :])(kubectl|zandrel-k8s-agent|oc)( |$)");
  std::smatch found;
  return std::regex_search(line, found, kCommand) &&
         text::Columns(line.substr(0, found.position(2))) <= kColumns;
}

// The headings after which kubectl's own output follows, up to the line that ends it.
struct Passage {
  const char* heading;
  bool (*ends)(const std::string& line);
};
bool Empty(const std::string& line) { return line.empty(); }
bool Applied(const std::string& line) { return line == "Manifests applied successfully"; }
bool Removed(const std::string& line) { return line.starts_with("[INFO]"); }

}  // namespace

std::vector<std::string> LinesWiderThanEighty(const std::vector<std::string>& args,
                                              const std::string& out, const std::string& err,
                                              int exitCode) {
  std::vector<std::string> wide;
  bool data = false;
  for (const std::string& arg : args)
    data = data || arg == "--dry-run" || arg == "-dry-run" || arg.starts_with("-o") ||
           arg.starts_with("--o") || arg.starts_with("--completion") ||
           arg.starts_with("-completion");
  static const Passage kPassages[] = {
      {"DaemonSet (per-node kubeletstats/filelog):", Empty},
      {"Deployment (cluster-level k8s_cluster/events/trivy):", Empty},
      {"All pods:", Empty},
      {"Applying Kubernetes manifests...", Applied},
      {"Removing the agent...", Removed},
  };
  if (!data) {
    bool (*inside)(const std::string&) = nullptr;
    for (const std::string& line : Lines(out)) {
      if (inside && !inside(line)) continue;
      inside = nullptr;
      for (const Passage& passage : kPassages)
        if (line == passage.heading) inside = passage.ends;
      if (!inside && !Fits(line)) wide.push_back(line);
    }
  }
  // On standard error the tool's own lines begin with a bracket (and go on indented); the rest
  // is kubectl's, or after a usage error's first line the option parser's listing.
  bool own = false;
  const std::vector<std::string> errLines = Lines(err);
  for (size_t i = 0; i < errLines.size(); ++i) {
    const std::string& line = errLines[i];
    if (exitCode == 2 && i > 0) break;
    own = exitCode == 2 || line.starts_with("[") || (own && line.starts_with("  "));
    if (own && !Fits(line)) wide.push_back(line);
  }
  return wide;
}

}  // namespace e2e
