// The display choice's one table against the machine: every choice that
// has a frontend of the machine's own is the VPC_DISPLAY of that name, and
// the library's translations give each value back.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "library/displays.h"
#include "library/zindelo_host.h"
#include "platform/vpc/vpc.h"

namespace {

struct Row {
  const char* name;
  uint8_t value;
  vpc::Display machine;
};
#define Z_ROW(name, value, machine, showing, option) {name, value, vpc::Display::machine},
constexpr Row kRows[] = {ZINDELO_DISPLAYS(Z_ROW)};
#undef Z_ROW

TEST(Displays, EachNameIsTheMachinesAndComesBackAsItsValue) {
  const char* was = getenv("VPC_DISPLAY");
  const std::string kept = was ? was : "";
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.name);
    // The first choice of a frontend is the one the machine's says back.
    const Row* first = nullptr;
    for (const Row& o : kRows)
      if (!first && o.machine == r.machine) first = &o;
    if (first != &r) continue;  // the pictures to the callbacks: no name of the machine's
    setenv("VPC_DISPLAY", r.name, 1);
    EXPECT_EQ(vpc::EnvironmentSettings().display, r.machine);
    zindelo_settings s{};
    ASSERT_EQ(zindelo_default_settings(&s), 0);
    EXPECT_EQ(s.display, r.value);
  }
  was ? setenv("VPC_DISPLAY", kept.c_str(), 1) : unsetenv("VPC_DISPLAY");
  // Names, values and zplay's options as the table gives them.
  for (const zindelo::DisplayChoice& d : zindelo::kDisplays) {
    EXPECT_EQ(zindelo::DisplayNamed(d.name), &d);
    EXPECT_EQ(zindelo::DisplayOf(d.value), &d);
  }
  EXPECT_EQ(zindelo::DisplayNamed("pictures")->value, ZINDELO_DISPLAY_PICTURES);
  EXPECT_EQ(zindelo::DisplayNamed("screen"), nullptr);
}

}  // namespace
