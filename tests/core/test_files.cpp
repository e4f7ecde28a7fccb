/*
 * Checks the file helpers against real temporary directories. It covers where config_dir resolves
 * from HOME, XDG_CONFIG_HOME and TAVRUNE_DESKTOP_HOME and with what permissions, and how
 * _atomic_write replaces files and cleans up when the write or the rename fails. It also checks
 * read_file, now_ms and join_path. TempDir gives each test its own directory and EnvGuard restores
 * every variable it touched, so cases don't leak into each other; the write-failure test lowers
 * the process file-size limit and restores it before asserting.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "tavrune_desktop/core/errors.h"
#include "tavrune_desktop/core/files.h"

using namespace tavrune;
namespace fs = std::filesystem;

namespace {

// A fresh empty directory, removed afterwards.
class TempDir {
  public:
    TempDir() {
        // mkdtemp replaces the XXXXXX in place and creates the directory, so path holds the final
        // name.
        std::string tmpl = (fs::temp_directory_path() / "tavrune-files-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    // Names with slashes give nested paths; the directories in between are not created.
    std::string operator/(const std::string& name) const {
        return (fs::path(path) / name).string();
    }
    // Lists only direct children, which is how tests show that no temporary file was left.
    std::set<std::string> entries() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(path))
            names.insert(e.path().filename().string());
        return names;
    }
    std::string path;
};

// Sets or unsets environment variables for one test and restores them.
class EnvGuard {
  public:
    // The original value is saved only on the first set of a name, so setting HOME twice still
    // restores the value it had before the guard. nullopt unsets the variable.
    void set(const char* name, const std::optional<std::string>& value) {
        if (!saved_.count(name)) {
            const char* old = std::getenv(name);
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~EnvGuard() {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

  private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// Keeps the permission bits, setuid, setgid and sticky included, so 0700 compares exactly.
mode_t mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

}  // namespace

TEST(ConfigDir, EnvironmentRules) {
    TempDir tmp;
    struct Case {
        const char* what;
        std::optional<std::string> home_override, xdg;
        std::string expected;
    };
    // An override is used as given, and an empty one counts as unset. XDG_CONFIG_HOME gets
    // tavrune-desktop appended, and when it is empty or unset the default falls under
    // HOME/.config.
    const Case cases[] = {
        {"override used unchanged, parents created", tmp / "a/b/data", std::nullopt,
         tmp / "a/b/data"},
        {"override wins over XDG", tmp / "own", tmp / "xdg", tmp / "own"},
        {"empty override ignored, XDG unset", "", std::nullopt,
         tmp / "home/.config/tavrune-desktop"},
        {"no override, empty XDG", std::nullopt, "", tmp / "home/.config/tavrune-desktop"},
        {"XDG set", std::nullopt, tmp / "xdg", tmp / "xdg/tavrune-desktop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new guard for each case restores the variables before the next case sets them.
        EnvGuard env;
        env.set("HOME", tmp / "home");
        env.set("TAVRUNE_DESKTOP_HOME", c.home_override);
        env.set("XDG_CONFIG_HOME", c.xdg);
        EXPECT_EQ(config_dir(), c.expected);
        EXPECT_TRUE(fs::is_directory(c.expected));
        EXPECT_EQ(mode_of(c.expected), 0700u);
    }
}

TEST(ConfigDir, EveryCallRecreatesAndResetsPermissions) {
    TempDir tmp;
    EnvGuard env;
    env.set("TAVRUNE_DESKTOP_HOME", tmp / "data");
    const std::string dir = config_dir();
    ::chmod(dir.c_str(), 0755);
    // The directory was loosened to 0755 above; this call must set 0700 again, and after removal
    // the next call recreates it.
    EXPECT_EQ(config_dir(), dir);
    EXPECT_EQ(mode_of(dir), 0700u);
    fs::remove(dir);
    EXPECT_EQ(config_dir(), dir);
    EXPECT_TRUE(fs::is_directory(dir));
}

TEST(ConfigDir, FailureNamesTheCause) {
    TempDir tmp;
    EnvGuard env;
    _atomic_write(tmp / "file", std::string_view("x"));
    // One path is a regular file and the other needs a directory below one. Both must throw a
    // FileError naming the path and the cause.
    for (const std::string& dir : {tmp / "file", tmp / "file/data"}) {
        SCOPED_TRACE(dir);
        env.set("TAVRUNE_DESKTOP_HOME", dir);
        try {
            (void)config_dir();
            ADD_FAILURE() << "no failure";
        } catch (const FileError& e) {
            EXPECT_NE(std::string(e.what()).find(dir), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("n’est pas un dossier"), std::string::npos)
                << e.what();
        }
    }
}

TEST(AtomicWrite, CreatesAndReplacesWithPrivatePermissions) {
    TempDir tmp;
    const std::string target = tmp / "settings.json";
    _atomic_write(target, std::string_view("first"));
    EXPECT_EQ(read_file(target), "first");
    EXPECT_EQ(mode_of(target), 0600u);
    ::chmod(target.c_str(), 0644);
    // Three bytes including a NUL, so the length is passed explicitly.
    const std::string binary("\0\xff\n", 3);
    // Replacing the file after the chmod to 0644 must bring the permissions back to 0600.
    _atomic_write(target, binary);
    EXPECT_EQ(read_file(target), binary);
    EXPECT_EQ(mode_of(target), 0600u);
    _atomic_write(target, std::string_view(""));
    EXPECT_EQ(read_file(target), "");
    EXPECT_EQ(tmp.entries(), std::set<std::string>{"settings.json"});
}

TEST(AtomicWrite, FailedRenameKeepsTheTargetAndLeavesNoTemporaryFile) {
    TempDir tmp;
    // A non-empty directory in the target's place refuses the rename, even for root.
    const std::string target = tmp / "data.bin";
    fs::create_directory(target);
    _atomic_write(target + "/inside", std::string_view("old"));
    // The inner file and the directory stay as they were, and no temporary sibling remains.
    EXPECT_THROW(_atomic_write(target, std::string_view("new")), FileError);
    EXPECT_EQ(read_file(target + "/inside"), "old");
    EXPECT_EQ(tmp.entries(), std::set<std::string>{"data.bin"});
}

TEST(AtomicWrite, FailedWriteKeepsTheOldFileAndLeavesNoTemporaryFile) {
    TempDir tmp;
    const std::string target = tmp / "data.bin";
    _atomic_write(target, std::string_view("old content"));

    // A file-size limit makes write() fail with EFBIG, even for root.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // SIGXFSZ is ignored, so exceeding the limit makes the write fail instead of killing the
    // process.
    auto* old_handler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // 64 bytes, well below the 4096-byte write that follows.
    small.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string message;
    try {
        _atomic_write(target, std::string(4096, 'n'));
    } catch (const FileError& e) {
        message = e.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, old_handler);

    // The limit and handler were restored before these checks; if no exception was thrown, message
    // stays empty and both find checks fail.
    EXPECT_NE(message.find("fichier trop grand"), std::string::npos) << message;
    EXPECT_NE(message.find(target), std::string::npos) << message;
    EXPECT_EQ(read_file(target), "old content");
    EXPECT_EQ(tmp.entries(), std::set<std::string>{"data.bin"});
}

TEST(AtomicWrite, MissingDirectoryFailsWithoutCreatingAnything) {
    TempDir tmp;
    // The missing parent is not created.
    EXPECT_THROW(_atomic_write(tmp / "missing/data.bin", std::string_view("x")), FileError);
    EXPECT_TRUE(tmp.entries().empty());
}

TEST(Files, ReadFileFailsOnMissingFile) {
    TempDir tmp;
    EXPECT_THROW((void)read_file(tmp / "none"), FileError);
}

TEST(Files, NowMsIsWallClockMilliseconds) {
    const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const int64_t now = now_ms();
    EXPECT_GE(now, before);
    EXPECT_GT(now, int64_t{1} << 32);  // needs more than 32 bits
}

TEST(Files, JoinPath) {
    EXPECT_EQ(join_path("/a", "b"), "/a/b");
    // A trailing slash on the base is not doubled, and an empty base gives the name alone.
    EXPECT_EQ(join_path("/a/", "b"), "/a/b");
    EXPECT_EQ(join_path("", "b"), "b");
}
