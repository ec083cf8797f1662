// The thread table of platform/vpc/README.md read against the code of the
// machine and of the picture stream: every plain std lock there is one the
// table names in that file (and each it names is still there), and every
// mutex declared there is in the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace {

namespace fs = std::filesystem;

std::string LastName(const std::string& expr) {
  static const std::regex last(R"((\w+)\s*$)");
  std::smatch m;
  return std::regex_search(expr, m, last) ? m[1].str() : expr;
}

struct Code {
  // (file, mutex) of each plain lock, with the line it stands on.
  std::map<std::pair<std::string, std::string>, int> plain;
  std::map<std::string, std::string> declared;  // mutex -> where
};

Code ReadCode(const fs::path& root) {
  static const std::regex plain_lock(
      R"(std::(?:lock_guard|unique_lock|scoped_lock)\s*<[^>]*>\s*\w+\s*[({]\s*([A-Za-z_]\w*(?:\s*(?:\.|->)\s*[A-Za-z_]\w*)*))");
  static const std::regex declared(R"(std::(?:recursive_)?mutex\s+(\w+)\s*;)");
  Code code;
  for (const char* dir : {"platform/vpc", "platform/pictures"}) {
    for (const auto& e : fs::recursive_directory_iterator(root / dir)) {
      const std::string ext = e.path().extension().string();
      if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
      const std::string rel = fs::relative(e.path(), root).string();
      const std::string text = tsupport::Slurp(e.path().string());
      for (std::sregex_iterator it(text.begin(), text.end(), plain_lock), end; it != end; ++it) {
        const int line = 1 + int(std::count(text.begin(), text.begin() + it->position(), '\n'));
        code.plain.emplace(std::make_pair(rel, LastName((*it)[1].str())), line);
      }
      for (std::sregex_iterator it(text.begin(), text.end(), declared), end; it != end; ++it)
        code.declared.emplace((*it)[1].str(), rel);
    }
  }
  return code;
}

// The README's Threads section, and the rows of its table of plain locks:
// (file, mutex's last name) -> the name as written.
struct Table {
  std::string section;
  std::map<std::pair<std::string, std::string>, std::string> plain;
};

Table ReadTable(const fs::path& readme) {
  Table t;
  const std::string text = tsupport::Slurp(readme.string());
  const size_t from = text.find("\n## Threads");
  if (from == std::string::npos) return t;
  const size_t to = text.find("\n## ", from + 1);
  t.section = text.substr(from, to == std::string::npos ? std::string::npos : to - from);
  static const std::regex row(R"(\n\| `([\w:]+)` \| `([\w/.]+)` \|)");
  const size_t table = t.section.find("\n| plain lock |");
  if (table == std::string::npos) return t;
  const size_t table_end = t.section.find("\n\n", table);
  const std::string rows = t.section.substr(table, table_end - table);
  for (std::sregex_iterator it(rows.begin(), rows.end(), row), end; it != end; ++it)
    t.plain.emplace(std::make_pair((*it)[2].str(), LastName((*it)[1].str())), (*it)[1].str());
  return t;
}

TEST(ThreadTable, NamesEveryPlainLockAndEveryMutexOfTheMachine) {
  const fs::path root = tsupport::Env("Z_SOURCE");
  ASSERT_TRUE(fs::exists(root / "platform/vpc/README.md")) << root;
  const Code code = ReadCode(root);
  const Table table = ReadTable(root / "platform/vpc/README.md");
  ASSERT_FALSE(table.section.empty()) << "no Threads section";
  // Read at all: the code has plain locks, and the table rows.
  ASSERT_FALSE(code.plain.empty());
  ASSERT_FALSE(code.declared.empty());
  ASSERT_FALSE(table.plain.empty()) << "no table of plain locks";
  for (const auto& [at, line] : code.plain)
    EXPECT_TRUE(table.plain.count(at))
        << at.first << ":" << line << ": a plain lock of " << at.second
        << " that the table of plain locks does not name (take it through dev::Lock, or name it and why)";
  for (const auto& [at, name] : table.plain)
    EXPECT_TRUE(code.plain.count(at)) << "the table names " << name << " in " << at.first
                                      << " as a plain lock, and the file takes no plain lock of it";
  for (const auto& [name, where] : code.declared) {
    const std::regex named("`(\\w+::)?" + name + "`");
    EXPECT_TRUE(std::regex_search(table.section, named))
        << where << " declares " << name << ", which the thread table does not name";
  }
}

}  // namespace
