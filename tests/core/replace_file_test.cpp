/*
 * Runs replace_file, replace_file_through and create_new_file in temporary folders and compares
 * the folder afterwards with an expected map, so that a stray temporary file is noticed as well as
 * wrong content. A Listing is both recipe and result: lay_out turns it into files and links, and
 * listing reads the folder back into the same notation. The failure tests use the same comparison
 * to show that the old target survived. The cases with links and the file size limit are built
 * only outside Windows.
 */
#include "core/replace_file.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>

#include <csignal>
#endif

#include "core/files.h"
#include "support/temp_dir.h"

namespace lumarest {
namespace {

// Everything in `folder`: a file by its content, a link as "-> " and where it points, a folder as "/".
std::map<std::string, std::string> listing(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = path_to_utf8(entry.path().filename());
        // The link test has to come first: is_directory follows links, so a link to a folder would
        // be listed as "/", and a dangling link would reach read_file with nothing to read.
        if (entry.is_symlink())
            out[name] = "-> " + path_to_utf8(fs::read_symlink(entry.path()));
        else if (entry.is_directory())
            out[name] = "/";
        else
            out[name] = read_file(entry.path());
    }
    return out;
}

using Listing = std::map<std::string, std::string>;

// Puts each entry of `before` into `folder`: content, or a link for "-> where".
void lay_out(const fs::path& folder, const Listing& before) {
    // The map goes in name order, so the link "l.tmp" is made before its "victim.txt" exists. That
    // works because a link may dangle, and its relative target is resolved from the link's own
    // folder.
    for (const auto& [name, content] : before) {
        if (content.starts_with("-> "))
            fs::create_symlink(content.substr(3), folder / name);
        else
            replace_file(folder / name, content);
    }
}

// `after` is the complete folder, so an entry it does not name fails the case just as a missing
// one does.
struct Case {
    const char* what;
    Listing before;
    const char* target;
    const char* fixed_temp;  // none: a random temporary name
    Listing after;
};

// What is beside the target is never opened, truncated or followed, whatever its name; a fixed
// temporary name is cleared first without being followed.
TEST(ReplaceFile, TouchesNothingBesideTheTarget) {
    const Case cases[] = {
        {"a new file", {}, "k.json", nullptr, {{"k.json", "new"}}},
        {"an old file replaced", {{"k.json", "old"}}, "k.json", nullptr, {{"k.json", "new"}}},
        {"an unrelated k.tmp survives",
         {{"k.tmp", "user's"}},
         "k.json",
         nullptr,
         {{"k.json", "new"}, {"k.tmp", "user's"}}},
        {"a file of the former temporary name without extension",
         {{"plain.tmp", "user's"}},
         "plain",
         nullptr,
         {{"plain", "new"}, {"plain.tmp", "user's"}}},
        {"a fixed name's leftover file is cleared", {{"d.tmp", "partial"}}, "d.jpg", "d.tmp", {{"d.jpg", "new"}}},
#ifndef _WIN32
        {"a link l.tmp to a victim is not followed",
         {{"victim.txt", "victim"}, {"l.tmp", "-> victim.txt"}},
         "l.json",
         nullptr,
         {{"l.json", "new"}, {"l.tmp", "-> victim.txt"}, {"victim.txt", "victim"}}},
        {"a dangling link makes no file where it points",
         {{"l.tmp", "-> missing.txt"}},
         "l.json",
         nullptr,
         {{"l.json", "new"}, {"l.tmp", "-> missing.txt"}}},
        {"a link as the target is replaced, not followed",
         {{"victim.txt", "victim"}, {"t.json", "-> victim.txt"}},
         "t.json",
         nullptr,
         {{"t.json", "new"}, {"victim.txt", "victim"}}},
        {"a fixed name's leftover link is removed, not followed",
         {{"victim.txt", "victim"}, {"d.tmp", "-> victim.txt"}},
         "d.jpg",
         "d.tmp",
         {{"d.jpg", "new"}, {"victim.txt", "victim"}}},
        {"a fixed name's dangling link is removed",
         {{"d.tmp", "-> missing.txt"}},
         "d.jpg",
         "d.tmp",
         {{"d.jpg", "new"}}},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempDir dir;
        lay_out(dir.path(), c.before);
        if (c.fixed_temp)
            replace_file_through(dir / c.target, "new", dir / c.fixed_temp);
        else
            replace_file(dir / c.target, "new");
        // If the write had followed the link t.json, victim.txt would read "new" here and t.json
        // would still be listed as "-> victim.txt".
        EXPECT_EQ(listing(dir.path()), c.after);
        EXPECT_FALSE(fs::is_symlink(dir / c.target));
    }
}

// The temporary file is made only under a free name: anything already there is refused untouched.
TEST(ReplaceFile, ANewFileIsNeverMadeOverATakenName) {
    // Each listing needs the key "taken", because before.at() throws without it. The dangling link
    // is the hard case: an existence check that follows links would call that name free.
    const Listing taken[] = {
        {{"taken", "first"}},
#ifndef _WIN32
        {{"victim.txt", "victim"}, {"taken", "-> victim.txt"}},
        {{"taken", "-> missing.txt"}},
#endif
    };
    for (const Listing& before : taken) {
        SCOPED_TRACE(before.at("taken"));
        testing::TempDir dir;
        lay_out(dir.path(), before);
        EXPECT_FALSE(create_new_file(dir / "taken", "second"));
        EXPECT_EQ(listing(dir.path()), before);
    }
    // The counterpart on a free name: a function that refused everything would pass the loop
    // above.
    testing::TempDir dir;
    EXPECT_TRUE(create_new_file(dir / "free", "second"));
    EXPECT_EQ(listing(dir.path()), (Listing{{"free", "second"}}));
}

struct Failure {
    const char* what;
    Listing before;  // "/" makes a folder with a file in it
    const char* target;
    const char* fixed_temp;
};

// A failed write leaves the old target as it was and no temporary file.
TEST(ReplaceFile, AFailureLeavesTheOldTargetAndNoTemporaryFile) {
    // In the first case the target is a folder, which a file cannot be renamed over. In the second
    // the folder stands at the temporary name, and in the third there is no folder to put a
    // temporary file in.
    const Failure cases[] = {
        {"the rename fails", {{"target", "/"}}, "target", nullptr},
        {"a fixed name's leftover cannot be removed", {{"d.jpg", "old"}, {"d.tmp", "/"}}, "d.jpg", "d.tmp"},
        {"the folder is missing", {}, "missing/k.json", nullptr},
    };
    for (const Failure& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempDir dir;
        // Built in the notation of listing, which does not descend: a folder is expected as "/",
        // without its inner file.
        Listing expected;
        for (const auto& [name, content] : c.before) {
            if (content == "/") {
                fs::create_directories(dir / name);
                // With a file inside, the folder cannot be removed by a plain, non-recursive
                // remove.
                replace_file(dir / name / "inner", "inner");
            } else {
                replace_file(dir / name, content);
            }
            expected[name] = content;
        }
        if (c.fixed_temp)
            EXPECT_THROW(replace_file_through(dir / c.target, "new", dir / c.fixed_temp), fs::filesystem_error);
        else
            EXPECT_THROW(replace_file(dir / c.target, "new"), fs::filesystem_error);
        EXPECT_EQ(listing(dir.path()), expected);
    }
}

#ifndef _WIN32
// A write that runs out of room half way: the file size limit stands in for a full disk.
TEST(ReplaceFile, AWriteThatFailsHalfWayLeavesTheOldTargetAndNoTemporaryFile) {
    testing::TempDir dir;
    // Both files are written before the limit is lowered, since the limit holds for the whole
    // process.
    replace_file(dir / "k.json", "old");
    replace_file(dir / "k.tmp", "user's");
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process. When it is ignored, the write past the limit fails with
    // EFBIG instead, which is the file_too_large looked for below.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit changes. The hard limit keeps its value, so the process may raise the
    // soft one again without privileges. Of the 10000 bytes below, at most 4096 fit into the file.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string big(10000, 'x');
    // The outcome is kept in a flag and checked once the limit and the signal handler are
    // restored, so the checks themselves run under normal conditions.
    bool failed = false;
    try {
        replace_file(dir / "k.json", big);
    } catch (const fs::filesystem_error& error) {
        failed = error.code() == std::errc::file_too_large;
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_TRUE(failed);
    EXPECT_EQ(listing(dir.path()), (Listing{{"k.json", "old"}, {"k.tmp", "user's"}}));
}
#endif

TEST(ReplaceFile, ContentArrivesWhole) {
    testing::TempDir dir;
    std::string content;
    // The cast keeps the low byte: i = 36 gives 252 and i = 37 gives 259, stored as 3. As 7 is
    // odd, every 256 steps run through all byte values, including zero and line ends, which a
    // text-mode or zero-terminated write would spoil.
    for (int i = 0; i < 300000; ++i) content += static_cast<char>(i * 7);
    replace_file(dir / "big.bin", content);
    EXPECT_EQ(read_file(dir / "big.bin"), content);
    // Empty content must leave a file of length zero, neither the old bytes nor a missing file.
    replace_file(dir / "big.bin", "");
    EXPECT_EQ(read_file(dir / "big.bin"), "");
    EXPECT_EQ(listing(dir.path()), (Listing{{"big.bin", ""}}));
}

}  // namespace
}  // namespace lumarest
