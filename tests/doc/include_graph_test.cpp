// The tree's include graph: each layer (main.cpp, app/, engine/, services/, platform/,
// terminal/) includes only the layers below it, and so does each layer inside services/
// (errors and fields, then services/console/, then services/channels/, then the rest of
// services/); only platform/ includes the host's own headers (terminal/, the bottom, is the
// terminal's pure model and takes only the standard library), and no module includes one
// that includes it back (a module is name.h with name.cpp, and the files of
// services/channels/, which share its table.h, are one module: the channels).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace brondex::test {
namespace {

namespace fs = std::filesystem;

// The folders and files read, each with everything below it.
const std::vector<std::string> kRoots = {"main.cpp", "app",      "engine",
                                         "services", "platform", "terminal"};

// The layers from the bottom, each named by the start of its files' paths; a file is in the
// layer of the longest start its path has.
const std::vector<std::pair<std::string, int>> kLayers = {{"terminal/", 0},  // the pure model
                                                          {"platform/", 1},
                                                          {"services/errors.", 2},
                                                          {"services/fields.", 2},
                                                          {"services/console/", 3},
                                                          {"services/channels/", 4},
                                                          {"services/", 5},
                                                          {"engine/", 6},
                                                          {"app/", 7},
                                                          {"main.cpp", 8}};

// The standard library's headers that every layer but platform/ may use (terminal/ below it
// too): anything without an extension, and the few C headers of the standard library.
bool standard_header(const std::string& header) {
  static const std::set<std::string> kCHeaders = {"cstdint", "cstddef", "cstdio", "cstdlib"};
  return header.find('.') == std::string::npos || kCHeaders.count(header) != 0;
}

struct Source {
  // relative to the root, e.g. services/console/console.cpp
  std::string path;
  std::vector<std::string> own_includes;     // "..." includes of the project's files
  std::vector<std::string> system_includes;  // <...> includes
};

std::vector<Source> read_tree() {
  const fs::path root = BRONDEX_SOURCE_DIR;
  std::vector<Source> sources;
  auto add = [&](const fs::path& file) {
    Source source{fs::relative(file, root).string(), {}, {}};
    std::ifstream in(file);
    std::string line;
    static const std::regex kInclude(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
    std::smatch m;
    while (std::getline(in, line)) {
      if (!std::regex_search(line, m, kInclude)) continue;
      (m[1] == "\"" ? source.own_includes : source.system_includes).push_back(m[2]);
    }
    sources.push_back(source);
  };
  for (const std::string& name : kRoots) {
    if (!fs::is_directory(root / name)) {
      add(root / name);
      continue;
    }
    for (const auto& entry : fs::recursive_directory_iterator(root / name)) {
      const std::string ext = entry.path().extension().string();
      if (ext == ".h" || ext == ".cpp") add(entry.path());
    }
  }
  return sources;
}

// The layer of a path: its rank and its name, or nothing for a path in no layer.
std::optional<std::pair<std::string, int>> layer_of(const std::string& path) {
  std::optional<std::pair<std::string, int>> found;
  for (const auto& layer : kLayers)
    if (path.starts_with(layer.first) && (!found || layer.first.size() > found->first.size()))
      found = layer;
  return found;
}

std::string module_of(const std::string& path) {
  if (path.starts_with("services/channels/")) return "services/channels";
  return path.substr(0, path.rfind('.'));
}

TEST(IncludeGraph, EveryLayerIncludesOnlyTheLayersBelowIt) {
  for (const Source& source : read_tree()) {
    const auto from = layer_of(source.path);
    ASSERT_TRUE(from) << source.path << " is in no layer";
    for (const std::string& header : source.own_includes) {
      const auto to = layer_of(header);
      ASSERT_TRUE(to) << source.path << " includes " << header << ", which is in no layer";
      EXPECT_LE(to->second, from->second) << source.path << " (" << from->first << ") includes "
                                          << header << " of a higher layer (" << to->first << ")";
    }
  }
}

TEST(IncludeGraph, OnlyPlatformIncludesTheHostsHeaders) {
  for (const Source& source : read_tree()) {
    if (source.path.starts_with("platform/")) continue;
    for (const std::string& header : source.system_includes)
      EXPECT_TRUE(standard_header(header)) << source.path << " includes <" << header << ">";
  }
}

TEST(IncludeGraph, NoModuleIncludesOneThatIncludesItBack) {
  std::map<std::string, std::set<std::string>> edges;
  for (const Source& source : read_tree()) {
    const std::string from = module_of(source.path);
    for (const std::string& header : source.own_includes)
      if (module_of(header) != from) edges[from].insert(module_of(header));
  }
  // Depth-first search: a module met again while it is still on the path closes a cycle.
  std::map<std::string, int> state;  // 0 not seen, 1 on the path, 2 done
  std::vector<std::string> path;
  std::function<void(const std::string&)> visit = [&](const std::string& module) {
    state[module] = 1;
    path.push_back(module);
    for (const std::string& next : edges[module]) {
      if (state[next] == 1) {
        std::ostringstream cycle;
        for (auto it = std::find(path.begin(), path.end(), next); it != path.end(); ++it)
          cycle << *it << " -> ";
        ADD_FAILURE() << "include cycle: " << cycle.str() << next;
      } else if (state[next] == 0) {
        visit(next);
      }
    }
    path.pop_back();
    state[module] = 2;
  };
  for (const auto& [module, targets] : edges)
    if (state[module] == 0) visit(module);
}

}  // namespace
}  // namespace brondex::test
