// Extraction end to end: archives built here with zip_builder.h (every field
// under the test's control), made by Info-ZIP at test time, or taken from the
// corpus, extracted into a scratch destination. Every test also checks that
// nothing beside the destination changed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "scratch_tree.h"
#include "zip/extract/extract.h"
#include "zip/extract/permission_list.h"
#include "zip_builder.h"

namespace zv::zip {
namespace {

using testing::ScratchDir;

// ZIP host system codes, stored in the high byte of "version made by". They select how an entry's
// external attributes are read: with kUnix the mode is in the upper 16 bits, with kDos the low
// byte holds DOS attribute bits.
constexpr uint8_t kUnix = 3;
constexpr uint8_t kDos = 0;

// What a test says about one archive entry; build_archive turns it into the builder's own entry
// type. Several tests initialise it by position, so the order of the fields matters.
struct Entry {
  std::string name;
  std::string data;
  uint32_t external_attributes = 0;
  uint8_t creator = kUnix;
  std::optional<uint32_t> crc;  // the true CRC-32 unless set
};

// The mode goes into the upper half of the attributes: 0100644 is 0x81A4, giving 0x81A40000. It is
// widened to uint32_t before the shift because a uint16_t would promote to int, which cannot hold
// that value.
Entry file(std::string name, std::string data, uint16_t mode = 0100644) {
  return Entry{std::move(name), std::move(data), uint32_t{mode} << 16, kUnix, std::nullopt};
}
// No separator is added here, so callers write the trailing "/" or "\" themselves as part of the
// name.
Entry dir(std::string name, uint16_t mode = 040755) {
  return Entry{std::move(name), "", uint32_t{mode} << 16, kUnix, std::nullopt};
}
// A link is stored as an entry whose data is the target text and whose mode has the symlink type,
// 0120000, plus 0777.
Entry link(std::string name, std::string target) {
  return Entry{std::move(name), std::move(target), uint32_t{0120777} << 16, kUnix, std::nullopt};
}

// Stored entries (or deflated ones, with `method` 8), UTF-8 names.
std::string build_archive(const std::vector<Entry>& entries, uint16_t method = 0) {
  ziptest::ZipBuilder zip;
  for (const Entry& e : entries) {
    ziptest::Entry entry;
    entry.name = e.name;
    entry.content = e.data;
    entry.method = method;
    // Bit 11 of the general purpose flags declares the name to be UTF-8.
    entry.flags = 0x0800;
    // High byte the host, low byte the specification version, where 20 means 2.0. For kUnix that
    // is 3 << 8 | 20 = 0x0314. The arithmetic is done in int, so the result is narrowed back
    // explicitly.
    entry.version_made_by = static_cast<uint16_t>(uint16_t{e.creator} << 8 | 20);
    entry.external_attributes = e.external_attributes;
    entry.crc32_override = e.crc;
    zip.add(std::move(entry));
  }
  return zip.build().bytes;
}

// Gives each test a scratch tree with an "outside" directory next to the destination. A test
// describes entries, build_archive makes the bytes, and extract_bytes opens and extracts them and
// returns the error text, or "" on success. Repeated calls within one test share dest_, so later
// archives meet what earlier ones left there. SetUp and TearDown bracket this with snapshots of
// everything but the destination.
class ExtractTest : public ::testing::Test {
 protected:
  // The destination is only named here, not created: tests that need it beforehand make it
  // themselves, and the others rely on extraction to create it.
  void SetUp() override {
    testing::make_dir(scratch_ / "outside");
    testing::write_file(scratch_ / "outside/keep", "outside");
    dest_ = scratch_ / "dest";
    before_ = outside_of_destination();
  }
  // A test that changes something beside the destination on purpose has to take before_ again
  // afterwards, as InfoZipTreeRoundTrip does, or this comparison fails.
  void TearDown() override { EXPECT_EQ(outside_of_destination(), before_); }

  std::map<std::string, std::string> outside_of_destination() const {
    auto all = testing::snapshot(scratch_.path());
    for (auto it = all.begin(); it != all.end();) {
      // Drops "dest" and whatever starts with "dest/", while a sibling such as "dest2" would stay
      // in the result. rfind with position 0 tests the prefix only. The loop header has no
      // increment because erase already returns the next iterator.
      it = it->first == "dest" || it->first.rfind("dest/", 0) == 0 ? all.erase(it) : std::next(it);
    }
    return all;
  }

  // "" on success, else the text JavaScript would see after the prefix.
  std::string extract_bytes(const std::string& bytes, const std::string& destination) {
    auto archive = openArchive(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    // The "open: " prefix keeps a failure to open the archive from matching a test that expects an
    // extraction error.
    if (!archive.ok()) return "open: " + archive.error().display();
    auto done = extractAll(archive.value(), destination);
    return done.ok() ? "" : done.error().display();
  }
  // Entries are stored uncompressed here; a test that wants deflate calls build_archive with
  // method 8 and passes the bytes to extract_bytes.
  std::string extract(const std::vector<Entry>& entries) { return extract_bytes(build_archive(entries), dest_); }
  std::string extract_file(const std::string& path) { return extract_bytes(testing::read_file(path), dest_); }

  // An empty relative path gives "<dest>/", the destination itself, which is how perms("") reads
  // its mode.
  std::string at(const std::string& relative) const { return dest_ + "/" + relative; }
  bool is_file(const std::string& relative) const { return S_ISREG(testing::mode_of(at(relative))); }
  bool is_dir(const std::string& relative) const { return S_ISDIR(testing::mode_of(at(relative))); }
  bool is_link(const std::string& relative) const { return S_ISLNK(testing::mode_of(at(relative))); }
  // The mask keeps the setuid, setgid and sticky bits along with the nine permission bits, so
  // 04755 can be told from 0755.
  mode_t perms(const std::string& relative) const { return testing::mode_of(at(relative)) & 07777; }

  ScratchDir scratch_;
  std::string dest_;
  std::map<std::string, std::string> before_;
};

// Complete error texts. They are compared with the std::string that extract returns, so the
// contents are compared and not the pointers.
constexpr const char* kInvalidPath = "invalid Zip archive: Invalid file path";
constexpr const char* kNotSafe = "invalid Zip archive: Symlink is not inherently safe";
constexpr const char* kTooDeep = "invalid Zip archive: Extraction followed a symlink too deep";

TEST_F(ExtractTest, NamesBecomePathsUnderTheDestination) {
  ASSERT_EQ(extract({file("a/../x", "1"), file("/etc/x", "2"), file("C:\\dir\\file", "3"), file("dir\\sub\\f", "4"),
                     file("\\\\server\\share\\unc", "5"), file("\\\\?\\C:\\verbatim", "6"), file("./dot/./f", "7")}),
            "");
  EXPECT_EQ(testing::read_file(at("x")), "1");
  EXPECT_EQ(testing::read_file(at("etc/x")), "2");
  EXPECT_EQ(testing::read_file(at("dir/file")), "3");
  EXPECT_EQ(testing::read_file(at("dir/sub/f")), "4");
  EXPECT_EQ(testing::read_file(at("unc")), "5");
  EXPECT_EQ(testing::read_file(at("verbatim")), "6");
  EXPECT_EQ(testing::read_file(at("dot/f")), "7");
  // The machine may have an /etc/x of its own, so the check fails only if that file exists and
  // holds this entry's data.
  EXPECT_FALSE(testing::exists_no_follow("/etc/x") && testing::read_file("/etc/x") == "2");
}

TEST_F(ExtractTest, NamesThatLeaveTheDestinationAreRefused) {
  // In each name but the last, some ".." has no part left to remove: in "a/../../x" the first one
  // cancels "a" and the second would climb above the destination. The NUL name needs its explicit
  // length of 3, since the literal would otherwise end after "a".
  const std::vector<std::string> names = {
      "a/../../x", "../x", "..\\x", "/../x", "C:\\..\\x", "\\\\s\\share\\..\\..\\x", std::string("a\0b", 3)};
  for (const std::string& name : names) {
    EXPECT_EQ(extract({file("ok", "fine"), file(name, "evil")}), kInvalidPath) << name;
    EXPECT_EQ(testing::read_file(at("ok")), "fine");  // earlier entries stay
  }
}

TEST_F(ExtractTest, DestinationIsCreatedWithItsAncestors) {
  const std::string deep = scratch_ / "dest/a/b/c";
  ASSERT_EQ(extract_bytes(build_archive({file("f", "x")}), deep), "");
  EXPECT_EQ(testing::read_file(deep + "/f"), "x");
  // A relative destination with "." and ".." resolves against the working directory.
  char cwd[PATH_MAX];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  // The working directory belongs to the whole process, so it is put back before the result is
  // checked. The destination "outside/../dest/./rel/" then has to be found as <scratch>/dest/rel
  // through an absolute path.
  ASSERT_EQ(::chdir(scratch_.path().c_str()), 0);
  const std::string result = extract_bytes(build_archive({file("g", "y")}), "outside/../dest/./rel/");
  ASSERT_EQ(::chdir(cwd), 0);
  EXPECT_EQ(result, "");
  EXPECT_EQ(testing::read_file(at("rel/g")), "y");
}

// The destination is a regular file here: using it as a directory gives EEXIST, and a path below
// it gives ENOTDIR. An empty destination is an error and does not stand for the current directory.
TEST_F(ExtractTest, DestinationFailures) {
  testing::write_file(scratch_ / "dest", "a file");
  EXPECT_EQ(extract({file("f", "x")}), "i/o error: File exists (os error 17)");
  EXPECT_EQ(extract_bytes(build_archive({file("f", "x")}), scratch_ / "dest/below"),
            "i/o error: Not a directory (os error 20)");
  EXPECT_EQ(extract_bytes(build_archive({file("f", "x")}), std::string("a\0b", 3)),
            "i/o error: file name contained an unexpected NUL byte");
  EXPECT_EQ(extract_bytes(build_archive({file("f", "x")}), ""), "i/o error: No such file or directory (os error 2)");
  ASSERT_EQ(::unlink((scratch_ / "dest").c_str()), 0);
}

TEST_F(ExtractTest, DestinationThroughALinkIsResolvedFirst) {
  testing::make_dir(scratch_ / "dest");
  testing::make_dir(scratch_ / "dest/real");
  testing::make_link(scratch_ / "dest/real", scratch_ / "dest/alias");
  // The link's target lies under dest/real, while the destination is spelled dest/alias. It counts
  // as inside only because the destination is resolved to dest/real before targets are compared
  // with it.
  ASSERT_EQ(extract_bytes(build_archive({link("l", dest_ + "/real/sub"), file("l/f", "x")}), scratch_ / "dest/alias"),
            "");
  EXPECT_EQ(testing::read_file(at("real/sub/f")), "x");
}

// "./" and "/" reduce to no parts and so mean the destination itself. Owner bits are added to the
// existing mode and the stored mode of 0 is ignored: 0500 | 0700 = 0700, and 0555 | 0700 = 0755.
TEST_F(ExtractTest, RootDirectoryEntries) {
  testing::make_dir(dest_);
  ASSERT_EQ(::chmod(dest_.c_str(), 0500), 0);
  EXPECT_EQ(extract({dir("./", 040000)}), "");
  EXPECT_EQ(perms(""), 0700u);
  ASSERT_EQ(::chmod(dest_.c_str(), 0555), 0);
  EXPECT_EQ(extract({dir("/", 040000)}), "");
  EXPECT_EQ(perms(""), 0755u);
}

// Neither name leaves any part, so the file would have to be written over the destination
// directory itself.
TEST_F(ExtractTest, FileEntriesThatReduceToNothing) {
  EXPECT_EQ(extract({file(".", "x")}), "i/o error: Is a directory (os error 21)");
  EXPECT_EQ(extract({file("C:", "x")}), "i/o error: Is a directory (os error 21)");
}

// Creating a link to outside is allowed; the refusal comes with the next entry that would pass
// through it, which is why "link" still exists afterwards. The rule covers a link in the middle of
// a path, a link as the last part ("./out2" is the same path as "out2") and directory entries.
TEST_F(ExtractTest, LinkOutsideThenEntryThroughIt) {
  EXPECT_EQ(extract({link("link", "/tmp"), file("link/x", "evil")}), kNotSafe);
  EXPECT_TRUE(is_link("link"));
  EXPECT_EQ(extract({link("out", scratch_ / "outside"), file("out/keep", "evil")}), kNotSafe);
  EXPECT_EQ(extract({link("out2", scratch_ / "outside/keep"), file("./out2", "evil")}), kNotSafe);
  EXPECT_EQ(extract({link("out3", scratch_ / "outside"), dir("out3/newdir/")}), kNotSafe);
}

TEST_F(ExtractTest, LinksAppearingBetweenEntriesOfOneArchive) {
  // The walk of "a" is remembered between entries; links placed under it by
  // the archive itself must still be seen by the entries that follow.
  EXPECT_EQ(extract({file("a/f1", "1"), link("a/out", scratch_ / "outside"), file("a/out/keep", "evil")}), kNotSafe);
  // Links that stay inside are followed: "b/alias/g" lands in b/sub through one link and
  // "b/alias2/i" through two. "b/sub/h" in between goes back to the plain path.
  ASSERT_EQ(extract({file("b/sub/f", "1"), link("b/alias", dest_ + "/b/sub"), file("b/alias/g", "2"),
                     file("b/sub/h", "3"), link("b/alias2", dest_ + "/b/alias"), file("b/alias2/i", "4")}),
            "");
  EXPECT_EQ(testing::read_file(at("b/sub/g")), "2");
  EXPECT_EQ(testing::read_file(at("b/sub/i")), "4");
  EXPECT_TRUE(is_link("b/alias"));
}

TEST_F(ExtractTest, AbsoluteLinkIntoTheDestination) {
  // realpath needs an existing directory. Its result is used in the target so that the link names
  // the destination in canonical form, even if the scratch path itself runs through a link.
  testing::make_dir(dest_);
  char canonical[PATH_MAX];
  ASSERT_NE(::realpath(dest_.c_str(), canonical), nullptr);
  ASSERT_EQ(extract({link("d", std::string(canonical) + "/real"), file("d/f", "content")}), "");
  EXPECT_TRUE(is_dir("real"));
  EXPECT_EQ(testing::read_file(at("real/f")), "content");
  EXPECT_TRUE(is_link("d"));
}

// The target of "l1" begins with the destination, yet its part "l2" is itself a link to /etc. The
// parts of a target are therefore walked under the same rules as the parts of an entry name.
TEST_F(ExtractTest, InsideLinkToOutsideIsNoSteppingStone) {
  EXPECT_EQ(extract({link("l2", "/etc"), link("l1", dest_ + "/l2/x"), file("l1/f", "evil")}), kNotSafe);
  EXPECT_FALSE(testing::exists_no_follow("/etc/x/f"));
  EXPECT_EQ(extract({link("m2", scratch_ / "outside"), link("m1", dest_ + "/m2"), file("m1/keep", "evil"),
                     file("m1/new", "evil")}),
            kNotSafe);
}

// Refused although "sub" is inside the destination: what counts is that the target is relative,
// not where it would lead.
TEST_F(ExtractTest, RelativeLinksAreNeverFollowed) {
  EXPECT_EQ(extract({dir("sub/"), link("link", "sub"), file("link/f", "x")}), kNotSafe);
  EXPECT_FALSE(testing::exists_no_follow(at("sub/f")));
}

TEST_F(ExtractTest, LinkChains) {
  // c1 -> c2 -> ... -> cN -> real, all absolute and inside the destination.
  for (int length = 3; length <= 5; ++length) {
    std::vector<Entry> entries;
    const std::string prefix = "n" + std::to_string(length) + "_";
    for (int k = 1; k <= length; ++k) {
      // For length 4 the links are n4_1 to n4_4 and the last points at "real", so four links are
      // followed, which is the limit; length 5 needs one more and fails. The prefix keeps the
      // chains apart, as they share one destination.
      const std::string next = k == length ? "real" : prefix + std::to_string(k + 1);
      entries.push_back(link(prefix + std::to_string(k), dest_ + "/" + next));
    }
    entries.push_back(file(prefix + "1/f", "x"));
    EXPECT_EQ(extract(entries), length <= 4 ? "" : kTooDeep) << length;
  }
  EXPECT_EQ(testing::read_file(at("real/f")), "x");
  // Cycles need no detection of their own: they use up the same allowance as a long chain and end
  // with the same error.
  EXPECT_EQ(extract({link("a", dest_ + "/b"), link("b", dest_ + "/a"), file("a/f", "x")}), kTooDeep);
  EXPECT_EQ(extract({link("self", dest_ + "/self"), file("./self", "x")}), kTooDeep);
}

// An existing link at an entry's own path is walked, not replaced. The second run therefore meets
// "rel" with its relative target and stops, and a file, directory or link entry named "exit" is
// refused like a path through it.
TEST_F(ExtractTest, SecondExtractionMeetsTheLinksOfTheFirst) {
  const std::vector<Entry> entries = {dir("sub/"), link("rel", "sub"), file("sub/f", "x")};
  ASSERT_EQ(extract(entries), "");
  EXPECT_EQ(extract(entries), kNotSafe);
  // A first extraction that leaves a link to outside: a later archive that
  // writes through that name is refused.
  ASSERT_EQ(extract({link("exit", scratch_ / "outside")}), "");
  EXPECT_EQ(extract({file("exit/keep", "evil")}), kNotSafe);
  EXPECT_EQ(extract({file("exit", "evil")}), kNotSafe);
  EXPECT_EQ(extract({dir("exit/")}), kNotSafe);
  EXPECT_EQ(extract({link("exit", "/elsewhere")}), kNotSafe);
}

TEST_F(ExtractTest, LinkEntryRules) {
  // The byte 0xFF cannot occur in UTF-8, so the target is rejected and nothing is left at the
  // link's path.
  EXPECT_EQ(extract({link("bad",
                          "tar\xff"
                          "get")}),
            "invalid Zip archive: Invalid UTF-8 as symlink target");
  EXPECT_FALSE(testing::exists_no_follow(at("bad")));
  EXPECT_EQ(extract({file("f", "x"), link("./f", "y")}), "i/o error: File exists (os error 17)");
  // Targets are created unchanged, whatever they say.
  ASSERT_EQ(extract({link("up", "../../.."), link("abs", "/etc/passwd"), link("win", "C:\\x")}), "");
  // readlink writes no terminator; the zeroed array and the length of one less than its size
  // supply it.
  char target[64] = {};
  ASSERT_GT(::readlink(at("up").c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(target, "../../..");
  EXPECT_EQ(extract({link("huge", std::string(70000, 'a'))}),
            "i/o error: symbolic link target longer than 65536 bytes");
  EXPECT_FALSE(testing::exists_no_follow(at("huge")));
  Entry bad_crc = link("crc", "target");
  bad_crc.crc = 1;
  EXPECT_EQ(extract({bad_crc}), "i/o error: Invalid checksum");
  EXPECT_FALSE(testing::exists_no_follow(at("crc")));
}

// Files are created with 0666 under the umask, here 0644, and get their final mode once all
// entries are written. The 0664 of "dos_a" shows that this later step bypasses the umask, which
// would have cleared the group write bit.
TEST_F(ExtractTest, ModesAreAppliedAtTheEnd) {
  testing::UmaskScope umask(022);
  // For a Unix entry, zero upper bits are a real mode of 0 and not a missing one, unlike the DOS
  // entry without attributes, which keeps its creation mode.
  Entry unix_zero{"zero", "z", 0x20, kUnix, std::nullopt};       // upper bits 0: mode 0
  Entry dos_read_only{"dos_ro", "r", 0x21, kDos, std::nullopt};  // read-only + archive
  Entry dos_archive{"dos_a", "a", 0x20, kDos, std::nullopt};
  Entry dos_none{"dos_none", "n", 0, kDos, std::nullopt};
  ASSERT_EQ(extract({file("exec", "#!", 0100755), file("setuid", "s", 0104755), unix_zero, dos_read_only, dos_archive,
                     dos_none, dir("d/", 040000), file("d/inner", "i", 0100600)}),
            "");
  EXPECT_EQ(perms("exec"), 0755u);
  EXPECT_EQ(perms("setuid"), 04755u);
  EXPECT_EQ(perms("zero"), 0u);
  EXPECT_EQ(perms("dos_ro"), 0444u);
  EXPECT_EQ(perms("dos_a"), 0664u);
  EXPECT_EQ(perms("dos_none"), 0644u);  // creation mode
  EXPECT_EQ(perms("d"), 0755u);         // directories never take the stored mode
  EXPECT_EQ(perms("d/inner"), 0600u);
}

// Jars published with every mode bit set on their directories (0xFFFF0010):
// directories as their names say, and no file takes such a mode (0xFFFF would
// give set-user-ID, set-group-ID and world-writable bits).
TEST_F(ExtractTest, ModesOfNoFileTypeMakeEntriesByName) {
  testing::UmaskScope umask(022);
  const Entry every_bit_dir{"META-INF/maven/", "", 0xFFFF0010u, kUnix, std::nullopt};
  const Entry every_bit_file{"META-INF/maven/pom.properties", "version=13.0\n", 0xFFFF0000u, kUnix, std::nullopt};
  ASSERT_EQ(extract({every_bit_dir, every_bit_file, file("socket", "s", 0140755), file("e000", "e", 0xE1ED),
                     file("kept", "k", 0100600)}),
            "");
  EXPECT_TRUE(is_dir("META-INF/maven"));
  EXPECT_EQ(perms("META-INF/maven"), 0755u);
  EXPECT_TRUE(is_file("META-INF/maven/pom.properties"));
  EXPECT_EQ(testing::read_file(at("META-INF/maven/pom.properties")), "version=13.0\n");
  EXPECT_EQ(perms("META-INF/maven/pom.properties"), 0644u);
  EXPECT_TRUE(is_file("socket"));
  EXPECT_EQ(perms("socket"), 0644u);
  EXPECT_TRUE(is_file("e000"));
  EXPECT_EQ(perms("e000"), 0644u);
  EXPECT_EQ(perms("kept"), 0600u);
}

TEST_F(ExtractTest, DirectoryEntriesGetOwnerPermissionsOnly) {
  // With this umask a new directory starts as 0777 & ~0277 = 0500. Adding the owner bits gives
  // 0700, so entries can be written into it, and the stored 0777 and sticky bit have no effect.
  testing::UmaskScope umask(0277);
  ASSERT_EQ(extract({dir("d/", 040777), dir("e\\", 041777)}), "");
  EXPECT_EQ(perms("d"), 0700u);
  EXPECT_EQ(perms("e"), 0700u);
}

// "blocker" is a regular file, so the last entry fails. Since modes wait for the end of a complete
// extraction, the files already written keep 0666 & ~022 = 0644.
TEST_F(ExtractTest, AFailureLeavesEarlierEntriesWithCreationModes) {
  testing::UmaskScope umask(022);
  testing::make_dir(dest_);
  testing::write_file(at("blocker"), "file");
  ASSERT_EQ(extract({file("one", "1", 0100700), file("two", "2", 0100400), dir("three/"),
                     file("three/four", "4", 0100755), file("blocker/five", "5")}),
            "i/o error: Not a directory (os error 20)");
  EXPECT_EQ(testing::read_file(at("one")), "1");
  EXPECT_EQ(perms("one"), 0644u);
  EXPECT_EQ(perms("two"), 0644u);
  EXPECT_EQ(perms("three/four"), 0644u);
  EXPECT_FALSE(testing::exists_no_follow(at("blocker/five")));
}

// Both names split into the same parts, so the later entry wins in both respects: the shorter
// content replaces the longer one with no tail left over, and the mode 0604 replaces the 0700
// recorded for that path.
TEST_F(ExtractTest, SameOutputPathFromDifferentNames) {
  ASSERT_EQ(extract({file("d/f", "first and longer", 0100700), file("d\\f", "second", 0100604)}), "");
  EXPECT_EQ(testing::read_file(at("d/f")), "second");
  EXPECT_EQ(perms("d/f"), 0604u);
}

TEST_F(ExtractTest, ExistingFilesAreTruncated) {
  testing::make_dir(dest_);
  testing::write_file(at("f"), std::string(10000, 'o'));
  ASSERT_EQ(extract({file("f", "new")}), "");
  EXPECT_EQ(testing::read_file(at("f")), "new");
}

TEST_F(ExtractTest, DeflatedEntries) {
  std::string content;
  // Generated from a fixed formula, so each run has the same content. At 3,000,000 bytes or more,
  // it also has to pass through decompression in many pieces.
  for (uint64_t i = 0; content.size() < 3000000; ++i) content += "line " + std::to_string(i * 7919 % 100003) + "\n";
  const std::string target = dest_ + "/data";
  // "data" does not exist when the link to it is made; writing "l/big" creates it as a real
  // directory.
  ASSERT_EQ(extract_bytes(build_archive({link("l", target), file("l/big", content), file("empty", "")}, 8), dest_), "");
  EXPECT_EQ(testing::read_file(at("data/big")), content);
  EXPECT_EQ(testing::read_file(at("empty")), "");
}

TEST_F(ExtractTest, BadChecksumRemovesTheFile) {
  // Larger than the write buffer, so the data reaches the file in pieces.
  std::string content;
  for (int i = 0; content.size() < 700000; ++i) content += std::to_string(i) + ",";
  Entry wrong = file("big", content);
  wrong.crc = 0xDEADBEEF;
  // Extraction stops at the bad entry: "before" stays, "big" is removed and "after" is never
  // reached.
  EXPECT_EQ(extract({file("before", "b"), wrong, file("after", "a")}), "i/o error: Invalid checksum");
  // A file with wrong contents must not stay looking like a good one.
  EXPECT_FALSE(testing::exists_no_follow(at("big")));
  EXPECT_EQ(testing::read_file(at("before")), "b");
  EXPECT_FALSE(testing::exists_no_follow(at("after")));
  // An empty file yields no data, but its checksum must still be compared: the CRC-32 of nothing
  // is 0, so 7 has to fail.
  Entry empty_bad = file("empty", "");
  empty_bad.crc = 7;
  EXPECT_EQ(extract({empty_bad}), "i/o error: Invalid checksum");
  EXPECT_FALSE(testing::exists_no_follow(at("empty")));
  ASSERT_EQ(extract({file("empty_ok", "")}), "");
  EXPECT_EQ(testing::read_file(at("empty_ok")), "");
}

TEST_F(ExtractTest, AnEntryRefusedOnOpeningIsRefusedBeforeItsName) {
  std::string bytes = build_archive({file("../evil", "x")});
  // Point the local header offset of the only central header at other bytes.
  const size_t central = bytes.find(std::string("PK\x01\x02", 4));
  ASSERT_NE(central, std::string::npos);
  // The local header offset sits 42 bytes into a central header. Offset 5 lies inside the real
  // local header, where no signature starts. The name "../evil" would be refused too, so the error
  // text shows which check runs first.
  ziptest::patch_u32(bytes, central + 42, 5);
  EXPECT_EQ(extract_bytes(bytes, dest_), "invalid Zip archive: Invalid local file header");
  // Encrypted flag in the central header.
  std::string encrypted = build_archive({file("../evil", "x")});
  // The flags are at offset 8 of the central header; 0x0801 keeps the UTF-8 bit and adds bit 0,
  // which marks the entry as encrypted.
  ziptest::patch_u16(encrypted, encrypted.find(std::string("PK\x01\x02", 4)) + 8, 0x0801);
  EXPECT_EQ(extract_bytes(encrypted, dest_), "unsupported Zip archive: Password required to decrypt file");
}

TEST_F(ExtractTest, CorpusTraversalArchives) {
  EXPECT_EQ(extract_file(ZARVIK_FIXTURES_DIR "/corpus/security/zip-slip.zip"), kInvalidPath);
  EXPECT_EQ(testing::read_file(at("good.txt")), "this is a good one\n");
  EXPECT_EQ(extract_file(ZARVIK_FIXTURES_DIR "/corpus/security/zip-slip-win.zip"), kInvalidPath);
  EXPECT_EQ(extract_file(ZARVIK_FIXTURES_DIR "/corpus/go/cve-2021-27919-dotdot.zip"), kInvalidPath);
  EXPECT_EQ(testing::snapshot(dest_).size(), 2u);  // the destination and good.txt
  ASSERT_EQ(extract_file(ZARVIK_FIXTURES_DIR "/corpus/go/cve-2021-41772-slash-names.zip"), "");
  EXPECT_EQ(testing::read_file(at("test.txt")), "hello world");
  EXPECT_FALSE(testing::exists_no_follow("/test.txt") && testing::read_file("/test.txt") == "hello world");
}

TEST_F(ExtractTest, CorpusSymlinkArchives) {
  ASSERT_EQ(extract_file(ZARVIK_FIXTURES_DIR "/corpus/libarchive/test_read_format_zip_symlink.zip"), "");
  char target[256] = {};
  ASSERT_GT(::readlink(at("symlink").c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(target, "file");
  EXPECT_EQ(testing::read_file(at("file")), "file\n");

  ASSERT_EQ(extract_file(ZARVIK_FIXTURES_DIR "/corpus/libarchive/test_read_format_zip_7z_deflate.zip"), "");
  EXPECT_TRUE(is_link("libxkbcommon-x11.so"));
  // The system follows the link for this read. Its relative target matters only to extraction,
  // which would refuse to write through it.
  EXPECT_EQ(testing::read_file(at("libxkbcommon-x11.so")).size(), 50280u);  // through the sibling link
  EXPECT_EQ(perms("libxkbcommon-x11.so.0.0.0"), 0755u);

  ASSERT_EQ(extract_file(ZARVIK_FIXTURES_DIR "/corpus/libarchive/test_read_format_zip_7z_lzma.zip"), "");
  const std::string bin = "_installdir/abc_tools/2000.9-beta11/bin/abc_measurement_analysis_sample";
  EXPECT_TRUE(is_link(bin));
  EXPECT_EQ(testing::read_file(at(bin)).size(), 250u);
  EXPECT_EQ(perms("_installdir/abc_tools/2000.9-beta11/samples/abc_measurement_analysis_sample/src/"
                  "abc_measurement_analysis_sample.py"),
            0750u);
  // Extracting again meets the existing link at the link entry's own path;
  // its relative target climbs with "..", which no walk accepts.
  EXPECT_EQ(extract_file(ZARVIK_FIXTURES_DIR "/corpus/libarchive/test_read_format_zip_7z_lzma.zip"),
            "invalid Zip archive: Invalid symlink target path");
}

TEST_F(ExtractTest, InfoZipTreeRoundTrip) {
  // A tree with files, modes, an empty directory and a relative link, zipped
  // by Info-ZIP with -y (links stored as links), must come back the same.
  const std::string tree = scratch_ / "outside/tree";
  // The archive sits beside the tree and not in it, so zip does not pack its own output.
  const std::string archive = scratch_ / "outside/tree.zip";
  const std::string script = "set -e; umask 022; mkdir -p '" + tree + "/src/deep/er' '" + tree + "/empty'; cd '" +
                             tree +
                             "'; printf 'hello' > src/a.txt; printf '#!/bin/sh' > src/deep/run.sh; chmod 755 "
                             "src/deep/run.sh; chmod 600 src/a.txt; ln -s deep/run.sh src/run; head -c 300000 "
                             "/dev/urandom > src/deep/er/blob; zip -qry -X '" +
                             archive + "' .";
  ASSERT_EQ(std::system(script.c_str()), 0);
  // The script has just filled "outside", so the reference snapshot must be taken again.
  before_ = outside_of_destination();
  // Directories do not take their stored mode, so they match the originals only if extraction runs
  // under the same umask as the script.
  testing::UmaskScope umask(022);
  ASSERT_EQ(extract_file(archive), "");
  EXPECT_EQ(testing::snapshot(dest_), testing::snapshot(tree));
}

// Another writer that exchanges each new directory "dN" with a link to the
// outside directory the moment it appears (one atomic renameat2, retried in
// a tight loop until "dN" exists), for a fixed number of directories or until
// told to stop.
class DirectorySwapper {
 public:
  DirectorySwapper(std::string dest, std::string outside, int rounds)
      : dest_(std::move(dest)), outside_(std::move(outside)), rounds_(rounds), thread_([this] { run(); }) {}
  // The flag ends both loops of run(), including the wait for a directory that never appears
  // because extraction failed early. The join must finish before the members that the thread uses
  // are destroyed.
  ~DirectorySwapper() {
    stop_ = true;
    thread_.join();
  }
  int swapped() const { return swapped_; }

 private:
  void run() {
    for (int n = 0; n < rounds_ && !stop_; ++n) {
      const std::string name = dest_ + "/d" + std::to_string(n);
      const std::string spare = dest_ + "/spare" + std::to_string(n);
      if (::symlink(outside_.c_str(), spare.c_str()) != 0) return;
      while (!stop_) {
        // Fails as long as "dN" does not exist, so the loop spins until extraction creates it.
        // After the exchange "dN" is the link and "spareN" is the directory that was just made.
        if (::renameat2(AT_FDCWD, spare.c_str(), AT_FDCWD, name.c_str(), RENAME_EXCHANGE) == 0) {
          ++swapped_;
          break;
        }
      }
    }
  }
  std::string dest_, outside_;
  int rounds_;
  std::atomic<bool> stop_{false};
  std::atomic<int> swapped_{0};
  // Must stay the last member: members are initialised in declaration order, and the thread starts
  // reading the others as soon as it is constructed.
  std::thread thread_;
};

TEST_F(ExtractTest, LinksSwappedOverNewDirectoriesAreNeverChmodedThrough) {
  // The outside directory's mode shows any chmod that reaches it (0o500 |
  // 0o700, or a stored mode). Directory entries, then files in new
  // directories; the extraction may succeed or fail, outside nothing changes.
  ASSERT_EQ(::chmod((scratch_ / "outside").c_str(), 0500), 0);
  before_ = outside_of_destination();
  std::vector<Entry> dirs;
  std::vector<Entry> files;
  for (int i = 0; i < 3000; ++i) {
    const std::string name = std::string("d").append(std::to_string(i));
    dirs.push_back(dir(name + "/", 040777));
    files.push_back(file(name + "/f", "x", 0100777));
  }
  int swapped = 0;
  for (const auto* entries : {&dirs, &files}) {
    // Each kind of entry gets a destination of its own, "run1" for the directories and "run0" for
    // the files, so no "dN" is left over from the other round.
    const std::string dest = scratch_ / ("dest/run" + std::to_string(entries == &dirs));
    // The second round finds "dest" already there, which is accepted; errno is looked at only
    // after mkdir has failed.
    ASSERT_EQ(::mkdir((scratch_ / "dest").c_str(), 0755) == 0 || errno == EEXIST, true);
    ASSERT_EQ(::mkdir(dest.c_str(), 0755), 0);
    DirectorySwapper swapper(dest, scratch_ / "outside", 3000);
    (void)extract_bytes(build_archive(*entries), dest);
    swapped += swapper.swapped();
  }
  // Without at least one exchange the checks on "outside" would pass without having tested
  // anything.
  EXPECT_GT(swapped, 0);
  EXPECT_EQ(testing::mode_of(scratch_ / "outside") & 07777, 0500u);
  // Gives the owner write access to "outside" again, and the new snapshot lets TearDown accept the
  // change of mode.
  ASSERT_EQ(::chmod((scratch_ / "outside").c_str(), 0755), 0);
  before_ = outside_of_destination();
}

TEST(PermissionList, OrdersByPartsAndAppliesChildrenFirst) {
  PathPartsLess less;
  EXPECT_TRUE(less("/a/b", "/a-b"));  // "a" < "a-b" although '/' > '-'
  EXPECT_TRUE(less("/a", "/a/b"));
  EXPECT_FALSE(less("/a/b", "/a"));
  EXPECT_FALSE(less("/a", "/a"));
  EXPECT_TRUE(less("/a/\x7f", "/a/\x80"));  // bytes compare unsigned
  EXPECT_TRUE(less("/x/a/c", "/x/ab/c"));   // they differ inside a part
  EXPECT_FALSE(less("/x/ab/c", "/x/a/c"));
  EXPECT_FALSE(less("/x//a", "/x/a"));  // an empty part means nothing

  ScratchDir scratch;
  testing::write_file(scratch / "b", "x");
  testing::write_file(scratch / "other", "x");
  const int base = ::open(scratch.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(base, 0);
  auto identity = [](const std::string& path) {
    struct stat st;
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    return FileIdentity{st.st_dev, st.st_ino};
  };
  PermissionList list;
  list.record(scratch / "b", 0100600, identity(scratch / "b"));
  list.record(scratch / "b", 0100640, identity(scratch / "b"));  // replaces
  list.record(scratch / "c", 0100600, FileIdentity{});           // missing: fails, and comes first
  ASSERT_EQ(list.size(), 2u);
  auto applied = list.apply(base, scratch.path());
  ASSERT_FALSE(applied.ok());
  EXPECT_EQ(applied.error().display(), "i/o error: No such file or directory (os error 2)");
  EXPECT_NE(testing::mode_of(scratch / "b") & 07777, 0640u);
  PermissionList good;
  good.record(scratch / "b", 0100640, identity(scratch / "b"));
  // A name that now holds another object than the one recorded is skipped:
  // a different file, or a link (never followed) to a file elsewhere.
  good.record(scratch / "swapped", 0100777, identity(scratch / "b"));
  testing::write_file(scratch / "swapped", "x");
  testing::make_link(scratch / "other", scratch / "link");
  good.record(scratch / "link", 0104777, identity(scratch / "other"));
  ASSERT_TRUE(good.apply(base, scratch.path()).ok());
  EXPECT_EQ(testing::mode_of(scratch / "b") & 07777, 0640u);
  EXPECT_NE(testing::mode_of(scratch / "swapped") & 07777, 0777u);
  EXPECT_NE(testing::mode_of(scratch / "other") & 07777, 04777u);
  ::close(base);
}

}  // namespace
}  // namespace zv::zip
