#include "archive/manifest_rewrite.h"

#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "archive/output_file.h"
#include "archive/records.h"

bool RewriteManifest(std::string_view manifest, const std::unordered_set<std::string>& dropped) {
  struct Line {
    std::string_view text;  // its line feed included
    std::optional<ManifestRecord> record;
  };
  std::vector<Line> lines;
  std::unordered_map<std::string, size_t> last;  // each path's later line
  for (size_t end; (end = manifest.find('\n')) != std::string_view::npos;
       manifest.remove_prefix(end + 1)) {
    Line line{manifest.substr(0, end + 1), ParseManifestLine(manifest.substr(0, end + 1))};
    if (line.record) last[line.record->path] = lines.size();
    lines.push_back(std::move(line));
  }
  std::unique_ptr<OutputFile> out = OutputFile::Create(kManifestName);
  if (!out) return false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::optional<ManifestRecord>& record = lines[i].record;
    if (record && (last[record->path] != i || dropped.contains(record->path))) continue;
    out->Append(lines[i].text);
  }
  return out->Finish() && out->Publish();
}
