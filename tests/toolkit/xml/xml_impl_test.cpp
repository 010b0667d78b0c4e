// The XML class: the public call frame, the tree handles shared between
// objects, the loaders and their file-name rule, and the output forms.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/kernel32/paths.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/xml/xml_test_support.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/critical_section.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/object_array.h"

using xmltest::Xml;

namespace {

constexpr const char* kDecl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";

// A file on drive C; its Windows path.
std::string makeFile(const std::string& name, const std::string& data) {
  // The tests name files by Windows path, while the data is written through the host directory
  // that stands for drive C.
  auto drive = win::FindDrive('C');
  EXPECT_TRUE(drive.has_value());
  ks::test::WriteFile(drive->hostPath / "xmlimpl" / name, data);
  return "C:\\xmlimpl\\" + name;
}

std::string hostFile(const std::string& name) {
  auto drive = win::FindDrive('C');
  // Reads the saved file from the host side, so that its exact bytes can be compared without going
  // through a loader.
  return ks::test::ReadFile(drive->hostPath / "xmlimpl" / name);
}

// Uses the stored size, so zero bytes inside the data do not cut the result short.
std::string bytesOf(const ByteBuffer& b) { return std::string(reinterpret_cast<const char*>(b.getData()), b.getSize()); }

}  // namespace

TEST(XmlImpl, NewObjectWritesADeclarationAndAnEmptyRoot) {
  Xml x;
  EXPECT_EQ(x->classId(), 25);
  // A new object is never without a tree: it has a root named unnamed and a declaration that
  // already says utf-8.
  EXPECT_EQ(x.xml(), std::string(kDecl) + "<unnamed/>\r\n");
  MultiString enc;
  EXPECT_TRUE(x->getEncoding(enc));
  EXPECT_STREQ(enc.getUtf8(), "utf-8");
  MultiString text;
  EXPECT_TRUE(x->toText(text));
  EXPECT_EQ(std::string(text.getUtf8()), x.xml());
}

TEST(XmlImpl, EveryPublicMethodRunsInItsOwnFrame) {
  // Only the file matters here. The table's lambdas capture nothing, as they must turn into plain
  // function pointers, so the LoadXmlFile2 row spells the same path out.
  const std::string file = makeFile("frame.xml", "<f/>");
  struct Case {
    const char* method;
    bool (*call)(XmlImpl&);
  };
  const Case cases[] = {
      {"GetXml", [](XmlImpl& x) { MultiString o; return x.GetXml(o); }},
      {"GetXmlSb", [](XmlImpl& x) { MultiString o; return x.GetXmlSb(o); }},
      {"GetXmlBd", [](XmlImpl& x) { ByteBuffer o; return x.GetXmlBd(o); }},
      {"LoadXml", [](XmlImpl& x) { MultiString t("<a/>"); return x.LoadXml(t); }},
      {"LoadXml2", [](XmlImpl& x) { MultiString t("<a/>"); return x.LoadXml2(t, false); }},
      {"LoadSb", [](XmlImpl& x) { MultiString t("<a/>"); return x.LoadSb(t, true); }},
      {"LoadBd", [](XmlImpl& x) { ByteBuffer b; b.append("<a/>", 4); return x.LoadBd(b, true); }},
      {"LoadXmlFile2", [](XmlImpl& x) { MultiString p("C:\\xmlimpl\\frame.xml"); return x.LoadXmlFile2(p, true); }},
      {"Clear", [](XmlImpl& x) { return x.Clear(); }},
      {"VexmoorPath", [](XmlImpl& x) { MultiString p("*"), o; return x.VexmoorPath(p, o); }},
  };
  for (const Case& c : cases) {
    Xml x;
    // A stale entry that the call must wipe; without it the test could not tell a fresh log from
    // one that keeps growing.
    x->getLog().logError("left over from an earlier call");
    EXPECT_TRUE(c.call(*x)) << c.method;
    const std::string log = x.lastError();
    EXPECT_EQ(log.find("left over"), std::string::npos) << c.method;
    // Position 0 is required: the method's own name has to open the log, directly under the
    // heading.
    EXPECT_EQ(log.find("VexmoorLog:\r\n  " + std::string(c.method) + ":\r\n"), 0u) << c.method << "\n" << log;
    EXPECT_NE(log.find("VexmoorVersion"), std::string::npos) << c.method;
    // The context was left: the next call opens its own at the top.
    MultiString o;
    x->GetXml(o);
    EXPECT_EQ(x.lastError().find("VexmoorLog:\r\n  GetXml:\r\n"), 0u) << c.method;

    // Without a current node every method fails at the tree check.
    Xml thief;
    // Taking the tree away is how the object gets into the state without a current node. Even the
    // loaders and Clear must then fail, although they would replace the document.
    EXPECT_TRUE(thief->adoptTree(*x));
    EXPECT_FALSE(c.call(*x)) << c.method;
    EXPECT_NE(x.lastError().find("m_tree is null."), std::string::npos) << c.method;
  }
}

TEST(XmlImpl, LoadXmlFileLogsThePathAndTheOutcome) {
  const std::string file = makeFile("outcome.xml", "<o>1</o>");
  Xml x;
  // The blanks around the path have to be trimmed, or the file would not be found.
  MultiString good(("  " + file + " ").c_str()), bad("C:\\xmlimpl\\absent.xml");
  EXPECT_TRUE(x->LoadXmlFile(good));
  EXPECT_NE(x.lastError().find("Success."), std::string::npos);
  EXPECT_NE(x.lastError().find("path"), std::string::npos);
  EXPECT_EQ(x.tag(), "o");
  EXPECT_FALSE(x->LoadXmlFile(bad));
  EXPECT_NE(x.lastError().find("Failed."), std::string::npos);
  // The failed load must leave the document of the earlier one in place.
  EXPECT_EQ(x.tag(), "o");
}

TEST(XmlImpl, OnlyThePublicLoaderTakesShortXmlNamesAsFiles) {
  // Names of 99 and 100 bytes: "C:\xmlimpl\" (11), a filler and ".XML".
  const std::string f99 = makeFile(std::string(84, 'n') + ".XML", "<from>file99</from>");
  const std::string f100 = makeFile(std::string(85, 'n') + ".XML", "<from>file100</from>");
  const std::string fBak = makeFile("a.xml.bak", "<from>bak</from>");
  const std::string fLower = makeFile("lower.xml", "<from>lower</from>");
  ASSERT_EQ(f99.size(), 99u);
  ASSERT_EQ(f100.size(), 100u);
  struct Case {
    std::string text;
    bool publicOk;
    const char* publicTag;
  };
  // A text is taken as a file name only if it is shorter than 100 bytes and ends in .xml in either
  // case: 11 + 84 + 4 = 99 is opened, one more byte is not, and .xml.bak has the wrong end. The
  // text that starts with <x/> is short and ends in .xml too, yet is parsed as XML.
  const Case cases[] = {
      {f99, true, "from"},
      {fLower, true, "from"},
      {f100, false, "unnamed"},
      {fBak, false, "unnamed"},
      {"<x/>" + fLower, true, "x"},
      {"<x>" + std::string(200, 'y') + "</x>", true, "x"},
  };
  for (const Case& c : cases) {
    Xml pub;
    bool ok = pub.load(c.text);
    if (c.publicOk) {
      EXPECT_TRUE(ok) << c.text;
      EXPECT_EQ(pub.tag(), c.publicTag) << c.text;
    } else {
      // For texts that are not taken as names, the check is that nothing from the file got into
      // the document.
      EXPECT_EQ(pub.xml().find("<from>"), std::string::npos) << c.text;
    }
    // The internal loader never opens a file: a name is text to it.
    Xml internal;
    NullLog quiet;
    CharBuilder text(c.text.c_str());
    internal->loadXml(text, true, quiet);
    EXPECT_EQ(internal.xml().find("<from>file"), std::string::npos) << c.text;
    Xml second;
    MultiString t(c.text.c_str());
    // The public LoadXml2 has no file-name rule either; it gets the same texts and must not open a
    // file.
    second->LoadXml2(t, true);
    EXPECT_EQ(second.xml().find("<from>"), std::string::npos) << c.text;
  }
  Xml viaFile;
  EXPECT_TRUE(viaFile.load(f99));
  // The tag is the same in all the files, so the content is what proves that this very file was
  // read.
  EXPECT_NE(viaFile.xml().find("file99"), std::string::npos);
}

TEST(XmlImpl, SharedTreesSurviveLoadsAndClear) {
  Xml a;
  ASSERT_TRUE(a.load("<r><kid>one</kid></r>"));
  // Wraps the child in a second object on the same tree, which brings the count to 2.
  Xml kid(a->wrapNode(a->currentNode()->getChild(0)));
  EXPECT_EQ(a->currentNode()->treeHandleCount(), 2);
  // Loading gives this object a new tree and drops its handle on the old one. The old tree must
  // not be emptied, since kid still stands in it.
  ASSERT_TRUE(a.load("<s/>"));
  // A node below the root is written without a declaration and starts with a line end.
  EXPECT_EQ(kid.xml(), "\r\n<kid>one</kid>\r\n");
  EXPECT_EQ(kid->currentNode()->treeHandleCount(), 1);
  EXPECT_TRUE(a->Clear());
  EXPECT_EQ(a.tag(), "unnamed");
  // Copying an object shares the node and adds a handle; it does not copy the tree. That is why
  // the count goes up and the copy still reads the element after kid is cleared.
  Xml copy(new XmlImpl(*kid));
  EXPECT_EQ(kid->currentNode()->treeHandleCount(), 2);
  EXPECT_EQ(copy.tag(), "kid");
  EXPECT_TRUE(kid->Clear());
  EXPECT_EQ(copy.xml(), "\r\n<kid>one</kid>\r\n");
  EXPECT_TRUE(copy->currentNode()->handleCountsConsistent());
}

TEST(XmlImpl, TreeFlagsSurviveLoadingAndClearResetsThem) {
  Xml x;
  // These flags belong to the tree, yet a load, which brings in a new one, has to carry them over.
  // Clear goes back to the defaults.
  x->currentNode()->setEmitBom(true);
  x->currentNode()->setEmitCompact(true);
  ASSERT_TRUE(x.load("<a><b>1</b></a>"));
  EXPECT_TRUE(x->currentNode()->getEmitBom());
  // Compact output drops the indentation and the last line end, but the declaration keeps its own.
  // The byte order mark does not appear in the text form even though its flag is set.
  EXPECT_EQ(x.xml(), std::string(kDecl) + "<a><b>1</b></a>");
  EXPECT_TRUE(x->Clear());
  EXPECT_FALSE(x->currentNode()->getEmitBom());
  EXPECT_FALSE(x->currentNode()->getEmitCompact());
}

TEST(XmlImpl, FailedParseLeavesTheDocument) {
  Xml x;
  ASSERT_TRUE(x.load("<keep/>"));
  EXPECT_FALSE(x.load(""));
  EXPECT_EQ(x.tag(), "keep");
}

TEST(XmlImpl, OutputForms) {
  Xml x;
  ASSERT_TRUE(x.load("<?xml-stylesheet href=\"s.css\"?><r><c>1</c></r>"));
  EXPECT_EQ(x.xml(),
            std::string(kDecl) + "<?xml-stylesheet href=\"s.css\"?>\r\n<r>\r\n    <c>1</c>\r\n</r>\r\n");
  // Only the declaration goes; the stylesheet instruction in front of the root stays.
  x->setEmitXmlDecl(false);
  EXPECT_EQ(x.xml(), "<?xml-stylesheet href=\"s.css\"?>\r\n<r>\r\n    <c>1</c>\r\n</r>\r\n");
  x->setEmitXmlDecl(true);

  MultiString sb("before:");
  EXPECT_TRUE(x->GetXmlSb(sb));
  EXPECT_TRUE(x->GetXmlSb(sb));
  // GetXmlSb appends, so two calls leave the text twice after what was there. GetXml replaces, so
  // below the old text is gone and one copy remains.
  EXPECT_EQ(std::string(sb.getUtf8()), "before:" + x.xml() + x.xml());
  MultiString once("old");
  EXPECT_TRUE(x->GetXml(once));
  EXPECT_TRUE(x->GetXml(once));
  EXPECT_EQ(std::string(once.getUtf8()), x.xml());

  // This form clears its output first and leaves the declaration out although the switch was just
  // turned on again.
  CharBuilder noDecl("junk");
  EXPECT_TRUE(x->getXmlNoDecl(noDecl));
  EXPECT_EQ(xmltest::str(noDecl), "<?xml-stylesheet href=\"s.css\"?>\r\n<r>\r\n    <c>1</c>\r\n</r>\r\n");

  // A child writes itself alone, to text and to a file.
  Xml child(x->wrapNode(x->currentNode()->getChild(0)));
  // Neither the declaration nor the stylesheet instruction comes along, as both belong to the
  // document and not to the child.
  EXPECT_EQ(child.xml(), "\r\n<c>1</c>\r\n");
  const std::string path = makeFile("child.xml", "");
  MultiString p(path.c_str());
  EXPECT_TRUE(child->SaveXml(p));
  EXPECT_EQ(hostFile("child.xml"), "\r\n<c>1</c>\r\n");
}

TEST(XmlImpl, EncodedOutput) {
  struct Case {
    const char* encoding;
    bool bom;
    std::string want;
  };
  const std::string body = "<r>\xC3\xA9</r>\r\n";
  // The tree holds utf-8 and is converted on output: the two bytes C3 A9 become the single E9 in
  // iso-8859-1. An unknown charset loses its blanks in the name, and the data stays utf-8. The
  // mark EF BB BF comes before the declaration and only when the flag is set.
  const Case cases[] = {
      {"iso-8859-1", false, "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<r>\xE9</r>\r\n"},
      {"UTF-8", true, "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n" + body},
      {"utf-8", false, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n" + body},
      {"no such charset", false, "<?xml version=\"1.0\" encoding=\"nosuchcharset\"?>\r\n" + body},
  };
  for (const Case& c : cases) {
    Xml x;
    ASSERT_TRUE(x.load("<r>\xC3\xA9</r>"));
    EXPECT_TRUE(x->setEncoding(c.encoding));
    x->currentNode()->setEmitBom(c.bom);
    ByteBuffer bytes;
    // GetXmlBd appends to the buffer, so a mark, if there is one, follows this prefix. The saved
    // file must hold the same bytes without it.
    bytes.append("prefix", 6);
    EXPECT_TRUE(x->GetXmlBd(bytes));
    EXPECT_EQ(bytesOf(bytes), "prefix" + c.want) << c.encoding;
    const std::string path = makeFile("enc.xml", "");
    MultiString p(path.c_str());
    EXPECT_TRUE(x->SaveXml(p));
    EXPECT_EQ(hostFile("enc.xml"), c.want) << c.encoding;
  }
  // No declared encoding: utf-8 is written into the declaration, also for
  // a child.
  Xml x;
  ASSERT_TRUE(x.load("<r><c/></r>"));
  Xml child(x->wrapNode(x->currentNode()->getChild(0)));
  ByteBuffer bytes;
  EXPECT_TRUE(child->GetXmlBd(bytes));
  MultiString enc;
  x->getEncoding(enc);
  EXPECT_STREQ(enc.getUtf8(), "utf-8");
  // The directory does not exist, and saving has to report that with false.
  MultiString bad("C:\\xmlimpl\\no\\such\\dir\\f.xml");
  EXPECT_FALSE(x->SaveXml(bad));
}

TEST(XmlImpl, LoadersAndCharsets) {
  // A file declared latin-1 is read as utf-8; LoadBd takes bytes as they are.
  const std::string latin = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\xE9</r>";
  const std::string path = makeFile("latin.xml", latin);
  Xml f;
  MultiString p(path.c_str());
  ASSERT_TRUE(f->LoadXmlFile(p));
  // The file loader converts by the declared charset, so the one byte E9 has become C3 A9 in the
  // tree. LoadBd below skips that step and leaves the byte as it came.
  EXPECT_STREQ(f->currentNode()->contentPtr(), "\xC3\xA9");
  Xml b;
  ByteBuffer bytes;
  bytes.append(latin.data(), static_cast<std::uint32_t>(latin.size()));
  ASSERT_TRUE(b->LoadBd(bytes, true));
  EXPECT_STREQ(b->currentNode()->contentPtr(), "\xE9");
  // autoTrim reaches the parser.
  Xml t;
  MultiString spaced("<r>  x  </r>");
  ASSERT_TRUE(t->LoadXml2(spaced, false));
  EXPECT_STREQ(t->currentNode()->contentPtr(), "  x  ");
  ASSERT_TRUE(t->LoadXml2(spaced, true));
  EXPECT_STREQ(t->currentNode()->contentPtr(), "x");
}

TEST(XmlImpl, SetEncodingCleansTheName) {
  Xml x;
  // The name ends up inside the declaration, so blanks, line ends, the slash and angle brackets
  // are dropped, also from the middle: win dows-1252 becomes windows-1252.
  EXPECT_TRUE(x->setEncoding(" win dows-1252/><\r\n "));
  MultiString enc;
  x->getEncoding(enc);
  EXPECT_STREQ(enc.getUtf8(), "windows-1252");
}

TEST(XmlImpl, AdoptTreeMovesTheHandle) {
  Xml a, b;
  ASSERT_TRUE(a.load("<a/>"));
  // Set on the old owner to show that the switch travels with the tree.
  a->setEmitXmlDecl(false);
  EXPECT_TRUE(b->adoptTree(*a));
  EXPECT_EQ(a->currentNode(), nullptr);
  EXPECT_EQ(b.tag(), "a");
  EXPECT_FALSE(b->getEmitXmlDecl());
  EXPECT_EQ(b->currentNode()->treeHandleCount(), 1);
  // The receiver needs a current node as well, so an object that gave its tree away cannot adopt
  // one.
  EXPECT_FALSE(a->adoptTree(*b));
}

TEST(XmlImpl, FindSignaturesWrapsEachSignatureElement) {
  Xml x;
  // Four elements are called Signature, but the last has no SignatureValue and is not counted. The
  // prefix does not matter, and a signature nested in another one's Object is found too.
  ASSERT_TRUE(x.load(
      "<doc><ds:Signature><SignedInfo/><ds:SignatureValue/></ds:Signature>"
      "<p><Signature><SignedInfo/><SignatureValue/><Object><Signature><SignedInfo/><SignatureValue/></Signature>"
      "</Object></Signature></p><Signature><SignedInfo/></Signature></doc>"));
  SharedObjectArray found;
  NullLog quiet;
  EXPECT_TRUE(findSignatures(*x, found, quiet));
  ASSERT_EQ(found.size(), 3);
  EXPECT_STREQ(static_cast<XmlImpl*>(found.at(0))->currentNode()->getTag(), "ds:Signature");
  // Results come in document order, the outer signature before the nested one, so the nested one
  // is last.
  EXPECT_EQ(static_cast<XmlImpl*>(found.at(2))->currentNode()->parent()->getTag(), std::string("Object"));
  // One handle for the searching object and one for each of the three results.
  EXPECT_EQ(x->currentNode()->treeHandleCount(), 4);
}

TEST(XmlImpl, ChildInAnotherCharsetSaysItsCharset) {
  Xml x;
  ASSERT_TRUE(x.load("<r><c>\xC3\xA9</c></r>"));
  ASSERT_TRUE(x->setEncoding("iso-8859-1"));
  Xml child(x->wrapNode(x->currentNode()->getChild(0)));
  ByteBuffer bytes;
  EXPECT_TRUE(child->GetXmlBd(bytes));
  // A child written as utf-8 goes out bare, but in another charset it needs the declaration, or a
  // reader could not decode E9. The child's own leading line end follows the declaration's, which
  // makes two in a row.
  EXPECT_EQ(bytesOf(bytes), "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n\r\n<c>\xE9</c>\r\n");
  const std::string path = makeFile("child-latin.xml", "");
  MultiString p(path.c_str());
  ASSERT_TRUE(child->SaveXml(p));
  Xml back;
  // Reading the file back gives the utf-8 text again, which works only because the charset was
  // written with the child.
  ASSERT_TRUE(back->LoadXmlFile(p));
  EXPECT_STREQ(back->currentNode()->contentPtr(), "\xC3\xA9");
  // With the declaration switched off the element stands alone.
  child->setEmitXmlDecl(false);
  ByteBuffer bare;
  EXPECT_TRUE(child->GetXmlBd(bare));
  EXPECT_EQ(bytesOf(bare), "\r\n<c>\xE9</c>\r\n");
}

TEST(XmlImplThreads, PublicMethodsWaitForTheObjectAndTheTreeLocks) {
  Xml x;
  ASSERT_TRUE(x.load("<r><c/></r>"));
  // A second object on the same tree. Its own lock stays free, so in the second row only the
  // tree's lock can hold its call up.
  Xml other(x->wrapNode(x->currentNode()->getChild(0)));
  struct Case {
    const char* held;
    CriticalSection* lock;
    XmlImpl* caller;
  };
  const Case cases[] = {
      {"the object's lock", x.get(), x.get()},
      {"the tree's lock through another object", x->treeInfo(), other.get()},
  };
  for (const Case& c : cases) {
    std::atomic<bool> done{false};
    // Declared outside the block because the join must come after the lock is released; joining
    // inside would wait for a thread that waits for this one.
    std::thread worker;
    {
      LockGuard hold(c.lock);
      worker = std::thread([&] {
        MultiString out;
        c.caller->GetXml(out);
        done = true;
      });
      // However long the call is given, it cannot finish while the lock is
      // held.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_FALSE(done) << c.held;
    }
    worker.join();
    EXPECT_TRUE(done) << c.held;
  }
}

TEST(XmlImplThreads, AdoptionsFromBothEndsDoNotDeadlock) {
  // Each call takes both objects' locks; after the first adoption the
  // calls fail (one side has no node), but they still lock both.
  Xml a, b;
  // The two loops name the objects in opposite order, so the order of the locks must not depend on
  // which object is called.
  std::thread one([&] {
    for (int i = 0; i < 5000; ++i) a->adoptTree(*b);
  });
  std::thread two([&] {
    for (int i = 0; i < 5000; ++i) b->adoptTree(*a);
  });
  one.join();
  two.join();
  // Whichever adoption came first left the other object without a node, and no later call can
  // succeed, so exactly one of the two is null.
  EXPECT_NE(a->currentNode() == nullptr, b->currentNode() == nullptr);
  XmlImpl* holder = a->currentNode() ? a.get() : b.get();
  EXPECT_EQ(holder->currentNode()->treeHandleCount(), 1);
}
