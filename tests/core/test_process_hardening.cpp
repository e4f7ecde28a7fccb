#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "tavrune_desktop/core/process_hardening.h"

using namespace tavrune;

namespace {

// Exit code 0 when core dumps are off and the process is not dumpable.
[[noreturn]] void check_in_child() {
    if (!disable_core_dumps()) ::_exit(1);
    rlimit core{};
    if (::getrlimit(RLIMIT_CORE, &core) != 0 || core.rlim_cur != 0 || core.rlim_max != 0)
        ::_exit(2);
    if (::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) ::_exit(3);
    ::_exit(0);
}

}  // namespace

TEST(ProcessHardening, CoreDumpsOffAndNotDumpable) {
    // In a child, since the change cannot be undone.
    EXPECT_EXIT(check_in_child(), ::testing::ExitedWithCode(0), "");
}
