// Reads an XML document, walks and searches it, changes it and writes it.
//
//   xml_edit XML-TEXT NAME
//
// For <backup><file size="3">a.txt</file><file size="12">b.txt</file></backup>
// and b.txt it prints each file with its size, where the search found NAME,
// then the document with the found file marked and a summary added.
#include <cstdio>

#include "toolkit/core/multi_string.h"
#include "toolkit/xml/xml_impl.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: xml_edit XML-TEXT NAME\n", stderr);
    return 2;
  }
  XmlImpl* doc = XmlImpl::create();
  MultiString text(argv[1]);
  if (!doc->LoadXml(text)) {
    MultiString error;
    doc->getLastErrorText(error);
    std::fprintf(stderr, "%s\n", error.getUtf8());
    ImplBase::releaseChecked(doc);
    return 1;
  }

  const int files = doc->NumChildrenHavingTag("file");
  for (int i = 0; i < files; ++i) {
    XmlImpl* file = doc->GetNthChildWithTag("file", i);
    MultiString name, size;
    file->getContentMs(name);
    file->GetAttrValue("size", size);
    std::printf("file %s size %s\n", name.getUtf8(), size.getUtf8());
    ImplBase::releaseChecked(file);
  }

  // The search moves a second object, breadth-first from the root.
  XmlImpl* found = doc->wrapNode(doc->currentNode());
  if (found->SearchForContent2(nullptr, "file", argv[2])) {
    std::printf("found %s in <%s>\n", argv[2], found->getTag());
    found->AddAttribute("found", "yes");
  } else {
    std::printf("no file %s\n", argv[2]);
  }
  ImplBase::releaseChecked(found);

  // A tag path makes the elements it names.
  doc->NewChildInt2("summary|count", files);
  MultiString out;
  doc->GetXml(out);
  std::printf("%s", out.getUtf8());
  ImplBase::releaseChecked(doc);
  return 0;
}
