// The command line of zplay and of the page's host, read from one table:
// what each program takes, where the files stand, what each file's run of
// --export DIR/ is given, and the lines for what is refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "library/zindelo_host.h"
#include "tools/zplay/options.h"

namespace {

using zplay::Options;

struct Parsed {
  bool ok = false;
  Options o;
  std::string error;
};

Parsed Parse(zplay::Host host, std::vector<std::string> args) {
  args.insert(args.begin(), "zplay");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Parsed p;
  p.ok = zplay::ParseOptions(int(args.size()), argv.data(), host, p.o, p.error);
  return p;
}

std::string Join(const std::vector<std::string>& v) {
  std::string out;
  for (const std::string& s : v) out += (out.empty() ? "" : " ") + s;
  return out;
}

// Command lines refused, with their line: each program refuses the other's
// options, a value left out is not taken for the next option, and no
// option stands in for another.
TEST(Options, RefusedWithTheirLine) {
  const struct {
    zplay::Host host;
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {zplay::kZplay, {"--record", "a.flc"}, "unknown option '--record'"},
      {zplay::kZplay, {"--seek", "5", "a.flc"}, "unknown option '--seek'"},
      {zplay::kPage, {"--export", "x.gif", "a.flc"}, "unknown option '--export'"},
      {zplay::kPage, {"-h"}, "unknown option '-h'"},
      {zplay::kZplay, {"a.flc", "--frames-to"}, "option '--frames-to' needs a value"},
      {zplay::kZplay, {"--fullscreen=1", "a.flc"}, "unknown option '--fullscreen=1'"},
      {zplay::kZplay, {"--bogus=3", "a.flc"}, "unknown option '--bogus=3'"},
      {zplay::kZplay, {"--sp", "3", "a.flc"}, "option '--sp' is ambiguous (--speed, --speed-factor)"},
      {zplay::kZplay,
       {"--display", "tv", "a.flc"},
       "--display wants auto, window, terminal or none, not 'tv'"},
      {zplay::kPage, {"--passes", "0", "a.flc"}, "--passes wants a number of at least 1, not '0'"},
      {zplay::kPage, {"--seek", "-1", "a.flc"}, "--seek wants a number of machine clocks, not '-1'"},
      {zplay::kPage, {"a.flc", "b.flc"}, "one FILE at a time"},
      {zplay::kPage, {"--simulated"}, "no FILE given"},
      {zplay::kZplay, {"a.flc", "-"}, "standard input (-) is one FILE alone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Join(c.args));
    const Parsed p = Parse(c.host, c.args);
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.error, c.error);
  }
}

// --display takes the choices of the display table that zplay offers, each
// as its library value; the table's others are refused like any word.
TEST(Options, DisplayTakesTheTablesChoices) {
  const struct {
    const char* name;
    uint8_t value;
  } offered[] = {{"auto", ZINDELO_DISPLAY_AUTO},
                 {"window", ZINDELO_DISPLAY_WINDOW},
                 {"terminal", ZINDELO_DISPLAY_TERMINAL},
                 {"none", ZINDELO_DISPLAY_NONE}};
  for (const auto& c : offered) {
    SCOPED_TRACE(c.name);
    const Parsed p = Parse(zplay::kZplay, {"--display", c.name, "a.flc"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_TRUE(p.o.displaySet);
    EXPECT_EQ(p.o.display, c.value);
  }
  for (const std::string name : {"capture", "pictures", "Window"}) {
    const Parsed p = Parse(zplay::kZplay, {"--display", name, "a.flc"});
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.error, "--display wants auto, window, terminal or none, not '" + name + "'");
  }
  EXPECT_NE(zplay::OptionsHelp(zplay::kZplay).find("auto, window, terminal or none (default: auto)"),
            std::string::npos);
}

// Files stand anywhere among the options, in their order, "-" among them;
// "--" ends the options.  Whatever POSIXLY_CORRECT says.
TEST(Options, FilesInTheirOrderAmongTheOptions) {
  for (const bool posix : {false, true}) {
    SCOPED_TRACE(posix ? "POSIXLY_CORRECT" : "");
    if (posix) setenv("POSIXLY_CORRECT", "1", 1);
    const Parsed p = Parse(zplay::kZplay, {"a.flc", "--speed", "5", "b.fli", "--passes=2", "--", "--info"});
    unsetenv("POSIXLY_CORRECT");
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(Join(p.o.files), "a.flc b.fli --info");
    EXPECT_EQ(p.o.speed, 5);
    EXPECT_EQ(p.o.passes, 2u);
    EXPECT_FALSE(p.o.info);
  }
  const Parsed in = Parse(zplay::kZplay, {"--timing", "frames", "-"});
  ASSERT_TRUE(in.ok) << in.error;
  EXPECT_EQ(Join(in.o.files), "-");
  EXPECT_EQ(in.o.timing, 1);
}

// --export DIR/ runs zplay once per file with every other option as given
// (--export and --format are its own), and a prefix of one option is that
// option.
TEST(Options, EachFilesRunGetsTheOtherOptions) {
  const Parsed p = Parse(zplay::kZplay, {"--export", "out/", "--format=webp", "--loop", "2",
                                         "--timing=frames", "--overwrite", "a.flc", "b.flc"});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_TRUE(p.o.exportDir);
  EXPECT_EQ(p.o.format, "webp");
  EXPECT_EQ(Join(p.o.each), "--loop=2 --timing=frames --overwrite");
  const Parsed prefix = Parse(zplay::kZplay, {"--frames", "dir", "a.flc"});
  ASSERT_TRUE(prefix.ok) << prefix.error;
  EXPECT_EQ(prefix.o.framesTo, "dir");
  EXPECT_EQ(prefix.o.passes, 1u) << "a capture plays one pass unless --passes";
}

// --speed-factor's factors are the doubles strtod reads, at both ends and
// between; what is no plain decimal is refused.
TEST(Options, SpeedFactorsAreReadExactly) {
  for (const char* text :
       {"0.015625", "1.1", "0.9", "64", "64.000", "2.", ".5", "0003.3300", "1.23456789012345"}) {
    SCOPED_TRACE(text);
    const Parsed p = Parse(zplay::kZplay, {"--speed-factor", text, "a.flc"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.o.speedFactor, std::strtod(text, nullptr));
  }
  for (const char* text : {"", ".", "0.0156", "64.0001", "1e1", "+2", "nan", "inf", "0x10", "1..2"}) {
    SCOPED_TRACE(text);
    const Parsed p = Parse(zplay::kZplay, {"--speed-factor", text, "a.flc"});
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.error,
              std::string("--speed-factor wants a factor from 0.015625 (1/64) to 64, not '") + text + "'");
  }
}

// The page's options, and what they set.
TEST(Options, ThePagesOwn) {
  const Parsed p = Parse(zplay::kPage, {"f.flc", "--simulated", "--record", "--look", "--seek", "1234",
                                        "--paused", "--speed", "7", "--passes", "3", "--timing", "frames"});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(Join(p.o.files), "f.flc");
  EXPECT_TRUE(p.o.simulated && p.o.record && p.o.look && p.o.paused);
  EXPECT_EQ(p.o.seekClocks, 1234.0);
  EXPECT_EQ(p.o.speed, 7);
  EXPECT_EQ(p.o.passes, 3u);
  EXPECT_EQ(p.o.timing, 1);
  const Parsed plain = Parse(zplay::kPage, {"f.flc"});
  ASSERT_TRUE(plain.ok) << plain.error;
  EXPECT_EQ(plain.o.seekClocks, -1.0) << "no seek unless asked";
  EXPECT_FALSE(plain.o.record || plain.o.look || plain.o.paused || plain.o.simulated);
}

// Every option of the table is read by the parser (a table row with no
// reader would be refused as one), with a value where it takes one.
TEST(Options, EveryOptionOfTheTableIsRead) {
  for (const zplay::OptionSpec& s : zplay::OptionTable()) {
    if (std::string(s.name) == "thumbnail") continue;  // read before the parser, as the first argument
    for (const zplay::Host host : {zplay::kZplay, zplay::kPage}) {
      if (!(s.hosts & host)) continue;
      SCOPED_TRACE(std::string(s.name) + (host == zplay::kZplay ? " (zplay)" : " (page)"));
      std::vector<std::string> args{std::string("--") + s.name};
      if (*s.value) args.push_back("1");
      args.push_back("a.flc");
      const Parsed p = Parse(host, args);
      EXPECT_EQ(p.error.find("not read"), std::string::npos) << p.error;
      EXPECT_EQ(p.error.find("unknown option"), std::string::npos) << p.error;
    }
  }
}

}  // namespace
