// The dialog template table against the resource script that the Windows
// programs are built from: an edit of either one alone fails here.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ui/DialogTemplate.h"

namespace zarvo {

// GoogleTest finds this through argument-dependent lookup, which does not search unnamed
// namespaces, so it has to stay outside the one below. A rect that differs then prints as {x, y,
// width, height} in the failure message.
void PrintTo(const DialogRect& r, std::ostream* out) {
  *out << '{' << r.x << ", " << r.y << ", " << r.width << ", " << r.height << '}';
}

namespace {

// A file that cannot be opened reads as an empty string, with no error here. Binary mode leaves
// the \r of a CRLF line ending in place, which is why Trim strips it too.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// Splits "a, "b, c", d" at the commas outside quotes.
std::vector<std::string> SplitArguments(const std::string& s) {
  // Starting with one empty part gives back() something to append to, and makes an empty input
  // yield one empty argument.
  std::vector<std::string> parts(1);
  bool quoted = false;
  for (char c : s) {
    // A doubled quote inside a string flips the state twice, so a comma after it still counts as
    // quoted. The quotes stay in the part, because Unquote expects them.
    if (c == '"') quoted = !quoted;
    if (c == ',' && !quoted)
      parts.emplace_back();
    else
      parts.back() += c;
  }
  for (std::string& part : parts) part = Trim(part);
  return parts;
}

// A quoted resource string with its escapes resolved ("" for a quote, \n, \r, \t, \\).
std::string Unquote(const std::string& token) {
  EXPECT_GE(token.size(), 2u) << token;
  EXPECT_EQ(token.front(), '"') << token;
  EXPECT_EQ(token.back(), '"') << token;
  std::string text;
  // Runs from after the opening quote to before the closing one, so token[i + 1] is always in
  // range.
  for (std::size_t i = 1; i + 1 < token.size(); ++i) {
    const char c = token[i];
    if (c == '"' && token[i + 1] == '"') {
      text += '"';
      ++i;
    } else if (c == '\\' && i + 2 < token.size()) {
      const char e = token[++i];
      text += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
    } else {
      text += c;
    }
  }
  return text;
}

struct ScriptDialog {
  int id = 0;
  DialogRect size;
  std::string caption;
  int fontPoints = 0;
  std::string fontFace;
  int fontWeight = 0;
  std::vector<ControlTemplate> controls;
  std::vector<std::string> texts;  // the controls' texts own their storage here
};

// Reads only as much of the resource script language as this dialog uses: one statement to a line,
// split into a keyword and its arguments. Names of controls and dialogs are resolved through the
// #define lines of ResourceIds.h.
class CResourceScript {
 public:
  CResourceScript() {
    std::istringstream ids(ReadFile(ZARVO_SOURCE_DIR "/ui/ResourceIds.h"));
    for (std::string line; std::getline(ids, line);) {
      std::istringstream words(line);
      std::string define, name;
      int value = 0;
      if (words >> define >> name >> value && define == "#define") m_Ids[name] = value;
    }
    m_Script = ReadFile(ZARVO_SOURCE_DIR "/res/zarvo-update.rc");
  }

  // A token that is neither a known name nor a number makes std::stoi throw, so a misspelt name
  // fails the test instead of passing as some number.
  int Id(const std::string& token) const {
    if (const auto it = m_Ids.find(token); it != m_Ids.end()) return it->second;
    return std::stoi(token);
  }

  // Skips to the line that opens the named dialog, then collects statements up to the first END.
  // Gives nothing when the dialog, or its END, is not found. Keywords it does not know, such as
  // BEGIN, are passed over.
  std::optional<ScriptDialog> Dialog(const std::string& name) const {
    std::istringstream lines(m_Script);
    ScriptDialog dialog;
    bool inDialog = false;
    // Each control's text refers to a string in this vector. Growth would move the strings and
    // leave those references dangling, so the room is reserved up front, with eight to spare for a
    // script that has more controls than the table.
    dialog.texts.reserve(kDialogControls.size() + 8);
    for (std::string line; std::getline(lines, line);) {
      line = Trim(line);
      const auto space = line.find(' ');
      const std::string keyword = line.substr(0, space);
      const std::string rest = space == std::string::npos ? "" : Trim(line.substr(space + 1));
      if (!inDialog) {
        if (keyword == name && rest.rfind("DIALOGEX", 0) == 0) {
          inDialog = true;
          // 8 is the length of "DIALOGEX": from "DIALOGEX 0, 0, 200, 100" the four numbers remain.
          const auto numbers = SplitArguments(rest.substr(8));
          dialog.id = Id(name);
          dialog.size = {std::stoi(numbers.at(0)), std::stoi(numbers.at(1)), std::stoi(numbers.at(2)),
                         std::stoi(numbers.at(3))};
        }
        // The opening line and everything before it must not reach the statement parsing below.
        continue;
      }
      const auto args = SplitArguments(rest);
      if (keyword == "CAPTION") {
        dialog.caption = Unquote(rest);
      } else if (keyword == "FONT") {
        dialog.fontPoints = std::stoi(args.at(0));
        dialog.fontFace = Unquote(args.at(1));
        dialog.fontWeight = std::stoi(args.at(2));
      } else if (keyword == "END") {
        return dialog;
      } else if (keyword == "CONTROL" || keyword == "PUSHBUTTON" || keyword == "CTEXT" || keyword == "LTEXT" ||
                 keyword == "EDITTEXT") {
        ControlTemplate control{};
        std::size_t at = 0;  // the argument where the control's place starts
        if (keyword == "EDITTEXT") {
          control.kind = ControlKind::Edit;
          control.id = Id(args.at(0));
          at = 1;
        } else {
          dialog.texts.push_back(Unquote(args.at(0)));
          // Has to refer to the stored string, not to the temporary that Unquote returned.
          control.text = dialog.texts.back();
          control.id = Id(args.at(1));
          // PUSHBUTTON, CTEXT and LTEXT give text, number, x, y, width, height, so the place
          // starts at argument 2; EDITTEXT has no text and starts at 1.
          at = 2;
          if (keyword == "CONTROL") {
            EXPECT_EQ(args.at(2), "PROGRESS_CLASS") << line;
            control.kind = ControlKind::ProgressBar;
            at = 4;  // after the class and the style
          } else {
            control.kind = keyword == "PUSHBUTTON" ? ControlKind::PushButton
                           : keyword == "CTEXT"    ? ControlKind::StaticCentred
                                                   : ControlKind::StaticLeft;
          }
        }
        // A statement with too few arguments makes at() throw, which fails the test. Anything
        // after the height, such as a style, is not compared.
        control.rect = {std::stoi(args.at(at)), std::stoi(args.at(at + 1)), std::stoi(args.at(at + 2)),
                        std::stoi(args.at(at + 3))};
        dialog.controls.push_back(control);
      }
    }
    return std::nullopt;
  }

 const std::map<std::string, int>& Ids() const { return m_Ids; }

 private:
  std::map<std::string, int> m_Ids;
  std::string m_Script;
};

TEST(DialogTemplate, TableAndResourceScriptAgree) {
  const CResourceScript script;
  const auto dialog = script.Dialog("IDD_UPDATE_DIALOG");
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->id, kDialogTemplateId);
  EXPECT_EQ(dialog->size, (DialogRect{0, 0, kDialogWidthUnits, kDialogHeightUnits}));
  EXPECT_EQ(dialog->caption, kTemplateCaption);
  EXPECT_EQ(dialog->fontPoints, kDialogFontPoints);
  EXPECT_EQ(dialog->fontFace, kDialogFontFace);
  EXPECT_EQ(dialog->fontWeight, kDialogFontWeight);

  // The loop indexes both lists by the same i, so a differing count has to end the test here.
  // Controls are compared by position: the script must list them in the table's order.
  ASSERT_EQ(dialog->controls.size(), kDialogControls.size());
  for (std::size_t i = 0; i < kDialogControls.size(); ++i) {
    const ControlTemplate& want = kDialogControls[i];
    const ControlTemplate& got = dialog->controls[i];
    SCOPED_TRACE(testing::Message() << "control " << i << " \"" << want.text << '"');
    EXPECT_EQ(got.id, want.id);
    EXPECT_EQ(got.kind, want.kind);
    EXPECT_EQ(got.text, want.text);
    EXPECT_EQ(got.rect, want.rect);
  }
}

// A control the dialog makes at run time takes its number from the same
// list, so that no two controls of the window share one.
TEST(DialogTemplate, ControlNumbersAreDistinct) {
  const CResourceScript script;
  std::map<int, std::string> owners;
  for (const auto& [name, id] : script.Ids()) {
    // Only control numbers are compared with each other; a dialog or another resource may use the
    // same number as a control.
    if (!name.starts_with("IDC_")) continue;
    // emplace keeps the first entry when the number is taken, so owner still names the earlier
    // control for the message.
    const auto [owner, fresh] = owners.emplace(id, name);
    EXPECT_TRUE(fresh) << name << " and " << owner->second << " are both " << id;
  }
}

// The reader's own rules: names to numbers, escapes, commas inside quotes.
TEST(DialogTemplate, ReaderSeesTheScriptsNumbers) {
  const CResourceScript script;
  EXPECT_EQ(script.Id("IDC_UPDATE"), 1007);
  EXPECT_EQ(script.Id("-1"), -1);
  EXPECT_EQ(Unquote(R"("Click ""USB Update"" button\r\n")"), "Click \"USB Update\" button\r\n");
  EXPECT_EQ(SplitArguments(R"("a, b", IDC_OPEN, 1,2)"), (std::vector<std::string>{"\"a, b\"", "IDC_OPEN", "1", "2"}));
  EXPECT_FALSE(script.Dialog("IDD_NO_SUCH_DIALOG"));
}

}  // namespace
}  // namespace zarvo
