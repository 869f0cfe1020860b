/*
 * Exercises program startup: how arguments select the self-check, what a failed self-check leaves
 * on disk, how an exception becomes dialog text or a nested report, and how a second copy is
 * turned away. Most tests call the startup functions in this process, with temporary folders and a
 * callback that records the dialog's title and text. The last one launches the real executable as
 * a child and reads the kernel's lock table, because its own run_operator_window call makes sense
 * only once the child owns the instance lock.
 */
#include "app/startup.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <QProcess>

#include <gtest/gtest.h>

#include "app/instance_lock.h"
#include "core/errors.h"
#include "core/files.h"
#include "support/temp_dir.h"
#include "support/eventually.h"

namespace lumarest {
namespace {

// Only the exact flag in first place followed by exactly one path counts; the empty list makes
// sure the check copes with no first argument.
TEST(Startup, CommandLines) {
    const struct {
        std::vector<std::string> arguments;
        bool self_check;
    } cases[] = {
        {{"--self-check", "out/report.json"}, true},
        {{"--self-check"}, false},
        {{"--self-check", "a", "b"}, false},
        {{"--selfcheck", "a"}, false},
        {{"a", "--self-check"}, false},
        {{}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_self_check(c.arguments), c.self_check);
}

TEST(Startup, FailureFileName) {
    EXPECT_EQ(failure_file_for("out/report.json"), std::filesystem::path("out/report.error.txt"));
    EXPECT_EQ(failure_file_for("out/report"), std::filesystem::path("out/report.error.txt"));
    // Only the last extension is replaced, so "report.tar.gz" becomes "report.tar.error.txt", and
    // the dot in the folder name "out.d" is left alone.
    EXPECT_EQ(failure_file_for("out.d/report.tar.gz"), std::filesystem::path("out.d/report.tar.error.txt"));
}

TEST(Startup, DialogTextByKind) {
    // A RuntimeError's message reaches the dialog word for word, while the two other kinds below
    // are replaced by the generic text.
    EXPECT_EQ(startup_error_text(std::make_exception_ptr(RuntimeError("unsupported_credential_platform"))),
              "unsupported_credential_platform");
    EXPECT_EQ(startup_error_text(std::make_exception_ptr(ValueError("bad"))), STARTUP_FAILED_TEXT);
    EXPECT_EQ(startup_error_text(std::make_exception_ptr(std::filesystem::filesystem_error("x", std::error_code()))),
              STARTUP_FAILED_TEXT);
}

TEST(Startup, FailedSelfCheckWritesTheFailureFileAndStatusOne) {
    // The self-check uses the packaged design folder only, which a test program has not beside it.
    testing::TempDir dir;
    EXPECT_EQ(run_self_check(dir / "report.json"), 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "report.json"));
    const std::string text = read_file(dir / "report.error.txt");
    // The expected type name includes libstdc++'s inline namespace __cxx11, so this line depends
    // on that standard library.
    EXPECT_NE(text.find("kind: std::filesystem::__cxx11::filesystem_error"), std::string::npos) << text;
    EXPECT_NE(text.find("message: "), std::string::npos) << text;
    EXPECT_NE(text.find("share/lumarest/renderer/"), std::string::npos) << text;
    EXPECT_NE(text.find("call chain: "), std::string::npos) << text;
}

// Files of the names the outcome files once used as their temporary files: neither is opened.
TEST(Startup, TheFailureFileLeavesFilesAndLinksBesideItAlone) {
    testing::TempDir dir;
    replace_file(dir / "report.tmp", "user's");
    replace_file(dir / "victim.txt", "victim");
    // The relative target resolves against the link's own folder, so writing through the link
    // would change victim.txt, which is checked below.
    std::filesystem::create_symlink("victim.txt", dir / "report.error.tmp");
    EXPECT_EQ(run_self_check(dir / "report.json"), 1);
    EXPECT_EQ(read_file(dir / "report.tmp"), "user's");
    EXPECT_EQ(read_file(dir / "victim.txt"), "victim");
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "report.error.tmp"));
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "report.error.txt"));
    EXPECT_NE(read_file(dir / "report.error.txt").find("call chain: "), std::string::npos);
}

TEST(Startup, NestedCausesAreDescribed) {
    std::exception_ptr error;
    try {
        try {
            throw ValueError("inner");
        } catch (...) {
            // throw_with_nested stores the exception being handled at that moment, so it has to
            // run inside the catch block for "inner" to become the cause of "outer".
            std::throw_with_nested(RuntimeError("outer"));
        }
    } catch (...) {
        error = std::current_exception();
    }
    const auto text = describe_failure(error);
    EXPECT_NE(text.find("message: outer"), std::string::npos);
    EXPECT_NE(text.find("caused by: lumarest::ValueError\nmessage: inner"), std::string::npos) << text;
}

TEST(Startup, UnwritableRootShowsTheGenericText) {
    testing::TempDir dir;
    // A regular file in place of the parent folder makes creating the root fail whatever the
    // user's permissions are.
    replace_file(dir / "file", "not a folder");
    std::vector<std::string> shown;
    run_operator_window(dir / "file" / "root", dir / "assets", [&](const std::string& title, const std::string& text) {
        shown = {title, text};
    });
    EXPECT_EQ(shown, (std::vector<std::string>{STARTUP_DIALOG_TITLE, STARTUP_FAILED_TEXT}));
}

// Whether /proc/locks shows `pid` holding a lock on `file` — a look that takes no lock itself.
bool holds_lock(pid_t pid, const std::filesystem::path& file) {
    struct stat info {};
    if (stat(file.c_str(), &info) != 0) return false;
    std::ifstream locks("/proc/locks");
    std::string line;
    // An entry's inode follows the last colon of its device field, so for inode 5678 the search
    // text is ":5678 ", which does not match 15678.
    const std::string inode = ":" + std::to_string(info.st_ino) + " ";
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, holder;
        fields >> number >> kind >> mode >> access >> holder;
        // An entry waiting for a lock has "->" as its second field, so it fails the kind test and
        // only a held lock counts.
        if (kind == "FLOCK" && holder == std::to_string(pid) && (line + " ").find(inode) != std::string::npos)
            return true;
    }
    return false;
}

TEST(Startup, SecondCopyShowsAlreadyRunningAndLeavesTheFirstUntouched) {
    testing::TempDir dir;
    // Declared after the folder, so on an early return the child is ended before the folder it
    // uses is removed.
    QProcess first;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The child's storage root follows from HOME, which keeps it inside the temporary folder and
    // lets the test compute the same path below.
    environment.insert(QStringLiteral("HOME"), QString::fromStdString(dir.path().string()));
    environment.remove(QStringLiteral("LOCALAPPDATA"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    first.setProcessEnvironment(environment);
    first.start(QStringLiteral(LUMAREST_EXECUTABLE), {});
    ASSERT_TRUE(first.waitForStarted(30000));
    const auto root = dir / ".local/share/Ravelto/GraphicsOnly";
    ASSERT_TRUE(testing::eventually(
        [&] { return holds_lock(static_cast<pid_t>(first.processId()), root / INSTANCE_LOCK_FILE); },
        std::chrono::seconds(30)));

    // Calling this before the child holds the lock would let this process become the first copy.
    std::vector<std::string> shown;
    run_operator_window(root, dir / "assets", [&](const std::string& title, const std::string& text) {
        shown = {title, text};
    });
    EXPECT_EQ(shown, (std::vector<std::string>{STARTUP_DIALOG_TITLE, ALREADY_RUNNING_TEXT}));
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_TRUE(holds_lock(static_cast<pid_t>(first.processId()), root / INSTANCE_LOCK_FILE));

    first.kill();
    first.waitForFinished(30000);
}

}  // namespace
}  // namespace lumarest
