// The tree's include graph: each layer (main.cpp, app/, engine/, services/, platform/)
// includes only the layers below it, only platform/ includes the host's own headers, and no
// module includes one that includes it back (a module is name.h with name.cpp, and the
// channels' shared inside, channel_table.h, belongs to the channels).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace brondex::test {
namespace {

namespace fs = std::filesystem;

const std::map<std::string, int> kLayers = {
    {"platform", 0}, {"services", 1}, {"engine", 2}, {"app", 3}, {"main.cpp", 4}};

// The standard library's headers that the layers above platform/ may use: anything without
// an extension, and the few C headers of the standard library.
bool standard_header(const std::string& header) {
  static const std::set<std::string> kCHeaders = {"cstdint", "cstddef", "cstdio", "cstdlib"};
  return header.find('.') == std::string::npos || kCHeaders.count(header) != 0;
}

struct Source {
  std::string path;  // relative to the root, e.g. services/console/console.cpp
  std::string layer;
  std::vector<std::string> own_includes;     // "..." includes of the project's files
  std::vector<std::string> system_includes;  // <...> includes
};

std::vector<Source> read_tree() {
  const fs::path root = BRONDEX_SOURCE_DIR;
  std::vector<Source> sources;
  auto add = [&](const fs::path& file, const std::string& layer) {
    Source source{fs::relative(file, root).string(), layer, {}, {}};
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
  for (const auto& [layer, rank] : kLayers) {
    if (layer == "main.cpp") {
      add(root / "main.cpp", layer);
      continue;
    }
    for (const auto& entry : fs::directory_iterator(root / layer)) {
      const std::string ext = entry.path().extension().string();
      if (ext == ".h" || ext == ".cpp") add(entry.path(), layer);
    }
  }
  return sources;
}

std::string layer_of(const std::string& path) {
  return path == "main.cpp" ? path : path.substr(0, path.find('/'));
}

std::string module_of(const std::string& path) {
  std::string stem = path.substr(0, path.rfind('.'));
  if (stem.starts_with("services/channel")) return "services/channels";
  return stem;
}

TEST(IncludeGraph, EveryLayerIncludesOnlyTheLayersBelowIt) {
  for (const Source& source : read_tree()) {
    for (const std::string& header : source.own_includes) {
      if (header.starts_with("tests/")) ADD_FAILURE() << source.path << " includes " << header;
      auto layer = kLayers.find(layer_of(header));
      ASSERT_NE(layer, kLayers.end()) << source.path << " includes " << header;
      EXPECT_LE(layer->second, kLayers.at(source.layer))
          << source.path << " includes " << header << " of a higher layer";
    }
  }
}

TEST(IncludeGraph, OnlyPlatformIncludesTheHostsHeaders) {
  for (const Source& source : read_tree()) {
    if (source.layer == "platform") continue;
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
