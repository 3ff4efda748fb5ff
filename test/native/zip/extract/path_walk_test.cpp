// The part-by-part walk: link following rules, the hop allowance, directory
// creation, and the errors a path-based walk would give.
#include "zip/extract/path_walk.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "scratch_tree.h"
#include "zip/extract/split_name.h"

namespace zv::zip {
namespace {

using testing::ScratchDir;

class PathWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::make_dir(scratch_ / "outside");
    testing::write_file(scratch_ / "outside/keep", "outside");
    testing::make_dir(scratch_ / "dest");
    base_ = scratch_ / "dest";
    auto walker = PathWalker::open(base_);
    ASSERT_TRUE(walker.ok());
    walker_.emplace(std::move(walker).value());
    outside_before_ = testing::snapshot(scratch_ / "outside");
  }
  void TearDown() override { EXPECT_EQ(testing::snapshot(scratch_ / "outside"), outside_before_); }

  // "" on success, else the error's display text.
  std::string create_file(const std::string& name) {
    auto parts = splitName(name);
    if (!parts.ok()) return "split failed";
    auto file = walker_->create_file(parts.value());
    return file.ok() ? "" : file.error().display();
  }
  std::string create_directory(const std::string& name) {
    auto parts = splitName(name);
    auto made = walker_->create_directory(parts.value());
    return made.ok() ? "" : made.error().display();
  }
  std::string walk(const std::string& name) {
    auto parts = splitName(name);
    auto where = walker_->walk(parts.value());
    return where.ok() ? "" : where.error().display();
  }
  std::string in_base(const std::string& relative) const { return base_ + "/" + relative; }

  ScratchDir scratch_;
  std::string base_;
  std::optional<PathWalker> walker_;
  std::map<std::string, std::string> outside_before_;
};

constexpr const char* kNotSafe = "invalid Zip archive: Symlink is not inherently safe";
constexpr const char* kTooDeep = "invalid Zip archive: Extraction followed a symlink too deep";

TEST_F(PathWalkTest, CreatesIntermediateDirectories) {
  EXPECT_EQ(create_file("a/b/f"), "");
  EXPECT_EQ(walker_->output_path(), in_base("a/b/f"));
  EXPECT_TRUE(S_ISDIR(testing::mode_of(in_base("a/b"))));
  EXPECT_TRUE(S_ISREG(testing::mode_of(in_base("a/b/f"))));
}

TEST_F(PathWalkTest, CreatedDirectoriesGetOwnerPermissions) {
  testing::UmaskScope umask(0277);
  EXPECT_EQ(create_file("a/b/f"), "");
  EXPECT_EQ(testing::mode_of(in_base("a")) & 07777, 0700u);
  EXPECT_EQ(testing::mode_of(in_base("a/b")) & 07777, 0700u);
  EXPECT_EQ(testing::mode_of(in_base("a/b/f")) & 07777, 0400u);  // 0666 under the umask
}

TEST_F(PathWalkTest, AFileInThePathIsNotADirectory) {
  testing::write_file(in_base("f"), "x");
  EXPECT_EQ(create_file("f/x"), "i/o error: Not a directory (os error 20)");
  EXPECT_EQ(create_file("f/x/y"), "i/o error: Not a directory (os error 20)");
  EXPECT_EQ(create_directory("f/d/"), "i/o error: Not a directory (os error 20)");
  EXPECT_EQ(walk("f/x"), "i/o error: Not a directory (os error 20)");
}

TEST_F(PathWalkTest, NotADirectoryJustBelowThePathLimit) {
  // ".../<file>/x" stays under PATH_MAX: the error is about the file, not
  // about the length.
  std::string dirs;
  while (base_.size() + dirs.size() + 2 * 201 < PATH_MAX - 10) dirs += std::string(200, 'd') + "/";
  ASSERT_EQ(create_file(dirs + "placeholder"), "");
  const std::string file_name(200, 'f');
  ASSERT_EQ(create_file(dirs + file_name), "");
  ASSERT_LT(in_base(dirs + file_name + "/x").size(), static_cast<size_t>(PATH_MAX));
  EXPECT_EQ(create_file(dirs + file_name + "/x"), "i/o error: Not a directory (os error 20)");
  EXPECT_EQ(create_file(dirs + file_name + "/" + std::string(1000, 'y')),
            "i/o error: File name too long (os error 36)");
}

TEST_F(PathWalkTest, DeepTreesBeyondTheRememberedLevels) {
  std::string deep;
  for (int i = 0; i < 40; ++i) deep.append("p").append(std::to_string(i)).append("/");
  EXPECT_EQ(create_file(deep + "f1"), "");
  EXPECT_EQ(create_file(deep + "f2"), "");
  EXPECT_EQ(create_file(deep + "q/f3"), "");
  EXPECT_EQ(create_file("p0/p1/f4"), "");
  testing::write_file(in_base(deep + "q/blocker"), "x");
  EXPECT_EQ(create_file(deep + "q/blocker/f5"), "i/o error: Not a directory (os error 20)");
  for (const std::string& f : {deep + "f1", deep + "f2", deep + "q/f3", std::string("p0/p1/f4")}) {
    EXPECT_TRUE(S_ISREG(testing::mode_of(in_base(f)))) << f;
  }
}

TEST_F(PathWalkTest, AFileOverADirectoryIsADirectory) {
  testing::make_dir(in_base("d"));
  EXPECT_EQ(create_file(""), "i/o error: Is a directory (os error 21)");
  EXPECT_EQ(create_file("C:"), "i/o error: Is a directory (os error 21)");
  EXPECT_EQ(create_file("d"), "i/o error: Is a directory (os error 21)");
}

TEST_F(PathWalkTest, OverlongPathsFailAsAPathBasedCallWould) {
  // 25 parts of 200 bytes exceed PATH_MAX; the walk must stop there too.
  std::string name;
  for (int i = 0; i < 25; ++i) name += std::string(200, 'a' + i) + "/";
  name += "f";
  EXPECT_EQ(create_file(name), "i/o error: File name too long (os error 36)");
  EXPECT_EQ(create_file(std::string(256, 'x')), "i/o error: File name too long (os error 36)");
}

TEST_F(PathWalkTest, LinkToOutsideIsNotFollowed) {
  testing::make_link(scratch_ / "outside", in_base("link"));
  testing::make_link("/tmp", in_base("tmp"));
  // A name no other run on this machine uses, so that what is checked in
  // /tmp can only have come from this walk.
  const std::string leaf = std::filesystem::path(scratch_.path()).filename().string() + "-x";
  EXPECT_EQ(create_file("link/x"), kNotSafe);
  EXPECT_EQ(create_file("tmp/" + leaf), kNotSafe);
  EXPECT_EQ(create_file("link"), kNotSafe);  // also as the final part
  EXPECT_EQ(create_directory("link/"), kNotSafe);
  EXPECT_FALSE(testing::exists_no_follow("/tmp/" + leaf));
}

TEST_F(PathWalkTest, RelativeLinkIsNeverFollowed) {
  testing::make_dir(in_base("sub"));
  testing::make_link("sub", in_base("rel"));
  testing::make_link("./sub", in_base("rel2"));
  EXPECT_EQ(create_file("rel/f"), kNotSafe);
  EXPECT_EQ(create_file("rel2/f"), kNotSafe);
  EXPECT_FALSE(testing::exists_no_follow(in_base("sub/f")));
}

TEST_F(PathWalkTest, AbsoluteLinkIntoTheBaseIsWalkedFromTheBase) {
  testing::make_link(base_ + "/real", in_base("d"));
  EXPECT_EQ(create_file("d/f"), "");
  EXPECT_EQ(walker_->output_path(), in_base("real/f"));
  EXPECT_TRUE(S_ISDIR(testing::mode_of(in_base("real"))));
  EXPECT_TRUE(S_ISREG(testing::mode_of(in_base("real/f"))));
  // The second entry reuses the resolved directory and lands in the same place.
  EXPECT_EQ(create_file("d/g"), "");
  EXPECT_TRUE(S_ISREG(testing::mode_of(in_base("real/g"))));
  // A link spelled with redundant separators and dots is the same target.
  testing::make_link(base_ + "//./real/", in_base("d2"));
  EXPECT_EQ(create_file("d2/h"), "");
  EXPECT_TRUE(S_ISREG(testing::mode_of(in_base("real/h"))));
}

TEST_F(PathWalkTest, LinkToTheBaseItself) {
  testing::make_link(base_, in_base("self"));
  EXPECT_EQ(create_file("self/f"), "");
  EXPECT_TRUE(S_ISREG(testing::mode_of(in_base("f"))));
  EXPECT_EQ(create_file("self"), "i/o error: Is a directory (os error 21)");
}

TEST_F(PathWalkTest, LinkAsTheFinalPartIsResolvedNotOverwritten) {
  testing::make_link(base_ + "/m/n", in_base("dangling"));
  EXPECT_EQ(create_file("dangling"), "");
  EXPECT_EQ(walker_->output_path(), in_base("m/n"));
  EXPECT_TRUE(S_ISLNK(testing::mode_of(in_base("dangling"))));
  EXPECT_TRUE(S_ISREG(testing::mode_of(in_base("m/n"))));
}

TEST_F(PathWalkTest, InsideLinkToOutsideIsNoSteppingStone) {
  testing::make_link("/etc", in_base("l2"));
  testing::make_link(base_ + "/l2/x", in_base("l1"));
  testing::make_link(scratch_ / "outside", in_base("l4"));
  testing::make_link(base_ + "/l4/new", in_base("l3"));
  EXPECT_EQ(create_file("l1/f"), kNotSafe);
  EXPECT_EQ(create_file("l3/f"), kNotSafe);
  EXPECT_EQ(create_file("l3"), kNotSafe);
  EXPECT_FALSE(testing::exists_no_follow("/etc/x"));
}

TEST_F(PathWalkTest, ChainsFollowFourLinksPerPart) {
  // link k points at link k+1; the last one at the directory "real".
  for (int length = 1; length <= 6; ++length) {
    const std::string prefix = std::string("c").append(std::to_string(length)).append("_");
    for (int k = 1; k <= length; ++k) {
      const std::string next = k == length ? "real" : prefix + std::to_string(k + 1);
      testing::make_link(base_ + "/" + next, in_base(prefix + std::to_string(k)));
    }
    const std::string expected = length <= 4 ? "" : kTooDeep;
    EXPECT_EQ(create_file(prefix + "1/f"), expected) << length;
    EXPECT_EQ(create_file(prefix + "1"), length <= 4 ? "i/o error: Is a directory (os error 21)" : kTooDeep) << length;
  }
}

TEST_F(PathWalkTest, AllowanceIsPerPartOfTheEntry) {
  // Two parts that each need four links.
  for (const char* prefix : {"x", "y"}) {
    for (int k = 1; k <= 4; ++k) {
      const std::string self = std::string(prefix) + std::to_string(k);
      const std::string next = k == 4 ? std::string("d") + prefix : std::string(prefix) + std::to_string(k + 1);
      const std::string where = std::string(prefix) == "x" ? in_base(self) : in_base("dx/" + self);
      const std::string target = std::string(prefix) == "x" ? base_ + "/" + next : base_ + "/dx/" + next;
      if (std::string(prefix) == "x" && k == 1) testing::make_dir(in_base("dx"));
      testing::make_link(target, where);
    }
  }
  EXPECT_EQ(create_file("x1/y1/f"), "");
  EXPECT_TRUE(S_ISREG(testing::mode_of(in_base("dx/dy/f"))));
}

TEST_F(PathWalkTest, LinksInsideATargetShareTheAllowance) {
  // a -> base/b/c; b -> base/d; d/c -> base/e; e -> base/g: four links met
  // while resolving the entry's first part.
  testing::make_dir(in_base("d"));
  testing::make_link(base_ + "/b/c", in_base("a"));
  testing::make_link(base_ + "/d", in_base("b"));
  testing::make_link(base_ + "/e", in_base("d/c"));
  testing::make_link(base_ + "/g", in_base("e"));
  EXPECT_EQ(create_file("a/f"), "");
  EXPECT_TRUE(S_ISREG(testing::mode_of(in_base("g/f"))));
  // One more link at the end of the same resolution is the fifth. (A fresh
  // walker: the first one remembers how it resolved "a".)
  ASSERT_EQ(::unlink(in_base("e").c_str()), 0);
  testing::make_link(base_ + "/h", in_base("e"));
  testing::make_link(base_ + "/g", in_base("h"));
  auto fresh = PathWalker::open(base_);
  ASSERT_TRUE(fresh.ok());
  walker_.emplace(std::move(fresh).value());
  EXPECT_EQ(create_file("a/f2"), kTooDeep);
}

TEST_F(PathWalkTest, LinksPointingAtEachOther) {
  testing::make_link(base_ + "/b", in_base("a"));
  testing::make_link(base_ + "/a", in_base("b"));
  testing::make_link(base_ + "/loop", in_base("loop"));
  EXPECT_EQ(create_file("a/f"), kTooDeep);
  EXPECT_EQ(create_file("a"), kTooDeep);
  EXPECT_EQ(create_file("loop/f"), kTooDeep);
  EXPECT_EQ(walk("loop"), kTooDeep);
}

TEST_F(PathWalkTest, UnsplittableTargetsAreRejected) {
  testing::make_link("/..", in_base("up"));
  testing::make_link(base_ + "/../outside", in_base("up2"));
  testing::make_link("/\xff", in_base("bad"));
  EXPECT_EQ(create_file("up/f"), "invalid Zip archive: Invalid symlink target path");
  EXPECT_EQ(create_file("bad/f"), "invalid Zip archive: Invalid symlink target path");
  // Lexically "/<scratch>/outside": outside the base by its parts.
  EXPECT_EQ(create_file("up2/f"), kNotSafe);
}

TEST_F(PathWalkTest, BaseThatIsNotUtf8FailsOnlyWhenALinkIsMet) {
  const std::string odd_base = scratch_ / "dest\xff";
  testing::make_dir(odd_base);
  testing::make_link("/x", odd_base + "/l");  // the target itself splits
  auto walker = PathWalker::open(odd_base);
  ASSERT_TRUE(walker.ok());
  auto parts = splitName("a/f");
  EXPECT_TRUE(walker.value().create_file(parts.value()).ok());
  auto through_link = splitName("l/f");
  auto result = walker.value().create_file(through_link.value());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().display(), "invalid Zip archive: Invalid base path");
}

TEST_F(PathWalkTest, BackslashInTheBaseNameCannotRedirectTheWalk) {
  // The base "<scratch>/a\b" and the unrelated directory "<scratch>/a/b" have
  // the same parts. A link to "<scratch>/a/b/x" passes the parts test, but
  // the system would follow it to "<scratch>/a/b/x", outside: refused, and
  // nothing reaches "<scratch>/a/b" or the base.
  testing::make_dir(scratch_ / "a");
  testing::make_dir(scratch_ / "a/b");
  const std::string odd_base = scratch_ / "a\\b";
  testing::make_dir(odd_base);
  testing::make_link(scratch_ / "a/b/x", odd_base + "/l");
  auto walker = PathWalker::open(odd_base);
  ASSERT_TRUE(walker.ok());
  auto parts = splitName("l/f");
  auto result = walker.value().create_file(parts.value());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().display(), kNotSafe);
  EXPECT_FALSE(testing::exists_no_follow(odd_base + "/x"));
  EXPECT_FALSE(testing::exists_no_follow(scratch_ / "a/b/x"));
}

TEST_F(PathWalkTest, TargetsTheSystemReadsDifferentlyAreNotFollowed) {
  // Each passes the parts test (its split parts begin with the base's), but
  // the system reads other parts: a backslash is part of a name, "//server"
  // and "\\?\C:" are plain directories of the root, and ".." is resolved
  // after whatever precedes it.
  const std::vector<std::string> targets = {base_ + "\\sub", "//server/share" + base_ + "/x", "/\\?\\C:" + base_ + "/x",
                                            base_ + "/a/../b", base_ + "/sub\\x"};
  int n = 0;
  for (const std::string& target : targets) {
    const std::string name = std::string("l").append(std::to_string(n++));
    testing::make_link(target, in_base(name));
    EXPECT_EQ(create_file(name + "/f"), kNotSafe) << target;
    EXPECT_EQ(create_file(name), kNotSafe) << target;
  }
  EXPECT_EQ(testing::snapshot(base_).size(), targets.size() + 1);  // only the links
  // Read alike by both: redundant separators and dots, a "C:" inside.
  testing::make_link(base_ + "//./C:/x/", in_base("same"));
  EXPECT_EQ(create_file("same/f"), "");
  EXPECT_TRUE(S_ISREG(testing::mode_of(in_base("C:/x/f"))));
}

TEST_F(PathWalkTest, DirectoryEntries) {
  ASSERT_EQ(::chmod(base_.c_str(), 0500), 0);
  EXPECT_EQ(create_directory("./"), "");
  EXPECT_EQ(testing::mode_of(base_) & 07777, 0700u);
  {
    testing::UmaskScope umask(0277);
    EXPECT_EQ(create_directory("p/q/"), "");
  }
  EXPECT_EQ(testing::mode_of(in_base("p")) & 07777, 0700u);
  EXPECT_EQ(testing::mode_of(in_base("p/q")) & 07777, 0700u);
  EXPECT_EQ(create_directory("p/q/"), "");  // an existing directory is accepted
  testing::write_file(in_base("file"), "x");
  EXPECT_EQ(create_directory("file/"), "i/o error: File exists (os error 17)");
  testing::make_link(base_ + "/target", in_base("to_target"));
  EXPECT_EQ(create_directory("to_target/"), "");
  EXPECT_TRUE(S_ISDIR(testing::mode_of(in_base("target"))));
}

TEST_F(PathWalkTest, Symlinks) {
  auto place = [&](const std::string& name, const std::string& target) -> std::string {
    auto parts = splitName(name);
    auto where = walker_->walk(parts.value());
    if (!where.ok()) return where.error().display();
    auto made = PathWalker::create_symlink(where.value(), target);
    return made.ok() ? "" : made.error().display();
  };
  EXPECT_EQ(place("d/l", "/anything/at/all"), "");
  EXPECT_TRUE(S_ISLNK(testing::mode_of(in_base("d/l"))));
  EXPECT_EQ(place("d/l2", "../.."), "");  // targets are checked only when walked through
  EXPECT_EQ(place("d/l3", "sub"), "");
  testing::write_file(in_base("f"), "x");
  EXPECT_EQ(place("f", "x"), "i/o error: File exists (os error 17)");
  EXPECT_EQ(place("/", "x"), "i/o error: File exists (os error 17)");
  EXPECT_EQ(place("d", "x"), "i/o error: File exists (os error 17)");
  EXPECT_EQ(place("nul", std::string("a\0b", 3)), "i/o error: file name contained an unexpected NUL byte");
  EXPECT_FALSE(testing::exists_no_follow(in_base("nul")));
  // An existing link at the final part is walked: relative, so refused.
  EXPECT_EQ(place("d/l3", "x"), kNotSafe);
  EXPECT_EQ(place("d/l2", "x"), "invalid Zip archive: Invalid symlink target path");
}

TEST_F(PathWalkTest, WorkPerEntryIsBounded) {
  // A chain of 400 directories with a link to its bottom at the top and at
  // the bottom: every part "l" of the entry re-walks the whole chain.
  std::string chain;
  for (int i = 0; i < 400; ++i) chain += i == 0 ? "c" : "/c";
  ASSERT_EQ(create_directory(chain + "/"), "");
  testing::make_link(base_ + "/" + chain, in_base("l"));
  testing::make_link(base_ + "/" + chain, in_base(chain + "/l"));
  std::string through;
  for (int i = 0; i < 1000; ++i) through += "l/";
  const size_t parts = 1001;
  const size_t budget = 256 + 8 * parts;
  EXPECT_EQ(create_file(through + "f"), kTooDeep);
  // Without the bound this entry would look at about 400,000 parts.
  EXPECT_LE(walker_->last_walk_steps(), budget);
  EXPECT_GT(walker_->last_walk_steps(), budget - 401);
  // An entry through the same link a few times stays well inside it: its
  // own four parts and the chain three times.
  EXPECT_EQ(create_file("l/l/l/f"), "");
  EXPECT_EQ(walker_->last_walk_steps(), 3 * 400 + 4u);
  EXPECT_TRUE(S_ISREG(testing::mode_of(in_base(chain + "/f"))));
  // The same count whether the parent levels were remembered or walked.
  EXPECT_EQ(create_file("l/l/l/g"), "");
  EXPECT_EQ(walker_->last_walk_steps(), 3 * 400 + 4u);
}

TEST_F(PathWalkTest, ExistingObjectsAtAFileEntry) {
  // A regular file with one link is rewritten in place (same inode); one
  // with more links, a FIFO and a socket are replaced by a new file; none of
  // the opens blocks, and the other name of a hard link keeps its content.
  testing::write_file(in_base("single"), "old content");
  testing::write_file(scratch_ / "outside/linked", "outside");
  ASSERT_EQ(::link((scratch_ / "outside/linked").c_str(), in_base("hard").c_str()), 0);
  ASSERT_EQ(::mkfifo(in_base("fifo").c_str(), 0644), 0);
  outside_before_ = testing::snapshot(scratch_ / "outside");
  const ino_t single_inode = [&] {
    struct stat st;
    ::lstat(in_base("single").c_str(), &st);
    return st.st_ino;
  }();
  for (const char* name : {"single", "hard", "fifo"}) {
    auto parts = splitName(name);
    auto file = walker_->create_file(parts.value());
    ASSERT_TRUE(file.ok()) << name << ": " << file.error().display();
    ASSERT_EQ(::write(file.value().get(), "new", 3), 3) << name;
    struct stat st;
    ASSERT_EQ(::fstat(file.value().get(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
    EXPECT_EQ(st.st_nlink, 1u) << name;
    EXPECT_EQ(::fcntl(file.value().get(), F_GETFL) & O_NONBLOCK, 0) << name;
    EXPECT_EQ(testing::read_file(in_base(name)), "new") << name;
  }
  struct stat st;
  ASSERT_EQ(::lstat(in_base("single").c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, single_inode);
  EXPECT_EQ(testing::read_file(scratch_ / "outside/linked"), "outside");
}

TEST_F(PathWalkTest, DirectoryModesGoThroughHandles) {
  // A directory entry whose name is a link placed (by another process) at
  // the final part is walked as a link, never chmod-ed through: here the
  // link points outside, so the entry is refused and the target keeps its mode.
  ASSERT_EQ(::chmod((scratch_ / "outside").c_str(), 0500), 0);
  outside_before_ = testing::snapshot(scratch_ / "outside");
  testing::make_link(scratch_ / "outside", in_base("d"));
  EXPECT_EQ(create_directory("d/"), kNotSafe);
  EXPECT_EQ(create_file("d/x"), kNotSafe);
  EXPECT_EQ(testing::mode_of(scratch_ / "outside") & 07777, 0500u);
  ASSERT_EQ(::chmod((scratch_ / "outside").c_str(), 0755), 0);
  outside_before_ = testing::snapshot(scratch_ / "outside");
}

TEST_F(PathWalkTest, ReusedPrefixesStayCorrect) {
  EXPECT_EQ(create_file("a/b/f1"), "");
  EXPECT_EQ(create_file("a/c/f2"), "");
  EXPECT_EQ(create_file("a/b/f3"), "");
  EXPECT_EQ(create_file("a/b"), "i/o error: Is a directory (os error 21)");
  EXPECT_EQ(create_file("a/b/f1/x"), "i/o error: Not a directory (os error 20)");
  // A link placed between two walks is seen by the next one.
  testing::make_link(scratch_ / "outside", in_base("a/b/l"));
  EXPECT_EQ(create_file("a/b/l/x"), kNotSafe);
  EXPECT_EQ(create_file("a/b/f4"), "");
  for (const char* f : {"a/b/f1", "a/c/f2", "a/b/f3", "a/b/f4"})
    EXPECT_TRUE(S_ISREG(testing::mode_of(in_base(f)))) << f;
}

}  // namespace
}  // namespace zv::zip
