// Each program of examples/ run as a user would run it, its output and exit
// status checked: the answers a reader of the example is promised, and a
// clear failure on bad input.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"

namespace fs = std::filesystem;

namespace {

// The host path of the built example, taken from the build's output folder, so the programs must
// be built before these tests run.
fs::path example(const std::string& name) { return ks::test::BinaryDir() / "examples" / name; }

// Drive C: of the machine the test process runs in.
fs::path driveC() { return fs::path(std::getenv("KEYSTONE_ROOT")) / "drives" / "C"; }

// What one run left behind: the status runProgram returned and the standard output with its line
// ends reduced to LF.
struct Run {
  int status;
  std::string out;
};

// The program's path goes first as argv[0], then the arguments as given. Output lands in
// stdout.txt in a temporary folder named after the program and is read back after the run has
// ended.
Run run(const std::string& name, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {example(name).string()};
  argv.insert(argv.end(), args.begin(), args.end());
  const fs::path out = ks::test::MakeTempDir("out-" + name) / "stdout.txt";
  const int status = ks::test::runProgram(argv, out);
  // The toolkit ends the lines it writes with CR LF, as on Windows.
  std::string text = ks::test::ReadFile(out);
  // Erasing one character at the match removes the CR and keeps the LF, so "a\r\nb" becomes
  // "a\nb". The search starts over each time and ends when no pair is left; a CR without an LF
  // after it stays.
  for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
  return {status, text};
}

// One row of a table: what names the row in a failure message, and status and out must both match
// exactly.
struct Case {
  const char* what;
  const char* program;
  std::vector<std::string> args;
  int status;
  std::string out;
};

// EXPECT rather than ASSERT, so a failing row is reported and the rows after it still run.
void runCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const Run r = run(c.program, c.args);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.out, c.out) << c.what;
  }
}

}  // namespace

// The digests are those of Python's hashlib and hmac; the ciphertext and tag
// those of Python's cryptography (AESGCM, associated data "example").
TEST(Examples, AnswerAsPromised) {
  // The files are written through the host path, while the programs get the Windows path. The
  // empty file is asked for as HASHING\Empty.TXT, so that row also checks that the case of a path
  // does not matter.
  ks::test::WriteFile(driveC() / "hashing" / "abc.txt", "abc");
  ks::test::WriteFile(driveC() / "hashing" / "empty.txt", "");
  // Hex digits, two for a byte: the key is 16 bytes and the iv 12. The ciphertext expected below
  // has 28 digits, 14 bytes, the length of "attack at dawn".
  const std::string key = "000102030405060708090a0b0c0d0e0f", iv = "000102030405060708090a0b";
  // The statuses follow one pattern: 0 for an answer, 1 for input that cannot be read or parsed, 2
  // for arguments that are missing or malformed. The failing rows expect nothing on standard
  // output. A name not found in the XML still counts as an answer and gives 0.
  runCases({
      {"hash of abc", "hash_file", {"C:\\hashing\\abc.txt", "key"}, 0,
       "sha256 BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD\n"
       "hmac-sha256 9C196E32DC0175F86F4B1CB89289D6619DE6BEE699E4C378E68309ED97A1A6AB\n"},
      {"hash of an empty file", "hash_file", {"C:\\HASHING\\Empty.TXT", "k"}, 0,
       "sha256 E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855\n"
       "hmac-sha256 8BB990C40A7D61CB97597A942125025BE50AC8BEB74436E3735B98893A7F6620\n"},
      {"hash of a missing file", "hash_file", {"C:\\hashing\\none.txt", "key"}, 1, ""},
      {"AES-GCM both ways", "aes_gcm", {key, iv, "attack at dawn"}, 0,
       "ciphertext F218D3AF0570D7353FF205EB41CD\ntag BEB865D0217F8280F1C9E353466CB8B9\n"
       "decrypted attack at dawn\nforged tag refused\n"},
      {"AES-GCM key that is no hex", "aes_gcm", {"xyz", iv, "text"}, 2, ""},
      {"JSON read and written", "json_edit", {R"({"name":"backup","files":[{"size":3},{"size":12}]})"}, 0,
       "name backup\nfiles 2\nsize 3\nsize 12\n"
       R"({"name":"backup","files":[{"size":3},{"size":12}],"count":2,"tool":{"version":"1.0"}})"
       "\n{\n  \"name\": \"backup\",\n  \"files\": [\n    {\n      \"size\": 3\n    },\n    {\n      \"size\": 12\n"
       "    }\n  ],\n  \"count\": 2,\n  \"tool\": {\n    \"version\": \"1.0\"\n  }\n}\n"},
      {"JSON that does not parse", "json_edit", {R"({"name":)"}, 1, ""},
      {"XML searched and written", "xml_edit",
       {R"(<backup><file size="3">a.txt</file><note/><file size="12">b.txt</file></backup>)", "b.txt"}, 0,
       "file a.txt size 3\nfile b.txt size 12\nfound b.txt in <file>\n"
       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<backup>\n    <file size=\"3\">a.txt</file>\n    <note/>\n"
       "    <file size=\"12\" found=\"yes\">b.txt</file>\n    <summary>\n        <count>2</count>\n"
       "    </summary>\n</backup>\n"},
      {"XML without the name searched", "xml_edit", {"<backup><file>a.txt</file></backup>", "c.txt"}, 0,
       "file a.txt size \nno file c.txt\n<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<backup>\n"
       "    <file>a.txt</file>\n    <summary>\n        <count>1</count>\n    </summary>\n</backup>\n"},
      {"echo of two lines", "socket_echo", {"hello", "two words"}, 0, "echo hello\necho two words\n"},
      {"echo of nothing", "socket_echo", {}, 0, ""},
      {"a usage error", "zip_folder", {"C:\\only.zip"}, 2, ""},
  });
}

// The archive lists what the folder holds, and unzip finds it sound.
TEST(Examples, ZipAFolderAndListIt) {
  // The lengths matter: "abc" is 3 bytes and "hello world\n" is 12, the sizes the listing must
  // show.
  ks::test::WriteFile(driveC() / "zipping" / "docs" / "a.txt", "abc");
  ks::test::WriteFile(driveC() / "zipping" / "docs" / "sub" / "b.txt", "hello world\n");
  // The archive is placed beside the docs folder and not in it, so it cannot turn up in its own
  // listing. Names are expected relative to the folder, with forward slashes and a trailing one
  // for a directory of size 0.
  runCases({
      {"a folder", "zip_folder", {"C:\\zipping\\docs.zip", "C:\\zipping\\docs"}, 0,
       "3 F a.txt\n0 D sub/\n12 F sub/b.txt\n"},
      {"a missing folder", "zip_folder", {"C:\\zipping\\none.zip", "C:\\zipping\\none"}, 1, ""},
  });
  // GTEST_SKIP leaves the test here, after the listing has been checked, so a machine without
  // unzip still runs the rows above.
  if (!ks::test::haveProgram("unzip")) GTEST_SKIP() << "unzip is not installed";
  const fs::path out = ks::test::MakeTempDir("unzip") / "out.txt";
  // With -t unzip reads every entry and compares its checksum without extracting it; exit status 0
  // means it found no error. The archive is the one the first row made.
  EXPECT_EQ(ks::test::runProgram({"unzip", "-tq", (driveC() / "zipping" / "docs.zip").string()}, out), 0);
}

// A chain made by openssl: trusted at its own root, refused at a root of the
// same name with another key.
TEST(Examples, VerifyACertificateChain) {
  // Everything below depends on files openssl makes, so the skip comes before any work.
  if (!ks::test::haveProgram("openssl")) GTEST_SKIP() << "openssl is not installed";
  const fs::path dir = driveC() / "pki";
  fs::create_directories(dir);
  // In the raw string \n stays two characters, which printf in the shell then expands. The folder
  // is spliced in between quotes, and set -e ends the script at the first failing command, so its
  // exit status tells whether every file was made.
  const std::string script = R"(set -e
cd ")" + dir.string() + R"("
exec 2>openssl.err
printf '[ca]\nbasicConstraints=critical,CA:true\nkeyUsage=critical,keyCertSign\n[leaf]\nbasicConstraints=CA:false\n' > ext.cnf
for k in root int leaf forged; do openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out $k.key; done
for r in root forged; do
  openssl req -x509 -new -key $r.key -subj "/CN=Example Root" -days 30 -out $r.pem \
    -addext basicConstraints=critical,CA:true -addext keyUsage=critical,keyCertSign
done
openssl req -new -key int.key -subj "/CN=Example Intermediate" -out int.csr
openssl x509 -req -in int.csr -CA root.pem -CAkey root.key -set_serial 2 -days 30 -extfile ext.cnf -extensions ca -out int.pem
openssl req -new -key leaf.key -subj "/CN=leaf.example.com" -out leaf.csr
openssl x509 -req -in leaf.csr -CA int.pem -CAkey int.key -set_serial 3 -days 30 -extfile ext.cnf -extensions leaf -out leaf.pem
cat int.pem root.pem > issuers.pem
openssl pkcs12 -export -inkey leaf.key -in leaf.pem -certfile issuers.pem -passout pass:secret -out leaf.pfx
)";
  // ASSERT, since the rows below mean nothing without the files. The script sends its errors to
  // openssl.err, which is printed when it fails.
  ASSERT_EQ(ks::test::runProgram({"bash", "-c", script}, dir / "script.txt"), 0)
      << ks::test::ReadFile(dir / "openssl.err");
  // Both roots give the same three names, because the chain comes from leaf.pfx, which carries the
  // intermediate and the real root. Only the root file passed last differs, so a check by name
  // alone would wrongly accept forged.pem.
  const std::string names = "0 leaf.example.com\n1 Example Intermediate\n2 Example Root\n";
  runCases({
      {"its own root", "cert_chain", {"C:\\pki\\leaf.pfx", "secret", "C:\\pki\\root.pem"}, 0,
       names + "signatures hold\nroot trusted\n"},
      {"a root of the same name", "cert_chain", {"C:\\pki\\leaf.pfx", "secret", "C:\\pki\\forged.pem"}, 1,
       names + "signatures fail\nroot not trusted\n"},
      {"a wrong password", "cert_chain", {"C:\\pki\\leaf.pfx", "wrong", "C:\\pki\\root.pem"}, 1, ""},
  });
}
