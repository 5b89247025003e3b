// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// How velmora-cut shows names and messages that hold control characters.
#include <gtest/gtest.h>

#include "cli/ShownNames.h"

namespace {

TEST(ShownNames, ControlCharactersAreQuotedAsAShellReadsThem) {
  struct Case {
    std::string name;
    std::string shown;
  };
  const Case cases[] = {
      // Names without control characters are shown as they are, quotes and all.
      {"sword.bmp", "sword.bmp"},
      {"it's here/a b.bmp", "it's here/a b.bmp"},
      {"", ""},
      {"caf\xC3\xA9.bmp", "caf\xC3\xA9.bmp"},
      {"a\nb.bmp", "'a'$'\\n''b.bmp'"},
      {"\ttab.bmp", "$'\\t''tab.bmp'"},
      {"end\r", "'end'$'\\r'"},
      // A run of control characters is one escape; other bytes in octal.
      {"a\n\x1B[31m.bmp", "'a'$'\\n\\033''[31m.bmp'"},
      {"x\x7F", "'x'$'\\177'"},
      {"it's\n.bmp", "'it'\\''s'$'\\n''.bmp'"},
      // The C1 controls in UTF-8 (NEL, CSI) too, and only they of the characters that follow DEL.
      {"a\xC2\x85" "b.bmp", "'a'$'\\302\\205''b.bmp'"},
      {"\xC2\x9B" "31m.bmp", "$'\\302\\233''31m.bmp'"},
      {"\xC2\xA0\xE2\x82\xAC\xC3\x9F.bmp", "\xC2\xA0\xE2\x82\xAC\xC3\x9F.bmp"},
  };
  for (const Case& c : cases) EXPECT_EQ(cli::ShownName(c.name), c.shown) << c.shown;
}

TEST(ShownNames, MessagesShowTheNameQuotedAndNoLineBreak) {
  struct Case {
    std::string message;
    std::string name;
    std::string shown;
  };
  const Case cases[] = {
      {"Cannot open file \"a.bmp\": No such file or directory", "a.bmp",
       "Cannot open file \"a.bmp\": No such file or directory"},
      {"Cannot open file \"a\nb.bmp\": No such file or directory", "a\nb.bmp",
       "Cannot open file 'a'$'\\n''b.bmp': No such file or directory"},
      {"Cannot create file \"a\nb.bmp.part2.bmp\": Is a directory", "a\nb.bmp",
       "Cannot create file 'a'$'\\n''b.bmp.part2.bmp': Is a directory"},
      // Control characters that are not the name's still keep to one line,
      // a quoted name quoted one way.
      {"Cannot create file \"/tmp/x\ny\": Permission denied", "a.bmp",
       "Cannot create file '/tmp/x'$'\\n''y': Permission denied"},
      {"5 strips, \"x\" \"y\n\"", "a.bmp", "5 strips, \"x\" 'y'$'\\n'"},
      {"a line\nbreak \"open", "a.bmp", "a line$'\\n'break \"open"},
      {"\"a\" b\n \"c\"", "a.bmp", "\"a\" b$'\\n' \"c\""},
  };
  for (const Case& c : cases) EXPECT_EQ(cli::ShownMessage(c.message, c.name), c.shown);
}

}  // namespace
