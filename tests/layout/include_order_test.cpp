// The layer order of the sources, read from their include lines: every
// project include of a file names its own layer or one below it.
//
//   host/core < host/io < host/rdd < host/expr < host/api   (the host)
//   crypt                                                   (on nothing)
//   driver over the host and crypt; memo over the driver
//   cryptfn (the cipher and compression functions) over the driver
//   index (the OBX engine) over the host alone
//   index/orbobx (the ORBOBX driver) over the driver, memo and the engine
//   services, optimizer, startup (the one start-up call), then demo and
//   tools over all; tblgen over crypt; sql (the SQLite module) over the
//   public API
//   include/orb (the public headers) over nothing but each other; api (the
//   public API's code) over startup and them
//   examples over the installed package alone ("orb/..."); python (the
//   Python module) over the public headers alone
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Layers by folder, each with the layers it may include (itself always).
const std::map<std::string, std::set<std::string>>& layers() {
  static const std::map<std::string, std::set<std::string>> m = [] {
    const std::set<std::string> host = {"host/core", "host/io", "host/rdd", "host/expr", "host/api"};
    auto with = [](std::set<std::string> s, std::initializer_list<std::string> more) {
      s.insert(more);
      return s;
    };
    std::map<std::string, std::set<std::string>> l;
    l["host/core"] = {};
    l["host/io"] = {"host/core"};
    l["host/rdd"] = {"host/core", "host/io"};
    l["host/expr"] = {"host/core", "host/io", "host/rdd"};
    l["host/api"] = {"host/core", "host/io", "host/rdd", "host/expr"};
    // The text screen sits on the whole host; only programs link it.
    l["host/screen"] = host;
    l["crypt"] = {};
    l["tblgen"] = {"crypt"};
    l["driver"] = with(host, {"crypt"});
    l["memo"] = with(host, {"crypt", "driver"});
    l["cryptfn"] = with(host, {"crypt", "driver"});
    l["index"] = host;
    l["index/orbobx"] = with(host, {"crypt", "driver", "memo", "index"});
    // The host's own DBFNTX, beside the index layer.
    l["ntx"] = with(host, {"crypt", "driver", "memo"});
    l["services"] = with(l["index/orbobx"], {"index/orbobx"});
    l["optimizer"] = with(l["services"], {"services"});
    l["startup"] = with(l["optimizer"], {"optimizer", "ntx", "host/screen", "cryptfn"});
    l["demo"] = with(l["startup"], {"startup"});
    // The installed headers' root (include/orb): what programs built
    // against the package include.
    l["orb"] = {};
    l["include/orb"] = {"orb"};
    l["api"] = with(l["startup"], {"startup", "orb"});
    l["examples"] = {"orb"};
    // The Python package's compiled half: the public headers alone.
    l["python"] = {"orb"};
    // The SQLite module, over the public API alone.
    l["sql"] = {"orb"};
    l["tools"] = with(l["demo"], {"orb", "sql"});
    return l;
  }();
  return m;
}

// The layer a path belongs to: the longest folder prefix that is a layer.
std::string layerOf(const std::string& path) {
  std::string best;
  for (const auto& [name, below] : layers())
    if (path.rfind(name + "/", 0) == 0 && name.size() > best.size()) best = name;
  return best;
}

struct Violation {
  std::string file, include, why;
};

// The project includes ("folder/file") of one source text.
std::vector<std::string> projectIncludes(std::istream& in) {
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    const auto at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line.compare(at, 8, "#include") != 0) continue;
    const auto open = line.find('"', at);
    const auto close = open == std::string::npos ? open : line.find('"', open + 1);
    if (close == std::string::npos) continue;
    const std::string target = line.substr(open + 1, close - open - 1);
    if (target.find('/') != std::string::npos) out.push_back(target);
  }
  return out;
}

// Checks one file's includes; `file` is its path from the source root.
void check(const std::string& file, const std::vector<std::string>& includes, std::vector<Violation>& out) {
  const std::string own = layerOf(file);
  if (own.empty()) {
    out.push_back({file, "", "is in no layer"});
    return;
  }
  const auto& allowed = layers().at(own);
  for (const std::string& inc : includes) {
    const std::string target = layerOf(inc);
    if (target.empty()) out.push_back({file, inc, "includes a file of no layer"});
    else if (target != own && !allowed.count(target)) out.push_back({file, inc, own + " includes " + target});
  }
}

std::string describe(const std::vector<Violation>& v) {
  std::string s;
  for (const auto& x : v) s += x.file + ": " + x.include + ": " + x.why + "\n";
  return s;
}

TEST(IncludeOrder, CatchesIncludesAgainstTheOrder) {
  const struct {
    const char* file;
    const char* include;
    bool allowed;
  } cases[] = {
      {"host/core/value.cpp", "host/core/text.h", true},
      {"host/io/sort.cpp", "host/core/memory.h", true},
      {"host/core/value.cpp", "host/rdd/workarea.h", false},  // core below rdd
      {"host/rdd/default_methods.cpp", "host/expr/expr.h", false},
      {"host/expr/field.cpp", "host/api/api.h", false},
      {"driver/sort.cpp", "index/key_codec.h", false},        // the driver is below the index
      {"index/build.cpp", "driver/errors.h", false},          // the engine stands on the host alone
      {"index/orbobx/orbobx_nav.cpp", "index/btree.h", true},
      {"index/btree_nav.cpp", "index/orbobx/orbobx.h", false},
      {"tblgen/main.cpp", "host/core/text.h", false},
      {"crypt/table_cipher.cpp", "host/core/text.h", false},
      {"tools/cmd_dump.cpp", "index/orbobx/orbobx.h", true},
      {"tools/drivers.cpp", "startup/startup.h", true},
      {"startup/startup.cpp", "index/orbobx/orbobx.h", true},
      {"index/orbobx/orbobx.cpp", "startup/startup.h", false},
      {"examples/read_table/main.cpp", "orb/orb.h", true},
      {"examples/read_table/main.cpp", "host/api/api.h", false},  // only through the package
      {"include/orb/table.h", "orb/status.h", true},
      {"include/orb/table.h", "host/core/value.h", false},         // the public headers stand alone
      {"api/table.cpp", "orb/table.h", true},
      {"api/table.cpp", "index/orbobx/orbobx.h", true},
      {"startup/startup.cpp", "orb/table.h", false},
      {"host/core/value.cpp", "nowhere/thing.h", false},
  };
  for (const auto& c : cases) {
    std::vector<Violation> v;
    check(c.file, {c.include}, v);
    EXPECT_EQ(v.empty(), c.allowed) << c.file << " -> " << c.include;
  }
}

TEST(IncludeOrder, TheTreeKeepsTheOrder) {
  const fs::path root = ORB_SOURCE_DIR;
  std::vector<Violation> violations;
  std::set<std::string> seen;  // the layers that hold files
  std::set<std::string> tops;  // the top folders that hold layers
  for (const auto& [layer, below] : layers()) tops.insert(layer.substr(0, layer.find('/')));
  for (const std::string& top : tops) {
    if (!fs::exists(root / top)) continue;
    for (const auto& e : fs::recursive_directory_iterator(root / top)) {
      const std::string ext = e.path().extension().string();
      if (!e.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
      std::ifstream in(e.path());
      const std::string file = fs::relative(e.path(), root).generic_string();
      check(file, projectIncludes(in), violations);
      seen.insert(layerOf(file));
    }
  }
  for (const char* layer : {"host/core", "host/io", "host/rdd", "host/expr", "host/api", "driver", "index", "index/orbobx"})
    EXPECT_TRUE(seen.count(layer)) << "no file read in " << layer;
  EXPECT_TRUE(violations.empty()) << describe(violations);
}

}  // namespace
