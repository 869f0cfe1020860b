/*
 * Checks that one storage folder admits a single running program at a time. The lock is held by
 * the returned object and ends with it, whether it is closed, destroyed or lost with a killed
 * process. A forked child stands in for a second program, and the lock file's content shows how
 * often a start was tried.
 */
#include "app/instance_lock.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/files.h"
#include "support/temp_dir.h"

namespace lumarest {
namespace {

void expect_already_running(const std::filesystem::path& root) {
    try {
        acquire_instance(root);
        ADD_FAILURE() << "a second lock was granted";
    } catch (const RuntimeError& e) {
        EXPECT_STREQ(e.what(), ALREADY_RUNNING_TEXT);
    }
}

TEST(InstanceLock, SecondHandleInTheSameProcessIsRefusedUntilTheFirstCloses) {
    testing::TempDir dir;
    InstanceLock first = acquire_instance(dir.path());
    expect_already_running(dir.path());
    first.close();
    InstanceLock again = acquire_instance(dir.path());
    EXPECT_TRUE(again.is_open());
}

// The unnamed results in the loop are destroyed at once, so each start finds the lock free and
// adds one zero, three in all. The held lock adds the fourth and the refused attempt the fifth.
TEST(InstanceLock, GrowsByOneZeroPerStartAndIgnoresOldContent) {
    testing::TempDir dir;
    replace_file(dir / INSTANCE_LOCK_FILE, "whatever was here");
    for (int i = 0; i < 3; ++i) acquire_instance(dir.path());
    EXPECT_EQ(read_file(dir / INSTANCE_LOCK_FILE), "whatever was here000");
    InstanceLock held = acquire_instance(dir.path());
    expect_already_running(dir.path());  // a refused start appends its byte too
    EXPECT_EQ(read_file(dir / INSTANCE_LOCK_FILE), "whatever was here00000");
}

TEST(InstanceLock, MissingFolderIsAFileSystemError) {
    testing::TempDir dir;
    EXPECT_THROW(acquire_instance(dir / "missing"), std::filesystem::filesystem_error);
}

// A child process takes the lock and reports through a pipe; `kill_child` ends it with SIGKILL,
// as a crash would, instead of letting it release the lock itself.
struct LockingChild {
    pid_t pid = -1;
    int release_fd = -1;

    explicit LockingChild(const std::filesystem::path& root) {
        int ready[2], release[2];
        EXPECT_EQ(pipe(ready), 0);
        EXPECT_EQ(pipe(release), 0);
        pid = fork();
        // The child reports 'L' if it got the lock and 'x' if acquiring threw, then blocks on the
        // release pipe with the lock still held.
        if (pid == 0) {
            char status = 'x';
            try {
                InstanceLock lock = acquire_instance(root);
                status = 'L';
                (void)!write(ready[1], &status, 1);
                char ignored;
                (void)!read(release[0], &ignored, 1);
            } catch (...) {
                (void)!write(ready[1], &status, 1);
            }
            // Leaves without running the test framework's exit handlers, which belong to the
            // parent.
            _exit(0);
        }
        // With the parent's write end closed, a child that dies silently makes the read below
        // return 0 instead of blocking forever.
        close(ready[1]);
        close(release[0]);
        release_fd = release[1];
        char status = 0;
        // Waits for the child's byte, so the lock is already taken when the constructor returns.
        EXPECT_EQ(read(ready[0], &status, 1), 1);
        EXPECT_EQ(status, 'L');
        close(ready[0]);
    }
    void kill_child() {
        kill(pid, SIGKILL);
        // Waiting for the child's end makes sure the system has closed its files before the test
        // tries the lock again.
        waitpid(pid, nullptr, 0);
        close(release_fd);
    }
};

TEST(InstanceLock, AnotherProcessIsRefusedAndAKilledOneLeavesNoStaleLock) {
    testing::TempDir dir;
    LockingChild child(dir.path());
    expect_already_running(dir.path());
    child.kill_child();
    EXPECT_TRUE(acquire_instance(dir.path()).is_open());
}

}  // namespace
}  // namespace lumarest
