// Self-extracting executables: writing them from the archive model with the
// built-in or a caller's housing, reading them back, what pefile and
// wrestool see in the housing, and a run of one under Wine.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/support/wine_prefix.h"
#include "tests/toolkit/zip/pe/pe_test_helpers.h"
#include "tests/toolkit/zip/zip_test_helpers.h"
#include "toolkit/api/vx_byte_data.h"
#include "toolkit/api/vx_zip.h"
#include "toolkit/api/vx_zip_entry.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/io/file_sys.h"
#include "toolkit/io/progress_event_sink.h"
#include "toolkit/zip/sfx/sfx_runtime.h"
#include "toolkit/zip/simple_archive.h"
#include "toolkit/zip/zip_entry_file.h"
#include "toolkit/zip/zip_impl.h"
#include "toolkit/zip/zip_system.h"

namespace fs = std::filesystem;
using zip_test::ZipFolder;
using zip_test::ZipHolder;

namespace {

std::string logOf(ZipImpl& zip) {
  MultiString text;
  zip.getLastErrorText(text);
  return text.getUtf8();
}

bool has(const std::string& haystack, const std::string& needle) { return haystack.find(needle) != std::string::npos; }

std::string marker() {
  std::string m;
  for (std::uint32_t v : {SimpleArchive::markerFirst(), SimpleArchive::markerSecond()})
    for (int i = 0; i < 4; ++i) m += static_cast<char>(v >> (8 * i));
  return m;
}

// A tree with folders, an empty file and folder, a read-only file, a
// compressible and a random file, every time pinned.
void makeTree(const fs::path& root) {
  std::mt19937 rng(11);
  std::string noise(300000, '\0');
  for (auto& c : noise) c = static_cast<char>(rng());
  std::string words;
  while (words.size() < 400000) words += "a compressible line " + std::to_string(words.size() % 101) + "\n";
  ks::test::WriteFile(root / "top.txt", "top\n");
  ks::test::WriteFile(root / "docs/words.txt", words);
  ks::test::WriteFile(root / "docs/deep/noise.bin", noise);
  ks::test::WriteFile(root / "docs/deep/empty.dat", "");
  ks::test::WriteFile(root / "docs/readonly.txt", "keep me\n");
  fs::create_directories(root / "emptydir");
  const fs::file_time_type pinned = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    fs::last_write_time(it->path(), pinned);
  fs::last_write_time(root, pinned);
  fs::permissions(root / "docs/readonly.txt", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
}

// Relative path → "d" or "f <content> <mtime> <writable>" for the tree.
std::map<std::string, std::string> describe(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    struct stat st {};
    stat(it->path().c_str(), &st);
    const std::string rel = fs::relative(it->path(), root).generic_string();
    if (it->is_directory()) {
      out[rel] = "d " + std::to_string(st.st_mtime);
    } else {
      out[rel] = "f " + ks::test::ReadFile(it->path()) + " " + std::to_string(st.st_mtime) + " " +
                 std::to_string((st.st_mode & 0200) != 0);
    }
  }
  return out;
}

// Every path below root as a file or directory entry (the mapping
// AppendFiles makes).
void addTree(ZipHolder& zip, const fs::path& host, const std::string& windows) {
  for (auto it = fs::recursive_directory_iterator(host); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), host).generic_string();
    std::string win = windows + "\\" + rel;
    for (auto& c : win)
      if (c == '/') c = '\\';
    MultiString name(rel.c_str()), path(win.c_str());
    zip.system().addEntry(ZipEntryFile::createFromFile(&zip.system(), zip.impl().instanceNumber(),
                                                       it->is_directory(), name, path));
  }
}

void unlockTree(const fs::path& root) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it)
    fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ec);
}

TEST(SfxExe, EmptyArchiveIsHousingThenArchive) {
  ZipFolder dir("sfx_empty");
  ZipHolder zip;
  MultiString out(dir.win("empty.exe").c_str());
  ASSERT_TRUE(zip.impl().WriteExe(out, nullptr)) << logOf(zip.impl());
  const std::string exe = ks::test::ReadFile(dir.hostOf("empty.exe"));
  ByteBuffer housing;
  ASSERT_TRUE(SfxRuntime::getHousing(housing));
  ASSERT_GT(exe.size(), housing.getSize());
  EXPECT_EQ(exe.substr(0, 2), "MZ");
  EXPECT_EQ(exe.find(marker()), housing.getSize());
  EXPECT_EQ(exe.substr(exe.size() - 5), std::string("\x9B\xE5\x27\x6D\x00", 5));
  MultiString created;
  EXPECT_TRUE(zip.impl().sfxConfig.getValue("VersionCreatedBy", created));
  EXPECT_STREQ(created.getUtf8(), "15.0.0");
  MultiString dest(dir.win("out").c_str());
  EXPECT_TRUE(zip.impl().ExtractExe(out, dest, nullptr)) << logOf(zip.impl());
}

// Files and directories on disk, data entries and the entries of an
// opened archive, plain and with every AES key length.
TEST(SfxExe, RoundTripsTreesPlainAndEncrypted) {
  ZipFolder dir("sfx_round");
  makeTree(dir.hostOf("src"));
  const auto want = describe(dir.hostOf("src"));
  for (int bits : {0, 128, 192, 256}) {
    SCOPED_TRACE(bits);
    const std::string tag = std::to_string(bits);
    ZipHolder zip;
    addTree(zip, dir.hostOf("src"), dir.win("src"));
    if (bits) {
      zip.system().encryption = 4;
      zip.impl().setCipherKeyLength(bits);
      MultiString pw("s3cret pass");
      zip.impl().setPassword(pw);
    }
    MultiString exe(dir.win("t" + tag + ".exe").c_str()), dest(dir.win("out" + tag).c_str());
    ASSERT_TRUE(zip.impl().WriteExe(exe, nullptr)) << logOf(zip.impl());
    const std::string bytes = ks::test::ReadFile(dir.hostOf("t" + tag + ".exe"));
    const std::size_t at = bytes.find(marker());
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(bytes[at + 12], bits ? 1 : 0);
    EXPECT_EQ(bytes[at + 13], bits <= 128 ? 0 : bits == 192 ? 1 : 2);
    ZipHolder reader;
    if (bits) {
      MultiString pw("s3cret pass");
      reader.impl().setPassword(pw);
    }
    ASSERT_TRUE(reader.impl().ExtractExe(exe, dest, nullptr)) << logOf(reader.impl());
    EXPECT_EQ(describe(dir.hostOf("out" + tag)), want);
    unlockTree(dir.hostOf("out" + tag));
  }
  unlockTree(dir.hostOf("src"));
}

TEST(SfxExe, EntriesOfAnOpenedArchiveAndDataEntries) {
  if (!ks::test::haveProgram("zip")) GTEST_SKIP() << "zip is not installed";
  ZipFolder dir("sfx_mapped");
  ks::test::WriteFile(dir.hostOf("src/a/one.txt"), std::string(200000, 'x'));
  ks::test::WriteFile(dir.hostOf("src/a/empty"), "");
  ks::test::WriteFile(dir.hostOf("src/b.gif"), "GIF89a not really");
  const fs::path zipFile = dir.hostOf("peer.zip");
  ASSERT_EQ(ks::test::runProgram({"sh", "-c", "cd '" + dir.hostOf("src").string() + "' && zip -q -r -6 '" +
                                                 zipFile.string() + "' ."},
                                  ks::test::TestRoot() / "zip-said.txt"),
            0);
  ZipHolder zip;
  ASSERT_GT(zip.mapArchive(dir.win("peer.zip")), 0);
  ASSERT_TRUE(zip.addData("mem/data.txt", "from memory"));
  MultiString exe(dir.win("m.exe").c_str()), dest(dir.win("out").c_str());
  ASSERT_TRUE(zip.impl().WriteExe(exe, nullptr)) << logOf(zip.impl());
  ZipHolder reader;
  ASSERT_TRUE(reader.impl().ExtractExe(exe, dest, nullptr)) << logOf(reader.impl());
  EXPECT_EQ(ks::test::ReadFile(dir.hostOf("out/a/one.txt")), std::string(200000, 'x'));
  EXPECT_TRUE(fs::is_regular_file(dir.hostOf("out/a/empty")));
  EXPECT_EQ(ks::test::ReadFile(dir.hostOf("out/b.gif")), "GIF89a not really");
  EXPECT_EQ(ks::test::ReadFile(dir.hostOf("out/mem/data.txt")), "from memory");
}

TEST(SfxExe, PasswordFailures) {
  ZipFolder dir("sfx_password");
  ZipHolder zip;
  ASSERT_TRUE(zip.addData("f.txt", "secret data"));
  zip.system().encryption = 4;
  MultiString exe(dir.win("p.exe").c_str());
  // Encrypted without a password: nothing is left, an older target stays.
  ks::test::WriteFile(dir.hostOf("p.exe"), "older");
  EXPECT_FALSE(zip.impl().WriteExe(exe, nullptr));
  EXPECT_TRUE(has(logOf(zip.impl()), "Need password to write encrypted EXE")) << logOf(zip.impl());
  EXPECT_EQ(ks::test::ReadFile(dir.hostOf("p.exe")), "older");
  MultiString created;
  EXPECT_TRUE(zip.impl().sfxConfig.getValue("VersionCreatedBy", created));
  EXPECT_STREQ(created.getUtf8(), "15.0.0");
  std::size_t files = 0;
  for (auto& e : fs::directory_iterator(dir.host)) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);

  MultiString pw(" right ");
  zip.impl().setPassword(pw);
  ASSERT_TRUE(zip.impl().WriteExe(exe, nullptr)) << logOf(zip.impl());
  struct Case {
    const char* password;
    bool ok;
  } cases[] = {{"wrong", false}, {"", false}, {"right", true}, {"  right\t", true}};
  int i = 0;
  for (const Case& c : cases) {
    ZipHolder reader;
    MultiString p(c.password);
    reader.impl().setPassword(p);
    const std::string out = "out" + std::to_string(i++);
    MultiString dest(dir.win(out).c_str());
    EXPECT_EQ(reader.impl().ExtractExe(exe, dest, nullptr), c.ok) << c.password;
    if (c.ok) {
      EXPECT_EQ(ks::test::ReadFile(dir.hostOf(out + "/f.txt")), "secret data");
    } else {
      EXPECT_TRUE(has(logOf(reader.impl()), "Decryption password is incorrect.")) << logOf(reader.impl());
      EXPECT_FALSE(fs::exists(dir.hostOf(out)));
    }
  }
}

TEST(SfxExe, ExtractRefusesWhatIsNoSelfExtractor) {
  ZipFolder dir("sfx_notone");
  ks::test::WriteFile(dir.hostOf("plain.exe"), "MZ just a program");
  ZipHolder zip;
  MultiString exe(dir.win("plain.exe").c_str()), dest(dir.win("out").c_str()), missing(dir.win("none.exe").c_str());
  EXPECT_FALSE(zip.impl().ExtractExe(exe, dest, nullptr));
  EXPECT_TRUE(has(logOf(zip.impl()), "Failed to find marker in exe.")) << logOf(zip.impl());
  EXPECT_FALSE(zip.impl().ExtractExe(missing, dest, nullptr));
  EXPECT_TRUE(has(logOf(zip.impl()), "Failed to open exe")) << logOf(zip.impl());
}

TEST(SfxExe, WriteExe2WithTheCallersHousing) {
  ZipFolder dir("sfx_two");
  ZipHolder zip;
  ASSERT_TRUE(zip.addData("x.txt", "x"));
  // A housing without the placeholders cannot be used.
  ks::test::WriteFile(dir.hostOf("bare.exe"), "MZ no version resource");
  MultiString bare(dir.win("bare.exe").c_str()), out(dir.win("two.exe").c_str()), pw("pw");
  EXPECT_FALSE(zip.impl().WriteExe2(bare, out, false, 128, pw, nullptr));
  EXPECT_TRUE(has(logOf(zip.impl()), "Failed to find version info item in EXE")) << logOf(zip.impl());
  EXPECT_TRUE(has(logOf(zip.impl()), "CompanyName")) << logOf(zip.impl());
  EXPECT_FALSE(fs::exists(dir.hostOf("two.exe")));

  MultiString housingPath;
  NullLog quiet;
  ASSERT_TRUE(zip.impl().writeHousingToTempFile(housingPath, quiet));
  struct Case {
    int keyLength;
    int code;
  } cases[] = {{0, 0}, {128, 0}, {160, 1}, {256, 2}, {300, 2}};
  for (const Case& c : cases) {
    ASSERT_TRUE(zip.impl().WriteExe2(housingPath, out, true, c.keyLength, pw, nullptr)) << logOf(zip.impl());
    const std::string bytes = ks::test::ReadFile(dir.hostOf("two.exe"));
    const std::size_t at = bytes.find(marker());
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(bytes[at + 13], c.code) << c.keyLength;
    EXPECT_EQ(zip.impl().sfxConfig.getNumber("KeyLength"), c.keyLength);
    EXPECT_TRUE(zip.impl().sfxConfig.getFlag("Encryption"));
  }
  FileSys::deleteFile(housingPath, nullptr);
}

// Version texts, icon and layout as pefile and wrestool read them.
TEST(SfxExe, HousingAsPeToolsSeeIt) {
  const std::string& python = pe_test::pefilePython();
  if (python.empty() || !ks::test::haveProgram("wrestool")) GTEST_SKIP() << "pefile or wrestool is not installed";
  ZipFolder dir("sfx_pe");
  ZipHolder zip;
  ASSERT_TRUE(zip.addData("x.txt", "x"));
  zip.impl().sfxConfig.setValue("InternalName", "0123456789012345678901234567890123456789");
  zip.impl().sfxConfig.setValue("CompanyName", "Acme");
  zip.impl().sfxConfig.setValue("FileDecription", "Described");
  zip.impl().sfxConfig.setValue("FileDescription", "Not this key");
  zip.impl().sfxConfig.setValue("ProductName", "Caf\xc3\xa9 \xf0\x9f\x98\x80");
  pe_test::writeFile(dir.hostOf("icon.ico"), pe_test::makeIco({"16x16x32", "32x32x32"}));
  MultiString icon(dir.win("icon.ico").c_str());
  zip.impl().sfxConfig.setValue("IconFile", icon.getUtf8());
  MultiString exe(dir.win("v.exe").c_str());
  ASSERT_TRUE(zip.impl().WriteExe(exe, nullptr)) << logOf(zip.impl());

  const std::string script =
      "import pefile, struct, sys\n"
      "data = open(sys.argv[1], 'rb').read()\n"
      "pe = pefile.PE(data=data)\n"
      "print('machine', hex(pe.FILE_HEADER.Machine))\n"
      "print('subsystem', pe.OPTIONAL_HEADER.Subsystem)\n"
      "print('last', pe.sections[-1].Name.rstrip(b'\\0').decode())\n"
      "end = max(s.PointerToRawData + s.SizeOfRawData for s in pe.sections)\n"
      "print('marker', data[:end].find(struct.pack('<II', 0x5A738E1C, 0xC4B917E6)) < 0)\n"
      "for fi in pe.FileInfo[0]:\n"
      "  for st in getattr(fi, 'StringTable', []):\n"
      "    for k, v in st.entries.items():\n"
      "      print('item', k.decode(), '[' + v.decode('utf-8') + ']')\n";
  pe_test::writeFile(dir.hostOf("check.py"), script);
  std::string said;
  ASSERT_EQ(pe_test::runCapture({python, dir.hostOf("check.py").string(), dir.hostOf("v.exe").string()}, said), 0)
      << said;
  EXPECT_TRUE(has(said, "machine 0x14c")) << said;
  EXPECT_TRUE(has(said, "subsystem 2")) << said;
  EXPECT_TRUE(has(said, "last .rsrc")) << said;
  EXPECT_TRUE(has(said, "marker True")) << said;
  EXPECT_TRUE(has(said, "item InternalName [01234567890123456789012345678901]")) << said;
  EXPECT_TRUE(has(said, "item CompanyName [Acme" + std::string(28, ' ') + "]")) << said;
  EXPECT_TRUE(has(said, "item FileDescription [Described" + std::string(41, ' ') + "]")) << said;
  // A character outside the BMP counts two units (pefile shows each).
  EXPECT_TRUE(has(said, "item ProductName [Caf\xc3\xa9 \\ud83d\\ude00" + std::string(42, ' ') + "]")) << said;
  EXPECT_TRUE(has(said, "item FileVersion [15.0.0.0]")) << said;

  const auto listed = pe_test::wrestoolList(dir.hostOf("v.exe"));
  int icons = 0, groups = 0;
  for (const std::string& line : listed) {
    icons += line.rfind("3 ", 0) == 0 || line.rfind("icon ", 0) == 0;
    groups += line.rfind("14 ", 0) == 0 || line.rfind("group_icon ", 0) == 0;
  }
  std::string all;
  for (const auto& l : listed) all += l + "|";
  EXPECT_EQ(groups, 1) << all;
  EXPECT_EQ(icons, 2) << all;

  // An icon file that is none: the housing's own icon stays.
  ks::test::WriteFile(dir.hostOf("bad.ico"), "not an icon");
  MultiString bad(dir.win("bad.ico").c_str());
  zip.impl().sfxConfig.setValue("IconFile", bad.getUtf8());
  ASSERT_TRUE(zip.impl().WriteExe(exe, nullptr)) << logOf(zip.impl());
  EXPECT_TRUE(has(logOf(zip.impl()), "Failed to use custom icon")) << logOf(zip.impl());
  ZipHolder reader;
  MultiString dest(dir.win("out").c_str());
  EXPECT_TRUE(reader.impl().ExtractExe(exe, dest, nullptr)) << logOf(reader.impl());
  EXPECT_EQ(ks::test::ReadFile(dir.hostOf("out/x.txt")), "x");
}

TEST(SfxExe, PublicClassReachesTheWriters) {
  ZipFolder dir("sfx_public");
  VxZip zip;
  ASSERT_TRUE(zip.NewZip(dir.win("unused.zip").c_str()));
  std::unique_ptr<VxZipEntry> entry(zip.AppendString("hello.txt", "hello"));
  ASSERT_NE(entry, nullptr);
  VxByteData memory;
  ASSERT_TRUE(zip.WriteExeToMemory(&memory));
  EXPECT_GT(memory.get_Size(), 1000);
  ASSERT_TRUE(zip.WriteExe(dir.win("pub.exe").c_str()));
  VxZip reader;
  ASSERT_TRUE(reader.ExtractExe(dir.win("pub.exe").c_str(), dir.win("out").c_str()));
  EXPECT_EQ(ks::test::ReadFile(dir.hostOf("out/hello.txt")), "hello");
  EXPECT_FALSE(zip.WriteExeToMemory(nullptr));
}

class ExeEvents : public ProgressEventSink {
 public:
  void progressInfo(const char* name, const char* value) override { infos.push_back(std::string(name) + "=" + value); }
  void percentDone(std::uint32_t pct, bool*) override { lastPercent = pct; }
  void writeZipBegin() override { infos.push_back("writeZipBegin()"); }
  void writeZipEnd() override { infos.push_back("writeZipEnd()"); }
  std::vector<std::string> infos;
  std::uint32_t lastPercent = 0;
};

TEST(SfxExe, EventsOfWritingAndExtracting) {
  ZipFolder dir("sfx_events");
  ZipHolder zip;
  ASSERT_TRUE(zip.addNewDir("d"));
  ASSERT_TRUE(zip.addData("d/f.txt", std::string(300000, 'f')));
  MultiString exe(dir.win("e.exe").c_str()), dest(dir.win("out").c_str());
  ExeEvents writing;
  ASSERT_TRUE(zip.impl().WriteExe(exe, &writing)) << logOf(zip.impl());
  const std::vector<std::string> writeWant = {"writeZipBegin()", "writeExeBegin=writeExeBegin", "writeZipEnd()",
                                              "writeExeEnd=writeExeEnd"};
  EXPECT_EQ(writing.infos, writeWant);
  EXPECT_EQ(writing.lastPercent, 100u);
  ExeEvents extracting;
  ZipHolder reader;
  ASSERT_TRUE(reader.impl().ExtractExe(exe, dest, &extracting)) << logOf(reader.impl());
  const std::vector<std::string> extractWant = {"unzipBegin=unzipBegin",
                                                "extractExe.DirCreated=" + dir.win("out\\d"),
                                                "extractExe.Extracted=" + dir.win("out\\d\\f.txt"), "unzipEnd=unzipEnd"};
  EXPECT_EQ(extracting.infos, extractWant);
}

// The housing built for x86-64 runs under Wine with silent settings: it
// extracts the tree and starts the setup program from it.
TEST(SfxExe, HousingRunsUnderWine) {
  auto find = [](const char* name, const char* fallback) -> std::string {
    if (ks::test::haveProgram(name)) return name;
    return access(fallback, X_OK) == 0 ? fallback : "";
  };
  const std::string wine = find("wine64", "/usr/lib/wine/wine64");
  const std::string wineserver = find("wineserver", "/usr/lib/wine/wineserver64");
  const bool tools = !wine.empty() && !wineserver.empty() && ks::test::haveProgram("x86_64-w64-mingw32-g++") &&
                     ks::test::haveProgram("timeout") && ks::test::haveProgram("diff");
  if (!tools) GTEST_SKIP() << "wine64 or the 64-bit mingw-w64 compiler is not installed";
  ZipFolder dir("sfx_wine");
  const fs::path work = dir.host;
  const fs::path said = ks::test::TestRoot() / "wine-build.txt";
  const fs::path builder = ks::test::SourceDir() / "toolkit/zip/sfx/housing/build_housing.py";
  ASSERT_EQ(ks::test::runProgram({"python3", builder.string(), "x86_64", (work / "housing64.exe").string()}, said), 0)
      << ks::test::ReadFile(said);
  // The setup program writes its arguments where the test can see them.
  pe_test::writeFile(work / "setup.c",
                     "#include <stdio.h>\n"
                     "int main(int argc, char** argv) {\n"
                     "  FILE* f = fopen(argc > 1 ? argv[1] : \"ran.txt\", \"w\");\n"
                     "  if (!f) return 1;\n"
                     "  fputs(\"setup ran\", f);\n"
                     "  return fclose(f);\n"
                     "}\n");
  makeTree(work / "src");
  ASSERT_EQ(ks::test::runProgram({"x86_64-w64-mingw32-gcc", "-O2", (work / "setup.c").string(), "-o",
                                  (work / "src/docs/setup.exe").string()},
                                 said),
            0)
      << ks::test::ReadFile(said);

  ZipHolder zip;
  addTree(zip, work / "src", dir.win("src"));
  for (const char* key : {"ShowMain", "ShowProgress", "ShowFin"}) zip.impl().sfxConfig.setFlag(key, false);
  const std::string zdrive = "Z:" + (work / "out").string();
  std::string unzipDir = zdrive, ranFile = "Z:" + (work / "ran.txt").string();
  for (std::string* s : {&unzipDir, &ranFile})
    for (auto& c : *s)
      if (c == '/') c = '\\';
  zip.impl().sfxConfig.setValue("UnzipDir", unzipDir.c_str());
  zip.impl().sfxConfig.setValue("SetupExe", "docs\\setup.exe");
  zip.impl().sfxConfig.setValue("SetupExeArgs", ("\"" + ranFile + "\"").c_str());
  MultiString housing(dir.win("housing64.exe").c_str()), exe(dir.win("run.exe").c_str()), pw;
  ASSERT_TRUE(zip.impl().WriteExe2(housing, exe, false, 128, pw, nullptr)) << logOf(zip.impl());

  // A fresh prefix in the test's folder, headless; a time limit on the run.
  const std::vector<std::string> env = ks::test::WineEnvironment(work);
  ASSERT_TRUE(ks::test::BootWinePrefix(wine, wineserver, env, said)) << ks::test::ReadFile(said);
  const fs::path out = work / "wine-run.txt";
  const int status = ks::test::runProgram({"timeout", "240", wine, (work / "run.exe").string()}, out, env);
  ks::test::runProgram({wineserver, "-k"}, said, env);
  ks::test::runProgram({wineserver, "-w"}, said, env);
  EXPECT_EQ(status, 0) << ks::test::ReadFile(out);
  // The extracted tree equals the source, byte for byte.
  EXPECT_EQ(ks::test::runProgram({"diff", "-r", (work / "src").string(), (work / "out").string()}, said), 0)
      << ks::test::ReadFile(said);
  EXPECT_EQ(ks::test::ReadFile(work / "ran.txt"), "setup ran");
  unlockTree(work);
}

}  // namespace
