/*
 * Checks DirLock, an exclusive lock on a directory. While the lock is held, a second acquire fails
 * both in the same process and in a forked child. Moving the lock keeps it held, and dropping it
 * lets others take it. Holding it leaves the directory empty, and a missing directory throws
 * FileError.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "tavrune_desktop/core/dir_lock.h"
#include "tavrune_desktop/core/errors.h"

using namespace tavrune;
namespace fs = std::filesystem;

namespace {

class DirLockTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "tavrune-lock-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place, so tmpl must be a writable buffer.
        dir = ::mkdtemp(tmpl.data());
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string dir;
};

// Whether another process can take the lock on dir right now.
bool other_process_can_lock(const std::string& dir) {
    // A forked child tries the lock from another process. It exits 0 if it got the lock, 1 if
    // refused and 2 if acquire threw; _exit skips the exit handlers inherited from the parent.
    const pid_t pid = ::fork();
    if (pid == 0) {
        bool got = false;
        try {
            got = DirLock::acquire(dir).has_value();
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(got ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    // Code 2 fails the test instead of counting as a refusal.
    EXPECT_NE(WEXITSTATUS(status), 2);
    return WEXITSTATUS(status) == 0;
}

}  // namespace

TEST_F(DirLockTest, OneHolderAtATime) {
    {
        auto first = DirLock::acquire(dir);
        ASSERT_TRUE(first);
        EXPECT_FALSE(DirLock::acquire(dir));
        EXPECT_FALSE(other_process_can_lock(dir));

        // Moving the lock keeps it held.
        DirLock moved = std::move(*first);
        // Destroying the moved-from object must not release the lock.
        first.reset();
        EXPECT_FALSE(other_process_can_lock(dir));
    }
    EXPECT_TRUE(other_process_can_lock(dir));
    EXPECT_TRUE(DirLock::acquire(dir));
}

TEST_F(DirLockTest, WritesNothingInTheDirectory) {
    auto lock = DirLock::acquire(dir);
    ASSERT_TRUE(lock);
    // No lock file is created: the directory stays empty while the lock is held.
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(DirLockTest, MissingDirectoryIsAFileError) {
    EXPECT_THROW((void)DirLock::acquire(dir + "/missing"), FileError);
}
