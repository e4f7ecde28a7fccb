/*
 * Sets the core-file limit to zero, then on Linux clears the dumpable flag. Both steps run, and
 * false means either one was refused.
 */
#include "tavrune_desktop/core/process_hardening.h"

#include <sys/resource.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace tavrune {

bool disable_core_dumps() noexcept {
    rlimit none{};
    none.rlim_cur = 0;
    none.rlim_max = 0;
    bool ok = ::setrlimit(RLIMIT_CORE, &none) == 0;
#if defined(__linux__)
    ok = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0 && ok;
#endif
    return ok;
}

}  // namespace tavrune
