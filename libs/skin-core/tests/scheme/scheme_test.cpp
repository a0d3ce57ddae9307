/*
 * Feeds INF text, from fixture files and from literals, to read_scheme and compares the
 * role-to-file map and the optional scheme name that come back. The helpers bytes and scheme_of
 * hand a string over as raw bytes, so a literal can hold GBK or UTF-16 as well as UTF-8. The last
 * two tests skip whole schemes and check the smaller steps directly: variable expansion with base
 * names, list splitting, and the match from a file name to a cursor role.
 */
#include "skin/scheme.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../fixtures/pack_fixtures.h"

namespace skin {
namespace {

// The span borrows the string's buffer, so the string must outlive every use of the span.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

Scheme scheme_of(const std::string& text) { return read_scheme(bytes(text)); }

TEST(ReadScheme, FourEncodingsReadAlike) {
  // An empty fixture directory fails the test here instead of giving four confusing read errors
  // below.
  ASSERT_FALSE(pack_fixtures::dir().empty());
  const SchemeFiles expected = {
      {"Arrow", "arrow-alt.cur"},  // the cursor line beats position 0 of the scheme line
      {"Help", "Help Select.cur"},
      {"Wait", "忙.ani"},  // position 2 is empty and stays free
  };
  for (const char* name :
       {"scheme_utf8.inf", "scheme_utf8bom.inf", "scheme_utf16.inf", "scheme_gbk.inf"}) {
    SCOPED_TRACE(name);
    const auto data = pack_fixtures::file(name);
    ASSERT_FALSE(data.empty());
    const Scheme s = read_scheme(data);
    EXPECT_EQ(s.files, expected);
    // Must be an ASSERT: the next line dereferences the optional, which is undefined when it is
    // empty.
    ASSERT_TRUE(s.name.has_value());
    EXPECT_EQ(*s.name, "霓虹 光标");
  }
}

// One row: what labels a failure, inf is the input, files is the whole expected map, so an extra
// role fails the row just as a missing one does.
struct Case {
  const char* what;
  std::string inf;
  SchemeFiles files;
};

TEST(ReadScheme, Lines) {
  // Appended after the line that uses %P% in the last row, so the value is defined later than its
  // use. It also mixes LF endings into a CR LF text.
  const std::string head = "[Strings]\nP=\"p.cur\"\n[R]\n";
  // Positions in a scheme line count from 0 and empty pieces use one up: sixteen commas before
  // 16.cur put it at position 16, which is Person, and 17.cur onwards has no role. Roles come back
  // in their fixed spelling, so nwpen in the text is expected as NWPen.
  const std::vector<Case> cases = {
      {"two cursor lines: the later wins",
       "[R]\nHKCU,Control Panel\\Cursors,Arrow,0,a.cur\nHKCU,Control Panel\\Cursors,arrow,0,b.cur",
       {{"Arrow", "b.cur"}}},
      {"cursor line before a scheme line still wins",
       "[R]\nHKCU,Control Panel\\Cursors,Arrow,0,a.cur\n"
       "HKCU,\"Control Panel\\Cursors\\Schemes\",X,,\"s0.cur,s1.cur\"",
       {{"Arrow", "a.cur"}, {"Help", "s1.cur"}}},
      {"only the last scheme line counts",
       "[R]\nHKCU,Control Panel\\Cursors\\Schemes,X,,\"a.cur,b.cur\"\n"
       "HKCU,Control Panel\\Cursors\\Schemes,Y,,\",c.cur\"",
       {{"Help", "c.cur"}}},
      {"five pieces fill positions 0 to 4",
       "[R]\nHKCU,Control Panel\\Cursors\\Schemes,X,,\"0.cur,1.cur,2.cur,3.cur,4.cur\"",
       {{"Arrow", "0.cur"},
        {"Help", "1.cur"},
        {"AppStarting", "2.cur"},
        {"Wait", "3.cur"},
        {"Crosshair", "4.cur"}}},
      {"pieces beyond the 17th are ignored",
       "[R]\nHKCU,Control "
       "Panel\\Cursors\\Schemes,X,,\",,,,,,,,,,,,,,,,16.cur,17.cur,18.cur,19.cur\"",
       {{"Person", "16.cur"}}},
      {"HKLM, four fields and other keys are ignored",
       "[R]\nHKLM,Control Panel\\Cursors,Arrow,0,a.cur\nHKCU,Control Panel\\Cursors,Arrow,0\n"
       "HKCU,Software\\Cursors,Arrow,0,c.cur\nHKCU,Control Panel\\Cursors,Default,0,d.cur",
       {}},
      {"forward slashes and any case in the key, quotes dropped",
       "[R]\nhkcu , \"control panel/CURSORS\" , \"Hand\" , 0 , \"%10%\\x\\Link, Select.cur\"",
       {{"Hand", "Link, Select.cur"}}},
      {"strings keys match in any case, defined after use",
       "[R]\nHKCU,Control Panel\\Cursors,IBeam,0,%pointer%\n[Strings]\nPOINTER = \"\"Text.cur\"\"",
       {{"IBeam", "Text.cur"}}},
      {"a line before any section counts, comments do not",
       "HKCU,Control Panel\\Cursors,No,0,no.cur\n; HKCU,Control Panel\\Cursors,Pin,0,pin.cur",
       {{"No", "no.cur"}}},
      {"lines before a [Strings] value use it; CR LF endings",
       "[R]\r\nHKCU,Control Panel\\Cursors,nwpen,0,%P%\r\n" + head,
       {{"NWPen", "p.cur"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(scheme_of(c.inf).files, c.files);
  }
}

TEST(ReadScheme, SchemeName) {
  // Section and key match in any case and the quotes are dropped. A value that is blank after
  // trimming counts as no name, and so does the key under another section.
  EXPECT_EQ(scheme_of("[strings]\nSCHEME_NAME=\"Neon\"").name, "Neon");
  EXPECT_EQ(scheme_of("[ Strings ]\nscheme_name = \" \"").name, std::nullopt);
  EXPECT_EQ(scheme_of("[Other]\nscheme_name=Neon").name, std::nullopt);
  // Lines, keys and values are trimmed of Unicode white space, not only ASCII.
  EXPECT_EQ(scheme_of("\u3000[Strings]\n\u3000scheme_name\u00a0= Neon Set\u2003\r\n").name,
            "Neon Set");
  // A GBK lead byte without its trail byte becomes U+FFFD.
  EXPECT_EQ(scheme_of("[Strings]\nscheme_name=\xc4\xde\xba\xe7\x81").name, "霓虹\xEF\xBF\xBD");
  // A UTF-16 text with an unpaired surrogate keeps the rest.
  const std::string utf16 =
      std::string("\xff\xfe", 2) + std::string("[\0S\0t\0r\0i\0n\0g\0s\0]\0\n\0", 20) +
      std::string("s\0c\0h\0e\0m\0e\0_\0n\0a\0m\0e\0=\0", 24) + std::string("A\0\x00\xd8", 4);
  // The explicit lengths keep the zero bytes, at which a plain literal would end: 20 bytes are the
  // 10 units of "[Strings]" and its newline, 24 are the 12 of "scheme_name=", and the last 4 are
  // "A" and the lone surrogate D800, low byte first.
  EXPECT_EQ(scheme_of(utf16).name, "A\xEF\xBF\xBD");
}

TEST(ReadInf, ExpandsVariablesThenTakesTheBaseName) {
  const InfStrings strings = {{"cur_dir", "Cursors\\Neon"}, {"pointer", "dir/Normal.ani"}};
  // Expansion gives %10%\Cursors\Neon\dir/Normal.ani, as the unknown %10% stays, and the part
  // after the last slash of either kind is kept. Cutting first would leave %pointer% and end in
  // dir/Normal.ani.
  EXPECT_EQ(read_inf("%10%\\%CUR_DIR%\\%pointer%", strings), "Normal.ani");
  EXPECT_EQ(read_inf("%10%", strings), "%10%");
  EXPECT_EQ(read_inf("  a/b\\ c.cur  ", strings), "c.cur");
  EXPECT_EQ(read_inf("x%cur_dir", strings), "x%cur_dir");  // no closing '%'
  EXPECT_EQ(read_inf("%CUR_DIR%", strings), "Neon");
  EXPECT_EQ(read_inf("", strings), "");
  // The empty middle item must survive: without it b.cur would move from position 2 to 1 and, in a
  // scheme line, to another role.
  EXPECT_EQ(split_inf_list("%pointer%,,b.cur", strings),
            (std::vector<std::string>{"Normal.ani", "", "b.cur"}));
}

TEST(AliasRole, EnglishAndChineseNames) {
  // Folder, extension and letter case don't matter, but the rest must match as a whole: a plural
  // or an added number gives no role. In the diagonal names the number is part of the name, 1 for
  // Nwse and 2 for Nesw.
  const std::vector<std::pair<std::string, std::optional<CursorRole>>> cases = {
      {"Normal Select.ani", CursorRole::kArrow},
      {"Working In Background.ani", CursorRole::kAppStarting},
      {"Diagonal Resize 1.cur", CursorRole::kNwse},
      {"Link Select.cur", CursorRole::kHand},
      {"pack/正常选择.ani", CursorRole::kArrow},
      {"C:\\x\\沿对角线调整大小2.cur", CursorRole::kNesw},
      {"ZOOM-IN.png", CursorRole::kZoomIn},
      {"Make_Alias.cur", CursorRole::kAlias},
      {"ÄRROW.cur", std::nullopt},
      {"arrow_1.cur", std::nullopt},
      {"Busy (1).ani", std::nullopt},
      {"arrows.cur", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [name, role] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(alias_role(name), role);
  }
}

}  // namespace
}  // namespace skin
