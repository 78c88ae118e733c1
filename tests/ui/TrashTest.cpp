// Moving user files to the desktop's trash in the layout file managers read back.
#include "TemporaryHome.h"

#include "ui/Trash.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
juce::File made(const juce::File& file, const juce::String& text)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithText(text, false, false, "\n");
    return file;
}

// One write, in place: the files of /proc cannot be replaced the way juce::File replaces a file.
bool writeInPlace(const char* path, const std::string& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return ::close(fd) == 0 && written;
}

// The info file's three lines, with the deletion date checked against the moment of the move.
void expectInfo(const juce::File& info, const juce::String& path, juce::Time before, juce::Time after)
{
    const auto lines = juce::StringArray::fromLines(info.loadFileAsString());
    ASSERT_EQ(lines.size(), 4) << info.loadFileAsString(); // the last line ends with a line break
    EXPECT_EQ(lines[0], "[Trash Info]");
    EXPECT_EQ(lines[1], "Path=" + path);
    ASSERT_TRUE(lines[2].startsWith("DeletionDate=")) << lines[2];
    const auto date = lines[2].fromFirstOccurrenceOf("=", false, false);
    EXPECT_TRUE(date == before.formatted("%Y-%m-%dT%H:%M:%S") || date == after.formatted("%Y-%m-%dT%H:%M:%S"))
        << date;
    EXPECT_EQ(lines[3], "");
}
} // namespace

TEST(Trash, MakesTheMissingFoldersWritesTheInfoAndNumbersAClash)
{
    const kvtest::TemporaryHome home;
    const auto trash = home.root().getChildFile(".local/share/Trash");
    ASSERT_FALSE(home.root().getChildFile(".local").exists());
    const auto first = made(home.patches().getChildFile(juce::String::fromUTF8("Sub Bass #1 \xc3\xbc.kvpatch")), "one");

    const auto before = juce::Time::getCurrentTime();
    Trash::Moved moved;
    const auto result = Trash::moveToTrash(first, &moved);
    const auto after = juce::Time::getCurrentTime();
    ASSERT_TRUE(static_cast<bool>(result)) << result.why();
    EXPECT_FALSE(first.exists());
    EXPECT_EQ(moved.file, trash.getChildFile("files").getChildFile(first.getFileName()));
    EXPECT_EQ(moved.file.loadFileAsString(), "one");
    EXPECT_EQ(moved.info, trash.getChildFile("info").getChildFile(first.getFileName() + ".trashinfo"));
    // The path is absolute and escaped as a URL's path is.
    expectInfo(moved.info, home.patches().getFullPathName().replace(" ", "%20") + "/Sub%20Bass%20%231%20%C3%BC.kvpatch",
               before, after);
    struct stat st {};
    ASSERT_EQ(::stat(trash.getFullPathName().toRawUTF8(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Same names: the next free number, past an info file left without its file.
    made(trash.getChildFile("info/Bass.2.kvpatch.trashinfo"), "[Trash Info]\n");
    for (const char* expected : { "Bass.kvpatch", "Bass.3.kvpatch", "Bass.4.kvpatch" })
    {
        const auto file = made(home.patches().getChildFile("Basses/Bass.kvpatch"), expected);
        ASSERT_TRUE(static_cast<bool>(Trash::moveToTrash(file, &moved)));
        EXPECT_EQ(moved.file.getFileName(), expected);
        EXPECT_EQ(moved.file.loadFileAsString(), expected);
        EXPECT_EQ(moved.info.getFileName(), juce::String(expected) + ".trashinfo");
        EXPECT_TRUE(moved.info.loadFileAsString().contains("Path=" + file.getFullPathName().replace(" ", "%20") + "\n"));
    }
    EXPECT_EQ(trash.getChildFile("info/Bass.2.kvpatch.trashinfo").loadFileAsString(), "[Trash Info]\n");
}

TEST(Trash, FollowsXdgDataHomeAndRefusesWithItsReason)
{
    const kvtest::TemporaryHome home;
    const auto data = home.root().getChildFile("data");
    ::setenv("XDG_DATA_HOME", data.getFullPathName().toRawUTF8(), 1);
    EXPECT_EQ(Trash::homeFolder(), data.getChildFile("Trash"));
    ::setenv("XDG_DATA_HOME", "relative/data", 1); // not absolute: ignored
    EXPECT_EQ(Trash::homeFolder(), home.root().getChildFile(".local/share/Trash"));
    ::setenv("XDG_DATA_HOME", data.getFullPathName().toRawUTF8(), 1);

    const auto file = made(home.patches().getChildFile("Lead.kvpatch"), "lead");
    ASSERT_TRUE(static_cast<bool>(Trash::moveToTrash(file)));
    EXPECT_TRUE(data.getChildFile("Trash/files/Lead.kvpatch").existsAsFile());
    EXPECT_TRUE(data.getChildFile("Trash/info/Lead.kvpatch.trashinfo").existsAsFile());

    // A file where the trash's folder should be: nothing moves, and the reason names it.
    made(file, "lead again");
    ASSERT_TRUE(data.getChildFile("Trash/files").deleteRecursively());
    made(data.getChildFile("Trash/files"), "not a folder");
    const auto refused = Trash::moveToTrash(file);
    EXPECT_EQ(juce::String(refused.why()), data.getChildFile("Trash/files").getFullPathName() + " is not a folder");
    EXPECT_EQ(file.loadFileAsString(), "lead again");
    EXPECT_EQ(Trash::moveToTrash(home.patches()).why(), "it is a folder");
    EXPECT_EQ(Trash::moveToTrash(home.patches().getChildFile("Gone.kvpatch")).why(),
              "no such file or directory");
}

// A file on another drive goes to that drive's trash, with its path inside the drive. The drive is a
// small file system of its own, mounted in a child process's private namespaces (no root needed).
TEST(Trash, AFileOnAnotherDriveGoesToThatDrivesTrash)
{
    const kvtest::TemporaryHome home;
    const auto drive = home.root().getChildFile("Drive");
    ASSERT_TRUE(drive.createDirectory());
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        ::close(pipeEnds[0]);
        const auto report = [&](const juce::String& text) {
            const auto bytes = text.toStdString();
            [[maybe_unused]] const auto written = ::write(pipeEnds[1], bytes.data(), bytes.size());
            ::_exit(0);
        };
        const auto uid = ::getuid(), gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            report("skip: no private namespaces here");
        if (!writeInPlace("/proc/self/setgroups", "deny")
            || !writeInPlace("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1")
            || !writeInPlace("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")
            || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount("tmpfs", drive.getFullPathName().toRawUTF8(), "tmpfs", 0, "size=1m") != 0)
            report("skip: cannot mount a file system here");

        juce::String problems;
        const auto check = [&](bool holds, const juce::String& what) {
            if (!holds)
                problems << what << "; ";
        };
        // No shared trash on the drive: the user's own ".Trash-0" (0 is this user inside the namespace).
        auto file = made(drive.getChildFile("Patches/Bass.kvpatch"), "bass");
        Trash::Moved moved;
        auto result = Trash::moveToTrash(file, &moved);
        check(static_cast<bool>(result), "own trash: " + juce::String(result.why()));
        check(moved.file == drive.getChildFile(".Trash-0/files/Bass.kvpatch"), "own trash: " + moved.file.getFullPathName());
        check(moved.info.loadFileAsString().contains("\nPath=Patches/Bass.kvpatch\n"), moved.info.loadFileAsString());
        check(!home.root().getChildFile(".local/share/Trash").exists(), "the home trash was used");

        // A shared ".Trash" without the sticky bit is not trusted; with it, the user's folder inside is used.
        ::mkdir(drive.getChildFile(".Trash").getFullPathName().toRawUTF8(), 0777);
        ::chmod(drive.getChildFile(".Trash").getFullPathName().toRawUTF8(), 0777);
        file = made(drive.getChildFile("Lead.kvpatch"), "lead");
        result = Trash::moveToTrash(file, &moved);
        check(static_cast<bool>(result) && moved.file == drive.getChildFile(".Trash-0/files/Lead.kvpatch"),
              "no sticky bit: " + moved.file.getFullPathName());
        ::chmod(drive.getChildFile(".Trash").getFullPathName().toRawUTF8(), 01777);
        file = made(drive.getChildFile("Pad.kvpatch"), "pad");
        result = Trash::moveToTrash(file, &moved);
        check(static_cast<bool>(result) && moved.file == drive.getChildFile(".Trash/0/files/Pad.kvpatch"),
              "shared trash: " + moved.file.getFullPathName() + " " + juce::String(result.why()));
        check(moved.info.loadFileAsString().contains("\nPath=Pad.kvpatch\n"), moved.info.loadFileAsString());
        report(problems.isEmpty() ? "ok" : problems);
    }
    ::close(pipeEnds[1]);
    std::string report;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (report.rfind("skip: ", 0) == 0)
        GTEST_SKIP() << report.substr(6);
    EXPECT_EQ(report, "ok");
}
