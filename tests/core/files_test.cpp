#include "core/files.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "support/small_stack.h"
#include "support/temp_dir.h"

namespace lumarest {
namespace {

// A damaged file in the storage root, read on a thread with Windows' 1 MiB of stack.
TEST(Files, DeeplyNestedJsonFilesAreRefusedOnAOneMebibyteStack) {
    testing::TempDir dir;
    for (const std::size_t depth : {std::size_t{15000}, std::size_t{200000}}) {
        replace_file(dir / "game.json", R"({"clubId":)" + std::string(depth, '[') + std::string(depth, ']') + "}");
        testing::run_on_stack(testing::WINDOWS_STACK,
                              [&] { EXPECT_THROW(read_json_file(dir / "game.json"), JsonSyntaxError) << depth; });
    }
}

TEST(Files, TempBesideReplacesTheExtension) {
    EXPECT_EQ(temp_beside("/a/game.json"), fs::path("/a/game.tmp"));
    EXPECT_EQ(temp_beside("/a/obs-source.json"), fs::path("/a/obs-source.tmp"));
    EXPECT_EQ(temp_beside("/a/plain"), fs::path("/a/plain.tmp"));
}

// The storage root's files go through their fixed temporary name, which is gone afterwards.
TEST(Files, RootFilesReplaceThroughTheirTmpName) {
    testing::TempDir dir;
    replace_file(dir / "game.tmp", "left over");
    replace_root_file(dir / "game.json", "new content");
    EXPECT_EQ(read_file(dir / "game.json"), "new content");
    EXPECT_FALSE(fs::exists(dir / "game.tmp"));
}

TEST(Files, Utf8PathsRoundTrip) {
    testing::TempDir dir;
    const auto folder = dir.path() / path_from_utf8("Пользователь");
    fs::create_directories(folder);
    write_json_file(folder / "a.json", json{{"имя", "Ёж"}}, JsonStyle::spaced_ascii());
    EXPECT_EQ(read_file(folder / "a.json"), R"({"\u0438\u043c\u044f": "\u0401\u0436"})");
    EXPECT_EQ(read_json_file(folder / "a.json")["имя"], "Ёж");
    EXPECT_EQ(path_to_utf8(folder.filename()), "Пользователь");
}

TEST(Files, FilesArePrivateToTheUser) {
#ifndef _WIN32
    testing::TempDir dir;
    replace_file(dir / "secret.json", "{}");
    const auto perms = fs::status(dir / "secret.json").permissions();
    EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
#endif
}

TEST(Files, RandomHex) {
    const auto a = random_hex(16), b = random_hex(16);
    EXPECT_EQ(a.size(), 16u);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace lumarest
