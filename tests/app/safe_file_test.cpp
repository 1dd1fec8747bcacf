/*
 * Tests WriteFileAtomically: each case builds files under a TempDir, makes one write, then checks
 * the result, the exact error text, the mode, and, through Entries, that no extra name is left
 * beside the target. Permission cases go through UnprivilegedWriter. Its Own must be called on
 * each directory and file before Write, so that a child process running as nobody meets them as
 * their owner. The umask, file size limit and SIGXFSZ handler are put back right after the write,
 * before any assertion that could return early.
 */
#include "app/safe_file.h"
#include "fixtures.h"

#include <csignal>
#include <filesystem>
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Names in the directory: a failed or finished write leaves no temporary file behind.
std::vector<std::string> Entries(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // directory_iterator yields names in no set order; sorting lets each test compare against a
    // sorted literal such as {"link", "real"}.
    std::sort(names.begin(), names.end());
    return names;
}

mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    // Keeps the permission, set-id and sticky bits and drops the file type bits, so a regular file
    // with rw-r----- compares equal to 0640.
    return st.st_mode & 07777;
}

// ok mirrors WriteFileAtomically's return and error its message; a failure to run the unprivileged
// child also lands here with ok false.
struct WriteOutcome {
    bool ok = false;
    std::string error;
};

// Writes as a user that file permissions apply to. Root may write anywhere, and the suite runs as
// root, so then the write is made by a child process that has dropped to "nobody"; Own() gives that
// user the files it is to meet.
class UnprivilegedWriter {
  public:
    // If nobody cannot be looked up, the ids keep their defaults of 65534.
    UnprivilegedWriter()
    {
        if (const passwd* nobody = getpwnam("nobody")) {
            m_uid = nobody->pw_uid;
            m_gid = nobody->pw_gid;
        }
    }

    void Own(const std::string& path) const
    {
        // When not root, Write runs in this process as the current user, so ownership is left as
        // it is.
        if (geteuid() == 0) {
            ASSERT_EQ(chown(path.c_str(), m_uid, m_gid), 0) << path;
        }
    }

    WriteOutcome Write(const std::string& path, std::string_view data) const
    {
        WriteOutcome outcome;
        // Not root: file permissions already apply, so the write is made directly.
        if (geteuid() != 0) {
            outcome.ok = WriteFileAtomically(path, data, outcome.error);
            return outcome;
        }
        // The child reports through this pipe. The first byte is 'y' for success, 'n' for failure
        // or 'x' when it could not drop privileges, and the rest is the error text.
        int report[2];
        if (pipe(report) != 0)
            return {false, "pipe failed"};
        const pid_t child = fork();
        if (child == 0) {
            close(report[0]);
            std::string message;
            // Supplementary groups and the group id must be dropped while still root, since after
            // setuid the process can no longer change them. The geteuid check catches a drop that
            // reported success but left root.
            if (setgroups(0, nullptr) != 0 || setgid(m_gid) != 0 || setuid(m_uid) != 0 || geteuid() == 0)
                message = "x cannot drop to nobody";
            else {
                std::string error;
                message = WriteFileAtomically(path, data, error) ? "y" : "n";
                message += error;
            }
            const bool sent =
                write(report[1], message.data(), message.size()) == static_cast<ssize_t>(message.size());
            // _exit ends the child without running the parent's exit handlers or test teardown
            // copied by fork; status 1 marks a short write to the pipe.
            _exit(sent ? 0 : 1);
        }
        // Closing the parent's copy of the write end lets read see end of file once the child
        // exits.
        close(report[1]);
        std::string message;
        char buf[512];
        ssize_t n;
        while ((n = read(report[0], buf, sizeof buf)) > 0)
            message.append(buf, static_cast<size_t>(n));
        close(report[0]);
        int status = 0;
        // A failed fork, a child killed by a signal, a nonzero status, an empty message or an 'x'
        // all count as a setup failure. Otherwise a message such as "ncannot write ..." gives ok
        // false and error "cannot write ...".
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0 || message.empty() || message[0] == 'x')
            return {false, "the unprivileged writer failed: " + message};
        outcome.ok = message[0] == 'y';
        outcome.error = message.substr(1);
        return outcome;
    }

  private:
    uid_t m_uid = 65534;
    gid_t m_gid = 65534;
};

TEST(SafeFile, NewFileGetsTheModeOfAPlainCreate)
{
    TempDir dir;
    // Umask 027 turns a plain create that asks for 0666 into 0640, the mode the new file is
    // expected to have.
    mode_t old = umask(027);
    std::string error;
    // The NUL inside the 7-byte data checks that the data is written by length and not cut at the
    // zero byte.
    bool ok = WriteFileAtomically(dir.File("new"), std::string("abc\0def", 7), error);
    umask(old);
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(ReadFileBytes(dir.File("new")), std::string("abc\0def", 7));
    EXPECT_EQ(ModeOf(dir.File("new")), 0640u);
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"new"});
}

TEST(SafeFile, ReplacedFileKeepsItsMode)
{
    TempDir dir;
    // The old content is longer than the new, so a leftover tail would show up in the read-back.
    WriteFileBytes(dir.File("old"), "old content that is longer than the new one");
    ASSERT_EQ(chmod(dir.File("old").c_str(), 0604), 0);
    std::string error;
    ASSERT_TRUE(WriteFileAtomically(dir.File("old"), "new", error)) << error;
    EXPECT_EQ(ReadFileBytes(dir.File("old")), "new");
    EXPECT_EQ(ModeOf(dir.File("old")), 0604u);
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"old"});
}

// A name that a plain create accepts but that has no room left for the temporary suffix.
TEST(SafeFile, LongestFileNameCanBeWritten)
{
    TempDir dir;
    // 255 bytes is the usual longest name of one path component, so the name plus any suffix would
    // be too long.
    const std::string name(255, 'n');
    std::string error;
    ASSERT_TRUE(WriteFileAtomically(dir.File(name), "data", error)) << error;
    EXPECT_EQ(ReadFileBytes(dir.File(name)), "data");
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{name});
}

TEST(SafeFile, SymbolicLinkIsFollowedAndKept)
{
    TempDir dir;
    WriteFileBytes(dir.File("real"), "old");
    fs::create_symlink("real", dir.File("link"));
    std::string error;
    ASSERT_TRUE(WriteFileAtomically(dir.File("link"), "new", error)) << error;
    // The link itself must stay a link; only its target "real" gets the new content.
    EXPECT_TRUE(fs::is_symlink(dir.File("link")));
    EXPECT_EQ(ReadFileBytes(dir.File("real")), "new");
    EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"link", "real"}));
}

TEST(SafeFile, FailuresNameThePathAndTheReasonAndLeaveNothingBehind)
{
    TempDir dir;
    fs::create_directory(dir.File("subdir"));
    WriteFileBytes(dir.File("subdir/keep"), "keep");

    struct Case {
        std::string path;
        std::string message;
    };
    // A missing parent and a non-directory parent give "cannot create", an existing directory as
    // target gives "cannot replace", and an empty path has its own message.
    const Case cases[] = {
        {dir.File("missing/out"), "cannot create " + dir.File("missing/out") + ": No such file or directory"},
        {"/etc/passwd/x", "cannot create /etc/passwd/x: Not a directory"},
        {dir.File("subdir"), "cannot replace " + dir.File("subdir") + ": Is a directory"},
        {"", "cannot write a file without a name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string error;
        EXPECT_FALSE(WriteFileAtomically(c.path, "data", error));
        EXPECT_EQ(error, c.message);
    }
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"subdir"});
    EXPECT_EQ(Entries(dir.File("subdir")), std::vector<std::string>{"keep"});
}

TEST(SafeFile, ReadOnlyDirectoryAndFileAreRefused)
{
    const UnprivilegedWriter writer;
    TempDir dir;
    // The writer needs to own the parent directory too, or as nobody it could not reach "ro" at
    // all.
    writer.Own(dir.path());
    fs::create_directory(dir.File("ro"));
    writer.Own(dir.File("ro"));
    // 0500 lets the owner enter and list the directory but not create names in it.
    ASSERT_EQ(chmod(dir.File("ro").c_str(), 0500), 0);
    WriteOutcome outcome = writer.Write(dir.File("ro/out"), "data");
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error, "cannot create " + dir.File("ro/out") + ": Permission denied");

    // The directory would allow the rename, but the file itself is read-only.
    WriteFileBytes(dir.File("locked"), "keep");
    writer.Own(dir.File("locked"));
    // The parent directory is still writable, so only the file's own mode stops the write.
    ASSERT_EQ(chmod(dir.File("locked").c_str(), 0444), 0);
    outcome = writer.Write(dir.File("locked"), "data");
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error, "cannot write " + dir.File("locked") + ": Permission denied");
    EXPECT_EQ(ReadFileBytes(dir.File("locked")), "keep");
    EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"locked", "ro"}));
}

// A write that fails half-way (here: the file size limit) must not touch the good file.
TEST(SafeFile, GoodFileSurvivesAWriteThatFailsHalfWay)
{
    TempDir dir;
    const std::string good(3000, 'g');
    WriteFileBytes(dir.File("data"), good);

    // Past the limit the kernel sends SIGXFSZ, which would kill the test process. Ignored, the
    // write fails with EFBIG ("File too large"). The 4096 limit admits the 3000-byte good file but
    // not the 100000 bytes of new data.
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit small = old;
    small.rlim_cur = 4096;
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string error;
    bool ok = WriteFileAtomically(dir.File("data"), std::string(100000, 'x'), error);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "cannot write " + dir.File("data") + ": File too large");
    EXPECT_EQ(ReadFileBytes(dir.File("data")), good);
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"data"});
}

// Targets that a rename must not replace are written where they are.
TEST(SafeFile, PipeIsWrittenToNotReplaced)
{
    TempDir dir;
    const std::string fifo = dir.File("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A FIFO opened for writing waits for a reader, so the reading end must be open before the
    // write.
    PipeReader reader(fifo);
    std::string error;
    const bool ok = WriteFileAtomically(fifo, "through the pipe", error);
    EXPECT_TRUE(ok) << error;
    EXPECT_EQ(reader.Received(), "through the pipe");
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"pipe"});
}

TEST(SafeFile, CharacterDeviceIsWrittenToNotReplaced)
{
    std::string error;
    EXPECT_TRUE(WriteFileAtomically("/dev/null", "discarded", error)) << error;
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST(SafeFile, EveryHardLinkSeesTheNewContent)
{
    TempDir dir;
    WriteFileBytes(dir.File("first"), "old content, longer than the new");
    fs::create_hard_link(dir.File("first"), dir.File("second"));
    std::string error;
    ASSERT_TRUE(WriteFileAtomically(dir.File("second"), "new", error)) << error;
    EXPECT_EQ(ReadFileBytes(dir.File("first")), "new");
    EXPECT_EQ(ReadFileBytes(dir.File("second")), "new");
    // A link count still at 2 shows that both names still point to one inode, which now holds the
    // new content.
    EXPECT_EQ(fs::hard_link_count(dir.File("first")), 2u);
    EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"first", "second"}));
}

TEST(SafeFile, WritableFileInAReadOnlyDirectoryIsWrittenInPlace)
{
    const UnprivilegedWriter writer;
    TempDir dir;
    writer.Own(dir.path());
    fs::create_directory(dir.File("ro"));
    writer.Own(dir.File("ro"));
    WriteFileBytes(dir.File("ro/out"), "old content, longer than the new");
    writer.Own(dir.File("ro/out"));
    ASSERT_EQ(chmod(dir.File("ro/out").c_str(), 0640), 0);
    // The file stays writable by its owner while the directory refuses new names, so no file can
    // be created next to it.
    ASSERT_EQ(chmod(dir.File("ro").c_str(), 0500), 0);
    const WriteOutcome outcome = writer.Write(dir.File("ro/out"), "new");
    // The directory's write bit is given back before the assertions, which can return early.
    chmod(dir.File("ro").c_str(), 0700);
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(ReadFileBytes(dir.File("ro/out")), "new");
    EXPECT_EQ(ModeOf(dir.File("ro/out")), 0640u);
    EXPECT_EQ(Entries(dir.File("ro")), std::vector<std::string>{"out"});
}

} // namespace
