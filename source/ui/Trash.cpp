/*
 * Moves a file into a trash folder by renaming it, next to a small text file that records where it
 * came from. moveToTrash asks placeFor for the trash and the path to record, makes the two
 * subfolders, claims a free name by creating the info file, and only then renames. The choice of
 * trash rests on device numbers, because a rename cannot cross from one file system to another.
 * The helpers explain a failure in a problem string, which moveToTrash returns as its refusal.
 */
#include "Trash.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Trash
{
namespace
{
kv::Refusal refusal(const juce::String& why)
{
    return { why.toStdString() };
}
} // namespace

namespace
{
// The first letter is lowered because the system's message follows a colon in most refusals.
juce::String why(int error)
{
    const juce::String text(std::strerror(error));
    return text.substring(0, 1).toLowerCase() + text.substring(1);
}

// A path for the system calls; the temporary lives to the end of the call's expression.
std::string native(const juce::File& file) { return file.getFullPathName().toStdString(); }

// Makes a folder and any missing parents, each readable by this user only.
bool makeFolder(const juce::File& folder, juce::String& problem)
{
    struct stat st {};
    if (::stat(native(folder).c_str(), &st) == 0)
    {
        if (S_ISDIR(st.st_mode))
            return true;
        problem = folder.getFullPathName() + " is not a folder";
        return false;
    }
    const auto parent = folder.getParentDirectory();
    // Parents are made first, by recursion. The root is its own parent, which ends the climb.
    if (parent != folder && !makeFolder(parent, problem))
        return false;
    // EEXIST is no failure: another program may have made the folder since the stat above.
    if (::mkdir(native(folder).c_str(), 0700) != 0 && errno != EEXIST)
    {
        problem = "cannot make " + folder.getFullPathName() + ": " + why(errno);
        return false;
    }
    return true;
}

// The device of a path's nearest existing folder.
dev_t deviceOf(juce::File folder)
{
    struct stat st {};
    // The trash folder may not exist yet. If only /home/a exists, /home/a/.local/share/Trash gives
    // the device of /home/a, where the folder would be made.
    while (::stat(native(folder).c_str(), &st) != 0 && folder.getParentDirectory() != folder)
        folder = folder.getParentDirectory();
    return st.st_dev;
}

// The folder where the drive of a file is mounted: the highest folder above it on the same device.
juce::File topFolderOf(const juce::File& file, dev_t device)
{
    auto top = file.getParentDirectory();
    // With a drive mounted at /media/usb, a file /media/usb/a/b.txt gives /media/usb, because
    // /media is on another device. The loop also ends at the root, whose parent is itself.
    for (auto up = top.getParentDirectory(); up != top; up = top.getParentDirectory())
    {
        struct stat st {};
        if (::stat(native(up).c_str(), &st) != 0 || st.st_dev != device)
            break;
        top = up;
    }
    return top;
}

// A trash folder of this user's own on another drive: an existing one must be a real folder of theirs.
bool usableOwnFolder(const juce::File& folder, juce::String& problem)
{
    struct stat st {};
    if (::lstat(native(folder).c_str(), &st) != 0 && ::mkdir(native(folder).c_str(), 0700) != 0)
    {
        problem = "cannot make " + folder.getFullPathName() + ": " + why(errno);
        return false;
    }
    // Looks again after a possible mkdir, so that st describes what is there now. lstat does not
    // follow a link, so even a link to a folder is refused.
    if (::lstat(native(folder).c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
    {
        problem = folder.getFullPathName() + " is not a trash folder of this user's";
        return false;
    }
    return true;
}

// The two fields belong together: the home trash records a full path, a drive's own trash a path
// relative to the drive's top folder.
struct Place
{
    juce::File trash;
    juce::String path; // as the info file holds it
};

bool placeFor(const juce::File& file, dev_t device, Place& place, juce::String& problem)
{
    const auto home = homeFolder();
    if (deviceOf(home) == device)
    {
        place = { home, file.getFullPathName() };
        return true;
    }
    // Another drive: its own trash, with the path inside the drive.
    const auto top = topFolderOf(file, device);
    const auto uid = juce::String(static_cast<juce::uint64>(::getuid()));
    const auto shared = top.getChildFile(".Trash");
    struct stat st {};
    // Kept apart from problem, since a failure in the shared folder only leads on to the
    // .Trash-UID folder and is not reported.
    juce::String sharedProblem;
    // The sticky bit is required because it keeps users from removing each other's entries in a
    // folder they all can write to.
    if (::lstat(native(shared).c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0
        && usableOwnFolder(shared.getChildFile(uid), sharedProblem))
        place.trash = shared.getChildFile(uid);
    else if (usableOwnFolder(top.getChildFile(".Trash-" + uid), problem))
        place.trash = top.getChildFile(".Trash-" + uid);
    else
        return false;
    place.path = file.getRelativePathFrom(top);
    return true;
}

// Escapes byte by byte over the UTF-8 text: a space becomes %20 and "ü" becomes %C3%BC. Slashes
// stay, as they separate the parts of the path.
juce::String escaped(const juce::String& path)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : std::string(path.toRawUTF8()))
    {
        // Unsigned, so that the shift below gives 0 to 15; a negative char would index outside
        // hex.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')
            || std::strchr("-._~/", c) != nullptr)
            out += c;
        else
        {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 15];
        }
    }
    return juce::String::fromUTF8(out.c_str());
}

bool writeAll(int fd, const char* data, std::size_t size)
{
    // One write may take only part of the data, so the loop goes on from where it stopped. A call
    // interrupted by a signal is repeated.
    while (size > 0)
    {
        const auto written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}
} // namespace

juce::File homeFolder()
{
    // An XDG_DATA_HOME that is empty or relative is ignored, as the base directory rules say.
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome != nullptr && dataHome[0] == '/')
        return juce::File(juce::String::fromUTF8(dataHome)).getChildFile("Trash");
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".local/share/Trash");
}

juce::String infoText(const juce::String& path, const juce::Time& deleted)
{
    return "[Trash Info]\nPath=" + escaped(path) + "\nDeletionDate=" + deleted.formatted("%Y-%m-%dT%H:%M:%S") + "\n";
}

kv::Checked<> moveToTrash(const juce::File& file, Moved* moved)
{
    struct stat st {};
    // lstat describes a link itself, and rename moves the link itself, so a link to a folder goes
    // to the trash as a file would.
    if (::lstat(native(file).c_str(), &st) != 0)
        return refusal(why(errno));
    if (S_ISDIR(st.st_mode))
        return refusal("it is a folder");

    Place place;
    juce::String problem;
    if (!placeFor(file, st.st_dev, place, problem))
        return refusal(problem);
    const auto files = place.trash.getChildFile("files"), info = place.trash.getChildFile("info");
    if (!makeFolder(files, problem) || !makeFolder(info, problem))
        return refusal(problem);

    // The info file is made first, and only where none is, so two programs trashing at once never take
    // the same name.
    const auto text = infoText(place.path, juce::Time::getCurrentTime());
    const auto stem = file.getFileNameWithoutExtension(), extension = file.getFileExtension();
    for (int n = 1; n <= 10000; ++n)
    {
        const auto name = n == 1 ? file.getFileName() : stem + "." + juce::String(n) + extension;
        const auto target = files.getChildFile(name), infoFile = info.getChildFile(name + ".trashinfo");
        // A file can lie here without an info file, and rename would silently replace it, so the
        // target is checked as well as the info name.
        if (::lstat(native(target).c_str(), &st) == 0)
            continue;
        const int fd = ::open(native(infoFile).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
        {
            if (errno == EEXIST)
                continue;
            return refusal("cannot write in " + info.getFullPathName() + ": " + why(errno));
        }
        bool written = writeAll(fd, text.toRawUTF8(), text.getNumBytesAsUTF8());
        // Saved at once, because the close and unlink calls below may change errno.
        int error = errno;
        // close can report a write error that came late. If the write had already failed, its own
        // error is the one kept.
        if (::close(fd) != 0 && written)
        {
            written = false;
            error = errno;
        }
        if (!written)
        {
            ::unlink(native(infoFile).c_str());
            return refusal("cannot write " + infoFile.getFullPathName() + ": " + why(error));
        }
        if (::lstat(native(target).c_str(), &st) == 0) // taken meanwhile
        {
            ::unlink(native(infoFile).c_str());
            continue;
        }
        if (::rename(native(file).c_str(), native(target).c_str()) != 0)
        {
            // The info file is removed again, so the trash does not list a file that never
            // arrived; errno is saved before that.
            const int moveError = errno;
            ::unlink(native(infoFile).c_str());
            return refusal("cannot move it into " + files.getFullPathName() + ": " + why(moveError));
        }
        if (moved != nullptr)
            *moved = { target, infoFile };
        return kv::Accepted {};
    }
    return refusal("the trash holds too many files named " + file.getFileName());
}

} // namespace Trash
