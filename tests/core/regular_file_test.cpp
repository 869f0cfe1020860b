#include "core/regular_file.h"

#include <cstring>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include "core/files.h"
#include "support/pipe_guard.h"
#include "support/temp_dir.h"

namespace lumarest {
namespace {

std::string read_all(RegularFile& file) {
    std::string out;
    char chunk[7];  // small, so the loop runs
    while (const std::size_t n = file.read(chunk, sizeof chunk)) out.append(chunk, n);
    return out;
}

TEST(RegularFile, ReadsARegularFile) {
    testing::TempDir dir;
    replace_file(dir / "file", "twenty-three bytes here");
    std::optional<RegularFile> file = RegularFile::open(dir / "file");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->size(), 23u);
    char start[7];
    ASSERT_EQ(file->read(start, sizeof start), 7u);
    RegularFile moved = std::move(*file);  // the handle travels on; the moved-from file closes nothing
    file.reset();
    EXPECT_EQ(std::string(start, 7) + read_all(moved), "twenty-three bytes here");

    replace_file(dir / "empty", "");
    file = RegularFile::open(dir / "empty");
    ASSERT_TRUE(file);
    EXPECT_EQ(read_all(*file), "");

    EXPECT_THROW(RegularFile::open(dir / "missing"), fs::filesystem_error);
    EXPECT_THROW(RegularFile::open(dir / "missing" / "file"), fs::filesystem_error);
}

#ifndef _WIN32
TEST(RegularFile, RefusesEverythingElseWithoutBlocking) {
    testing::TempDir dir;
    replace_file(dir / "target", "bytes");
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "target", dir / "link");
    fs::create_symlink(dir / "missing", dir / "dangling");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    fs::create_symlink(dir / "pipe", dir / "link-to-pipe");
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = (dir / "socket").string();
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);

    for (const char* name : {"folder", "link", "dangling", "pipe", "link-to-pipe", "socket"}) {
        SCOPED_TRACE(name);
        bool opened = true;
        EXPECT_TRUE(testing::returns_within([&] { opened = RegularFile::open(dir / name).has_value(); }, dir / "pipe",
                                            std::chrono::seconds(30)));
        EXPECT_FALSE(opened);
    }
    EXPECT_FALSE(RegularFile::open("/dev/null"));
    ::close(listener);
}
#endif

}  // namespace
}  // namespace lumarest
