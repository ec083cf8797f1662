// zplay's manual page against the program and the sources it describes: the
// same options as --help (whoever adds one adds it to both), every VPC_*
// variable the machine reads with its default, every result code and every
// status zplay names as an exit status, the usual sections, and a page that
// man renders without a warning.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/support.h"
#include "tools/zplay/options.h"

namespace fs = std::filesystem;

namespace {

using tsupport::Env;

using tsupport::Shell;
using tsupport::Slurp;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A path quoted for the shell (paths here hold no quote).
std::string Quoted(const fs::path& p) {
  std::string q = "'";
  q += p.string();
  q += "'";
  return q;
}

std::string Join(const std::set<std::string>& s) {
  std::string out;
  for (const auto& x : s) {
    if (!out.empty()) out += ", ";
    out += x;
  }
  return out.empty() ? "(none)" : out;
}

// The text a roff line shows: font macros' arguments joined (alternating
// ones without spaces), font escapes dropped, escaped dashes and spaces
// plain.
std::string RoffText(const std::string& line) {
  std::string text = line;
  if (!line.empty() && line[0] == '.') {
    size_t sp = line.find(' ');
    std::string macro = line.substr(1, sp == std::string::npos ? std::string::npos : sp - 1);
    std::vector<std::string> args;
    std::string rest = sp == std::string::npos ? "" : line.substr(sp + 1);
    for (size_t i = 0; i < rest.size();) {
      if (rest[i] == ' ') {
        ++i;
        continue;
      }
      std::string arg;
      if (rest[i] == '"') {
        size_t end = rest.find('"', i + 1);
        arg = rest.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
        i = end == std::string::npos ? rest.size() : end + 1;
      } else {
        size_t end = rest.find(' ', i);
        arg = rest.substr(i, end == std::string::npos ? std::string::npos : end - i);
        i = end == std::string::npos ? rest.size() : end;
      }
      args.push_back(arg);
    }
    const bool alternating = macro.size() == 2 && std::string("BIR").find(macro[0]) != std::string::npos &&
                             std::string("BIR").find(macro[1]) != std::string::npos;
    text.clear();
    for (const auto& a : args) {
      if (!text.empty() && !alternating) text += ' ';
      text += a;
    }
  }
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      plain += text[i];
    } else if (text[i + 1] == 'f' && i + 2 < text.size()) {
      i += 2;  // a font change
    } else if (text[i + 1] == '-' || text[i + 1] == ' ') {
      plain += text[++i];
    } else if (text[i + 1] == '&') {
      ++i;
    } else {
      plain += text[i];
    }
  }
  return plain;
}

// The manual as sections: name -> roff lines.  Also the order of the names.
struct Manual {
  std::vector<std::string> order;
  std::map<std::string, std::vector<std::string>> sections;
};

Manual ReadManual() {
  Manual m;
  std::string current;
  for (const auto& line : Lines(Slurp(fs::path(Env("Z_BUILD")) / "tools/zplay/zplay.1"))) {
    if (line.rfind(".SH ", 0) == 0) {
      current = line.substr(4);
      if (current.size() >= 2 && current.front() == '"') current = current.substr(1, current.size() - 2);
      m.order.push_back(current);
      m.sections[current];
    } else if (!current.empty()) {
      m.sections[current].push_back(line);
    }
  }
  return m;
}

// The tags of a section's .TP paragraphs, as shown.
std::vector<std::string> Tags(const std::vector<std::string>& section) {
  std::vector<std::string> tags;
  for (size_t i = 0; i + 1 < section.size(); ++i)
    if (section[i] == ".TP") tags.push_back(RoffText(section[i + 1]));
  return tags;
}

// "-h, --help" -> {"-h", "--help"}; "--speed N" stays whole.
void AddOptions(const std::string& tag, std::set<std::string>& out) {
  size_t start = 0;
  for (size_t comma; (comma = tag.find(", ", start)) != std::string::npos; start = comma + 2)
    out.insert(tag.substr(start, comma - start));
  out.insert(tag.substr(start));
}

// The options of --help's option lines: indented, a dash, then the option
// and its value up to a gap of two spaces (or the end of the line).
std::set<std::string> OptionsOfHelp(const std::string& help) {
  std::set<std::string> inHelp;
  for (const auto& line : Lines(help)) {
    const size_t start = line.find_first_not_of(' ');
    if (start == 0 || start == std::string::npos || line[start] != '-' || start + 1 == line.size() ||
        line[start + 1] == ' ')
      continue;
    const size_t gap = line.find("  ", start);
    AddOptions(line.substr(start, gap == std::string::npos ? std::string::npos : gap - start), inHelp);
  }
  return inHelp;
}

// The options of the manual's OPTIONS section.
std::set<std::string> OptionsOfManual() {
  Manual man = ReadManual();
  std::set<std::string> inManual;
  for (const auto& tag : Tags(man.sections["OPTIONS"])) AddOptions(tag, inManual);
  return inManual;
}

// What `a` holds and `b` does not, and the other way, in words ("" when
// they are the same).
std::string Differences(const std::set<std::string>& a, const char* aName, const std::set<std::string>& b,
                        const char* bName) {
  std::set<std::string> onlyA, onlyB;
  for (const auto& o : a)
    if (!b.count(o)) onlyA.insert(o);
  for (const auto& o : b)
    if (!a.count(o)) onlyB.insert(o);
  if (onlyA.empty() && onlyB.empty()) return "";
  return std::string("only in ") + aName + ": " + Join(onlyA) + "\nonly in " + bName + ": " + Join(onlyB);
}

std::string Help() {
  int status = -1;
  const std::string help = Shell(Quoted(fs::path(Env("Z_BUILD")) / "bin/zplay") + " --help", &status);
  EXPECT_EQ(status, 0) << help;
  return help;
}

TEST(Manual, OptionsAreThoseOfHelp) {
  const std::string help = Help();
  const std::set<std::string> inHelp = OptionsOfHelp(help);
  ASSERT_TRUE(inHelp.count("--help")) << "no option lines found in --help:\n" << help;
  ASSERT_TRUE(ReadManual().sections.count("OPTIONS"));
  const std::string differ = Differences(inHelp, "--help", OptionsOfManual(), "zplay.1");
  EXPECT_EQ(differ, "")
      << "(tools/zplay/zplay.1.in, section OPTIONS: one .TP per option line of --help, same value name)";
}

// The option table zplay parses with is the one --help and the manual
// list: an option added to the table and not to the manual (or taken out
// of the table and left in --help) shows here.  The page's own options are
// in neither.
TEST(Manual, OptionTableIsWhatHelpAndTheManualList) {
  std::set<std::string> inTable;
  for (const zplay::OptionSpec& s : zplay::OptionTable()) {
    if (!(s.hosts & zplay::kZplay)) continue;
    std::string tag = std::string("--") + s.name;
    if (*s.value) tag += std::string(" ") + s.value;
    inTable.insert(tag);
    if (std::string(s.name) == "help") inTable.insert("-h");
  }
  ASSERT_TRUE(inTable.count("--speed N")) << Join(inTable);
  EXPECT_EQ(Differences(inTable, "the option table", OptionsOfHelp(Help()), "--help"), "");
  EXPECT_EQ(Differences(inTable, "the option table", OptionsOfManual(), "zplay.1"), "");
}

// Every VPC_ name in a string literal of the machine or of zplay.
std::set<std::string> VariablesInSources() {
  std::set<std::string> names;
  for (const char* dir : {"platform", "tools/zplay"}) {
    for (const auto& e : fs::recursive_directory_iterator(fs::path(Env("Z_SOURCE")) / dir)) {
      const std::string ext = e.path().extension().string();
      if (ext != ".cpp" && ext != ".h" && ext != ".c") continue;
      const std::string text = Slurp(e.path());
      for (size_t at = 0; (at = text.find("\"VPC_", at)) != std::string::npos; ++at) {
        const size_t end = text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_", at + 5);
        if (end != std::string::npos && end > at + 5 && text[end] == '"')
          names.insert(text.substr(at + 1, end - at - 1));
      }
    }
  }
  return names;
}

TEST(Manual, EnvironmentHasEveryVariableWithItsDefault) {
  const std::set<std::string> inSources = VariablesInSources();
  ASSERT_TRUE(inSources.count("VPC_DISPLAY")) << "the scan of the sources found " << Join(inSources);

  Manual man = ReadManual();
  ASSERT_TRUE(man.sections.count("ENVIRONMENT"));
  const auto& env = man.sections["ENVIRONMENT"];
  // Each variable's paragraph: from its .TP to the next .TP or the end.
  std::map<std::string, std::string> paragraphs;
  for (size_t i = 0; i + 1 < env.size(); ++i) {
    if (env[i] != ".TP") continue;
    std::set<std::string> names;
    AddOptions(RoffText(env[i + 1]), names);
    std::string body;
    for (size_t j = i + 2; j < env.size() && env[j] != ".TP"; ++j) body += RoffText(env[j]) + "\n";
    for (const auto& n : names)
      if (n.rfind("VPC_", 0) == 0) paragraphs[n] = body;
  }
  std::set<std::string> inManual;
  for (const auto& [name, body] : paragraphs) {
    inManual.insert(name);
    EXPECT_NE(body.find("Default"), std::string::npos) << name << " has no default in zplay.1:\n" << body;
  }
  EXPECT_EQ(Join(inManual), Join(inSources))
      << "ENVIRONMENT of zplay.1 against the VPC_ names the sources use";

  const std::string readme = Slurp(fs::path(Env("Z_SOURCE")) / "README.md");
  for (const auto& n : inSources) EXPECT_NE(readme.find(n), std::string::npos) << n << " is not in README.md";
}

// The statuses zplay has names for: "constexpr int kSomethingStatus = N;" in
// its sources.
std::set<std::string> NamedStatuses() {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(fs::path(Env("Z_SOURCE")) / "tools/zplay")) {
    if (e.path().extension() != ".cpp" && e.path().extension() != ".h") continue;
    for (const auto& line : Lines(Slurp(e.path()))) {
      std::istringstream words(line);
      std::string constexpr_, type, name, eq, value;
      if (!(words >> constexpr_ >> type >> name >> eq >> value) || constexpr_ != "constexpr" ||
          type != "int" || name.size() < 7 || name.compare(name.size() - 6, 6, "Status") != 0 || eq != "=")
        continue;
      if (!value.empty() && value.back() == ';') value.pop_back();
      if (!value.empty() && value.find_first_not_of("0123456789") == std::string::npos) out.insert(value);
    }
  }
  return out;
}

TEST(Manual, ExitStatusHasEveryStatus) {
  // The result codes as the installed header gives them.
  const std::string header = Slurp(fs::path(Env("Z_BUILD")) / "include/library/zindelo.h");
  std::set<std::string> codes = {"0"};
  for (const auto& line : Lines(header)) {
    // #define ZINDELO_NAME NUMBER, the version's macros aside.
    std::istringstream words(line);
    std::string define, name, value;
    if (!(words >> define >> name >> value) || define != "#define" || name.rfind("ZINDELO_", 0) != 0 ||
        name.rfind("ZINDELO_VERSION", 0) == 0 || value.find_first_not_of("0123456789") != std::string::npos)
      continue;
    codes.insert(value);
  }
  ASSERT_GE(codes.size(), 9u) << header;
  const std::set<std::string> named = NamedStatuses();
  ASSERT_FALSE(named.empty()) << "no \"constexpr int k...Status = N;\" found in tools/zplay";
  codes.insert(named.begin(), named.end());

  Manual man = ReadManual();
  std::set<std::string> listed;
  for (const auto& tag : Tags(man.sections["EXIT STATUS"])) listed.insert(tag);
  for (const auto& c : codes)
    EXPECT_TRUE(listed.count(c)) << "exit status " << c << " is not in zplay.1 (EXIT STATUS)";
}

TEST(Manual, HasTheUsualSectionsAndRendersCleanly) {
  Manual man = ReadManual();
  const std::vector<std::string> wanted = {"NAME",        "SYNOPSIS",    "DESCRIPTION", "OPTIONS",
                                           "EXIT STATUS", "ENVIRONMENT", "EXAMPLES",    "SEE ALSO"};
  // In this order, others (FILES) between them allowed.
  size_t at = 0;
  for (const auto& name : man.order)
    if (at < wanted.size() && name == wanted[at]) ++at;
  EXPECT_EQ(at, wanted.size()) << "sections: " << [&] {
    std::string s;
    for (const auto& n : man.order) s += n + "; ";
    return s;
  }();
  // The title line carries the project's version.
  const std::string page = Slurp(fs::path(Env("Z_BUILD")) / "tools/zplay/zplay.1");
  EXPECT_EQ(page.rfind(".TH ZPLAY 1 \"\" \"Zindelo " Z_PROJECT_VERSION "\"", 0), 0u) << page.substr(0, 80);

  if (system("command -v groff >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "groff is not installed (Debian package groff-base)";
  int status = -1;
  const std::string warnings = Shell(
      "groff -man -ww -z " + Quoted(fs::path(Env("Z_BUILD")) / "tools/zplay/zplay.1") + " 2>&1", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(warnings, "");
}

}  // namespace
