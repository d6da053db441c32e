// The front end's list of commands against the back end's table: the same names, and for each the
// same argument tokens (in any order; a choice's texts exactly), so neither side can drift.
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "app/dispatch/declaration.hpp"
#include "app/dispatch/dispatch.hpp"
#include "base/result.hpp"
#include "base/test_support/temp_dir.hpp"

#ifndef QUAV_FRONTEND_COMMANDS
#error "QUAV_FRONTEND_COMMANDS names frontend/src/bridge/commands.ts"
#endif

namespace quav::app {
namespace {

// The `commandArgs` object of commands.ts: one `  name: 'declaration',` line per command.
Result<std::map<std::string, std::string>> read_command_args(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return err(file.string() + " can't be read");
  // Takes exactly two spaces, a lower-case name, and a single-quoted text holding no quote or
  // backslash, then a comma. With no escapes allowed, the captured text is the declaration itself
  // and needs no unescaping.
  static const std::regex entry(R"(^  ([a-z_]+): '([^'\\]*)',$)");
  std::map<std::string, std::string> out;
  std::string line;
  bool inside = false, closed = false;
  for (int number = 1; std::getline(in, line); ++number) {
    if (!inside) {
      // The opening line must match exactly. It is consumed here too, so the entry pattern never
      // sees it.
      inside = line == "export const commandArgs = {";
      continue;
    }
    if (line == "} as const;") {
      closed = true;
      break;
    }
    // Blank lines and whole-line comments may have any indentation by spaces; an entry may not, as
    // the pattern fixes its two.
    const auto at = line.find_first_not_of(' ');
    if (at == std::string::npos || line.compare(at, 2, "//") == 0) continue;
    std::smatch m;
    if (!std::regex_match(line, m, entry))
      return err("line " + std::to_string(number) + " is no `  name: 'arguments',`: " + line);
    // emplace keeps the first entry and reports the second, which plain assignment would silently
    // let win.
    if (!out.emplace(m[1], m[2]).second) return err("line " + std::to_string(number) + " repeats " + std::string(m[1]));
  }
  if (!closed)
    return err(std::string(inside ? "no `} as const;` after `export const commandArgs = {`"
                                  : "no `export const commandArgs = {`"));
  return out;
}

// A multiset ignores order but keeps repeats: "name:s settings:r" equals "settings:r name:s",
// while a token given twice on one side only is a difference.
std::multiset<std::string> tokens(std::string_view declaration) {
  std::multiset<std::string> out;
  std::istringstream in{std::string(declaration)};
  for (std::string t; in >> t;) out.insert(t);
  return out;
}

TEST(FrontEndCommands, TheListIsReadLineByLineAndAnyOtherLineIsRefused) {
  test_support::TempDir dir;
  const auto file = dir.path() / "commands.ts";
  auto read = [&](const std::string& text) {
    // The temporary stream closes at the end of this statement, so the text is on disk before it
    // is read back.
    std::ofstream(file) << text;
    return read_command_args(file);
  };
  const std::string head = "import type { X } from './x';\n\nexport const commandArgs = {\n";
  auto good =
      read(head + "  platform: '',\n  // presets\n\n  library_save_preset: 'name:s settings:r',\n} as const;\n");
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(*good,
            (std::map<std::string, std::string>{{"platform", ""}, {"library_save_preset", "name:s settings:r"}}));
  struct Case {
    std::string text, error;
  } cases[] = {
      {head + "  platform: \"\",\n} as const;\n", "line 4 is no `  name: 'arguments',`:   platform: \"\","},
      {head + "    platform: '',\n} as const;\n", "line 4 is no `  name: 'arguments',`:     platform: '',"},
      {head + "  platform: '', engine_play: '',\n} as const;\n",
       "line 4 is no `  name: 'arguments',`:   platform: '', engine_play: '',"},
      {head + "  platform: '',\n  platform: '',\n} as const;\n", "line 5 repeats platform"},
      {head + "  platform: '',\n", "no `} as const;` after `export const commandArgs = {`"},
      {"export const commands = {\n} as const;\n", "no `export const commandArgs = {`"},
  };
  for (const auto& c : cases) {
    auto r = read(c.text);
    EXPECT_EQ(r ? std::string("read") : r.error(), c.error) << c.text;
  }
}

TEST(FrontEndCommands, ListTheBackEndsCommandsWithTheSameArguments) {
  auto front = read_command_args(QUAV_FRONTEND_COMMANDS);
  ASSERT_TRUE(front) << front.error();
  std::vector<std::string> faults;
  std::set<std::string> back_names;
  for (const auto& c : command_table()) {
    const std::string name(c.name);
    // Recorded before the lookup, so the set holds the whole back-end table when the second loop
    // searches it for names that only the front end has.
    back_names.insert(name);
    auto it = front->find(name);
    if (it == front->end()) {
      faults.push_back(name + ": missing from the front end");
      continue;
    }
    const std::string back = argument_declaration(c.declaration);
    if (tokens(it->second) != tokens(back))
      faults.push_back(name + ": the front end has '" + it->second + "', the back end '" + back + "'");
  }
  for (const auto& [name, _] : *front)
    if (!back_names.count(name)) faults.push_back(name + ": no such command in the back end");
  std::string all;
  for (const auto& f : faults) all += "\n  " + f;
  // Faults are gathered and reported together, so one run shows every command that differs.
  EXPECT_TRUE(faults.empty()) << faults.size() << " mismatches between " << QUAV_FRONTEND_COMMANDS
                              << " and the command table:" << all;
}

}  // namespace
}  // namespace quav::app
