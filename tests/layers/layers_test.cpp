// The include graph follows the layer order written in docs/ARCHITECTURE.md:
// a source includes headers of its own folder or of folders below it, and
// goes up the order only where the architecture notes list it.  Nothing
// above platform/ includes an operating-system header.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The layer order and the listed upward includes, as the architecture notes
// write them:
//   Layer order, lowest first: `platform`, `core`, ...
//   - `screen/field_db.cpp` -> `dbf`: why      (one file)
//   - `dbf/` -> `ndx`: why                     (every file of a folder)
struct Layers {
    std::vector<std::string> order;
    std::set<std::pair<std::string, std::string>> allowed;  // (file or folder/, target folder)
    std::set<std::pair<std::string, std::string>> libraries;  // (folder/, <header>) of outside libraries
};

Layers read_layers() {
    Layers layers;
    std::istringstream notes(read_file(fs::path(QX_SOURCE_DIR) / "docs" / "ARCHITECTURE.md"));
    const std::regex word("`([a-z_]+)`");
    const std::regex upward(R"(^- `([a-z_]+/[a-z_.]*)` -> `([a-z_]+)`)");
    const std::regex library(R"(^- `([a-z_]+/)` includes `<([^>]+)>`)");
    for (std::string line; std::getline(notes, line);) {
        if (line.rfind("Layer order, lowest first:", 0) == 0) {
            for (std::sregex_iterator it(line.begin(), line.end(), word), end; it != end; ++it)
                layers.order.push_back((*it)[1]);
        }
        std::smatch m;
        if (std::regex_search(line, m, upward)) layers.allowed.insert({m[1], m[2]});
        if (std::regex_search(line, m, library)) layers.libraries.insert({m[1], m[2]});
    }
    return layers;
}

struct Include {
    std::string file;  // folder/name, as in the notes
    int line;
    std::string target;
    bool angle;
};

std::vector<Include> includes_of(const std::string &folder) {
    std::vector<Include> found;
    const fs::path dir = fs::path(QX_SOURCE_DIR) / folder;
    if (!fs::is_directory(dir)) return found;
    const std::regex include(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
    for (const auto &entry : fs::directory_iterator(dir)) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".cpp" && ext != ".h") continue;
        std::istringstream text(read_file(entry.path()));
        int number = 0;
        for (std::string line; std::getline(text, line);) {
            ++number;
            std::smatch m;
            if (std::regex_search(line, m, include))
                found.push_back({folder + "/" + entry.path().filename().string(), number, m[2], m[1] == "<"});
        }
    }
    return found;
}

TEST(Layers, IncludesFollowTheWrittenLayerOrder) {
    const Layers layers = read_layers();
    ASSERT_GE(layers.order.size(), 5u) << "no \"Layer order, lowest first:\" line in docs/ARCHITECTURE.md";
    std::map<std::string, size_t> rank;
    for (size_t i = 0; i < layers.order.size(); ++i) rank[layers.order[i]] = i;
    // Every library folder and the workbench must have its place.
    for (const auto &entry : fs::directory_iterator(QX_SOURCE_DIR)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_directory() || name[0] == '.' || rank.count(name) > 0) continue;
        const bool outside = name == "tests" || name == "bench" || name == "fuzz" || name == "examples" ||
                             name == "docs" || name == "demo" || name == "scripts" || name == "cmake" ||
                             name.rfind("build", 0) == 0;
        EXPECT_TRUE(outside) << "folder " << name << " has no place in the layer order";
    }

    int checked = 0;
    std::set<std::pair<std::string, std::string>> used;
    for (const std::string &folder : layers.order) {
        for (const Include &inc : includes_of(folder)) {
            if (inc.angle) continue;
            const std::string target = inc.target.substr(0, inc.target.find('/'));
            if (rank.count(target) == 0) continue;
            ++checked;
            if (rank[target] <= rank[folder]) continue;
            const std::pair<std::string, std::string> by_file{inc.file, target}, by_folder{folder + "/", target};
            if (layers.allowed.count(by_file) > 0) {
                used.insert(by_file);
            } else if (layers.allowed.count(by_folder) > 0) {
                used.insert(by_folder);
            } else {
                ADD_FAILURE() << inc.file << ":" << inc.line << " includes \"" << inc.target << "\", above "
                              << folder << "/ in the layer order of docs/ARCHITECTURE.md";
            }
        }
    }
    EXPECT_GT(checked, 0) << "no includes found under " << QX_SOURCE_DIR;
    // A listed exception that no longer happens is a stale note.
    for (const auto &pair : layers.allowed)
        EXPECT_TRUE(used.count(pair) > 0) << "docs/ARCHITECTURE.md lists " << pair.first << " -> " << pair.second
                                          << ", which no longer includes it";
}

// Above the platform layer only the C++ standard library is included with
// angle brackets: its headers have neither ".h" nor a folder in their names,
// while every operating-system header (unistd.h, sys/stat.h, term.h) does.
TEST(Layers, NothingAbovePlatformIncludesAnOperatingSystemHeader) {
    const Layers layers = read_layers();
    ASSERT_FALSE(layers.order.empty());
    ASSERT_EQ(layers.order.front(), "platform");
    std::set<std::pair<std::string, std::string>> used;
    for (size_t i = 1; i < layers.order.size(); ++i) {
        for (const Include &inc : includes_of(layers.order[i])) {
            if (!inc.angle) continue;
            const std::pair<std::string, std::string> listed{layers.order[i] + "/", inc.target};
            if (layers.libraries.count(listed) > 0) {
                used.insert(listed);
                continue;
            }
            const bool system = inc.target.find('/') != std::string::npos ||
                                (inc.target.size() > 2 && inc.target.compare(inc.target.size() - 2, 2, ".h") == 0);
            EXPECT_FALSE(system) << inc.file << ":" << inc.line << " includes <" << inc.target << ">";
        }
    }
    for (const auto &pair : layers.libraries)
        EXPECT_TRUE(used.count(pair) > 0) << "docs/ARCHITECTURE.md lets " << pair.first << " include <" << pair.second
                                          << ">, which no source there does";
}

}  // namespace
