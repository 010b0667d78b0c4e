// Differential test against Python's xml.etree.ElementTree: random scripts
// of edits (new children under created parents, found-or-added children,
// insertions before an index, content and attribute updates, removals by
// index and by tag path) run on the XML class and in ElementTree; the two
// documents must be equal after xmllint --c14n.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/support/test_root.h"
#include "tests/toolkit/xml/xml_test_support.h"

using xmltest::Xml;

namespace {

namespace fs = std::filesystem;

// Describes one random step in a form that two interpreters carry out. ScriptMaker draws a list of
// these steps, apply() performs each on the XML object, and python() turns the same list into
// source text for ElementTree. The test collects the source of all scripts into one program, runs
// it once, and then compares the two sets of files pair by pair. A new kind of edit therefore
// needs a branch in the maker and one in each interpreter, with the same rule for missing parents
// and indexes out of range.
struct Edit {
  // 'n' new child, 'c' child content, 'a' attribute, 'r' remove by index,
  // 'f' find or add, 'i' insert before an index, 'x' remove by tag path
  char kind;
  // An empty parent stands for the root. For 'a' the tag holds the attribute's name and text its
  // value; the kinds 'r', 'f' and 'x' ignore text.
  std::string parent, tag, text;
  // Read by 'r' and 'i' only.
  int index = 0;
};

// A Python string literal of UTF-8 text made of printable ASCII.
std::string pyString(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    // Quotes and backslashes would end or alter the literal: 's' is written as '\'s\''.
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

class ScriptMaker {
 public:
  explicit ScriptMaker(unsigned seed) : m_rng(seed) {}
  std::vector<Edit> make(int count) {
    std::vector<Edit> edits;
    for (int i = 0; i < count; ++i) {
      Edit e;
      // Of 14 draws, 0 to 3 add a child, 4 to 6 set content, 7 and 8 set an attribute, 9 removes
      // by index, 10 finds or adds, 11 removes by path, and 12 and 13 insert.
      const unsigned pick = m_rng() % 14;
      // Multiples of 3 leave the parent empty, so the new children of picks 0 and 3 go directly
      // under the root.
      e.parent = pick % 3 == 0 ? "" : kParents[m_rng() % 3];
      e.tag = kLeaves[m_rng() % 3];
      e.text = text();
      if (pick < 4) {
        e.kind = 'n';
      } else if (pick < 7) {
        e.kind = 'c';
        // Pick 6 arrives here without a parent and gets p1, since a content path needs both of its
        // parts.
        if (e.parent.empty()) e.parent = kParents[0];
      } else if (pick < 9) {
        e.kind = 'a';
        e.parent = kParents[m_rng() % 3];
        e.tag = kAttrs[m_rng() % 3];
      } else if (pick == 9) {
        e.kind = 'r';
        // Gives 0 to 4, which may lie past the last child; such a removal must change nothing.
        e.index = static_cast<int>(m_rng() % 5);
      } else if (pick < 12) {
        e.kind = pick == 10 ? 'f' : 'x';
        if (e.parent.empty()) e.parent = kParents[1];
      } else {
        e.kind = 'i';
        // Gives -1 to 5, so both a negative index and one past the end are tried.
        e.index = static_cast<int>(m_rng() % 7) - 1;
      }
      edits.push_back(e);
    }
    return edits;
  }

 private:
  // Parents and leaves have separate names, and text goes to leaves only, so no element mixes text
  // with children. The pools are small so that edits often meet elements made earlier.
  static constexpr const char* kParents[] = {"p1", "p2", "p3"};
  static constexpr const char* kLeaves[] = {"l1", "l2", "l3"};
  static constexpr const char* kAttrs[] = {"a", "b", "c"};
  std::string text() {
    // Markup characters and both quotes are included so that escaping is tested in content and in
    // attribute values.
    static const char* const parts[] = {"x", "a&b", "1<2", "q>p", "t e", "\"q\"", "'s'", "9"};
    std::string s;
    for (unsigned n = m_rng() % 3; n > 0; --n) s += parts[m_rng() % 8];
    return s;
  }
  std::mt19937 m_rng;
};

void apply(XmlImpl& x, const Edit& e) {
  switch (e.kind) {
    case 'n':
      x.NewChild2((e.parent.empty() ? e.tag : e.parent + "|" + e.tag).c_str(), e.text.c_str());
      break;
    case 'c':
      x.updateChildContent((e.parent + "|" + e.tag).c_str(), e.text.c_str());
      break;
    case 'a': {
      // The parent may not exist yet, and then the edit is skipped, as the generated Python does
      // with its test for None.
      XmlImpl* p = x.findChild(e.parent.c_str());
      if (p) {
        p->AddOrUpdateAttribute(e.tag.c_str(), e.text.c_str());
        ImplBase::releaseChecked(p);
      }
      break;
    }
    case 'f': {
      XmlImpl* child = x.FindOrAddNewChild((e.parent + "|" + e.tag).c_str());
      // Only the effect on the tree matters here, so the returned handle is given back at once.
      if (child) ImplBase::releaseChecked(child);
      break;
    }
    case 'i': {
      XmlImpl* child = x.NewChildBefore(e.index, e.tag.c_str(), e.text.c_str());
      if (child) ImplBase::releaseChecked(child);
      break;
    }
    case 'x':
      x.RemoveChild((e.parent + "|" + e.tag).c_str());
      break;
    default:
      x.RemoveChildByIndex(e.index);
  }
}

std::string python(const std::vector<Edit>& edits, const std::string& file) {
  // Each script starts again from a fresh root, named like the root of a new XML object.
  std::string py = "root = ET.Element('unnamed')\n";
  for (const Edit& e : edits) {
    const std::string parent = pyString(e.parent), tag = pyString(e.tag), text = pyString(e.text);
    switch (e.kind) {
      case 'n':
        // The parent is found or created, but the leaf is added each time, even beside one with
        // the same tag.
        py += e.parent.empty() ? "ET.SubElement(root, " + tag + ").text = " + text + "\n"
                               : "ET.SubElement(get(root, " + parent + "), " + tag + ").text = " + text + "\n";
        break;
      case 'c':
        py += "get(get(root, " + parent + "), " + tag + ").text = " + text + "\n";
        break;
      case 'a':
        // The comparison with None is needed because an ElementTree element without children
        // counts as false.
        py += "if root.find(" + parent + ") is not None: root.find(" + parent + ").set(" + tag + ", " + text + ")\n";
        break;
      case 'f':
        py += "get(get(root, " + parent + "), " + tag + ")\n";
        break;
      case 'i':
        // Index -1 is raised to 0, as Python would otherwise count from the end. An index past the
        // end appends, so 5 with two children gives the third place.
        py += "e = ET.Element(" + tag + ")\ne.text = " + text + "\nroot.insert(max(" + std::to_string(e.index) +
              ", 0), e)\n";
        break;
      case 'x':
        // findall returns a list of its own, so removing children while looping over it skips
        // none.
        py += "p = root.find(" + parent + ")\nif p is not None:\n    for c in p.findall(" + tag +
              "): p.remove(c)\n";
        break;
      default:
        py += "if " + std::to_string(e.index) + " < len(root): del root[" + std::to_string(e.index) + "]\n";
    }
  }
  // The file is opened for bytes because ET.tostring returns bytes by default.
  return py + "open(" + pyString(file) + ", 'wb').write(ET.tostring(root))\n";
}

}  // namespace

TEST(XmlEditDifferential, EditScriptsMatchElementTreeAfterCanonicalisation) {
  const fs::path dir = ks::test::MakeTempDir("xml_edit_differential");
  fs::create_directories(dir / "ours");
  fs::create_directories(dir / "theirs");
  std::string py =
      "import xml.etree.ElementTree as ET\n"
      "def get(parent, tag):\n"
      "    found = parent.find(tag)\n"
      "    return found if found is not None else ET.SubElement(parent, tag)\n";
  ScriptMaker maker(20261227);
  constexpr int kScripts = 60;
  for (int i = 0; i < kScripts; ++i) {
    const std::vector<Edit> edits = maker.make(25);
    Xml x;
    // Compact, since blanks between elements are text to the canonical form.
    x->currentNode()->setEmitCompact(true);
    for (const Edit& e : edits) apply(*x, e);
    const std::string file = std::to_string(i) + ".xml";
    ks::test::WriteFile(dir / "ours" / file, x.xml());
    py += python(edits, (dir / "theirs" / file).string());
  }
  // All scripts share one Python run, so an error in any of them ends the rest and the next check
  // has to be fatal.
  ks::test::WriteFile(dir / "edits.py", py);
  ASSERT_EQ(std::system(("cd '" + dir.string() + "' && python3 edits.py").c_str()), 0);
  for (int i = 0; i < kScripts; ++i) {
    const std::string file = std::to_string(i) + ".xml";
    // Canonical form removes differences of spelling, such as attribute order or ElementTree's <l1
    // /> for empty text, and leaves those of content.
    const std::string command = "cd '" + dir.string() + "' && xmllint --c14n ours/" + file + " > ours/" + file +
                                ".c14n && xmllint --c14n theirs/" + file + " > theirs/" + file + ".c14n";
    ASSERT_EQ(std::system(command.c_str()), 0) << file;
    EXPECT_EQ(ks::test::ReadFile(dir / "ours" / (file + ".c14n")), ks::test::ReadFile(dir / "theirs" / (file + ".c14n")))
        << "script " << i << ", our output:\n"
        << ks::test::ReadFile(dir / "ours" / file);
  }
}
