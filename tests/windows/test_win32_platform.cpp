// The Win32 platform under the system (wine here): each operation of the
// seam succeeds where it should and fails with the code that the seam
// documents.
#include "platform/detached.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "platform/mapped_file.h"
#include "platform/message_box.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/resources.h"
#include "platform/system_info.h"
#include "platform/version_info.h"

// After the seam's headers, whose names windows.h defines as macros (of the
// same values): below, the codes are those macros.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "windows/child_pattern.h"
#include "windows/win32_folder.h"

namespace {

// The ERROR_ macros of windows.h are literals of type long; converting them gives both sides of
// each comparison the seam's own type.
constexpr platform::error_code code(unsigned long value) {
  return static_cast<platform::error_code>(value);
}

// Empty when the module's path cannot be read, so a caller's check of the path fails rather than
// reading an unset buffer.
std::u16string own_path() {
  platform::wchar path[platform::EXE_PATH_UNITS];
  return platform::module_path(path, platform::EXE_PATH_UNITS) == 0 ? path : u"";
}

// The child program, beside this one.
std::u16string child_path() {
  // Keeps everything up to and including the last backslash: for C:\t\own.exe the backslash is at
  // 4, so five units, C:\t\, stay before the child's name. Without a backslash npos + 1 wraps to 0
  // and the bare name is left.
  std::u16string own = own_path();
  return own.substr(0, own.find_last_of(u'\\') + 1) + u"win32_child.exe";
}

// Copies unit by unit, which loses nothing because wchar_t has 16 bits on Windows: a surrogate
// pair passes through as its two units.
std::wstring wide(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }

// For whole paths, hence ANY_FOLDER; the tests of an opened folder call create_file themselves
// with its handle. The new handle belongs to `file`, and the code is returned untouched so that
// callers can compare it.
platform::error_code open(const std::u16string& path, uint32_t access, uint32_t share,
                          uint32_t disposition, platform::unique_file* file) {
  return platform::create_file(platform::ANY_FOLDER, path.c_str(), access, share, disposition,
                               file->out());
}

// The text of a small file, from a single read of at most 256 bytes. A file that cannot be opened
// gives a marker instead of an empty string, so a comparison with expected text fails visibly.
std::string contents(const std::u16string& path) {
  platform::unique_file file;
  // Shares writing as well, because some callers read a file that a writer still holds open;
  // without that the open would be a sharing violation.
  if (open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, &file) != 0)
    return "<unreadable>";
  char buffer[256];
  uint32_t got = 0;
  platform::read_file(file.get(), buffer, sizeof buffer, &got);
  return std::string(buffer, got);
}

// Returns void because the ASSERT macros need it. A failed ASSERT leaves only this function, and
// the calling test goes on. The handle shares nothing, but it is closed on return, so the caller
// can open or move the file at once.
void write_text(const std::u16string& path, const std::string& text) {
  platform::unique_file file;
  ASSERT_EQ(open(path, GENERIC_WRITE, 0, CREATE_ALWAYS, &file), 0u);
  ASSERT_EQ(platform::write_file(file.get(), text.data(), static_cast<uint32_t>(text.size()),
                                 nullptr),
            0u);
}

// Runs the child with `arguments`, its standard streams on a pipe, and
// gives its exit code. With `output` the pipe is read to its end into it;
// without, nobody reads it.
DWORD run_child(const std::wstring& arguments, std::string* output = nullptr) {
  // TRUE makes both ends of the pipe inheritable; the child can use the writer as its standard
  // streams only because of this and the TRUE given to CreateProcessW.
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE reader = nullptr, writer = nullptr;
  // 1000 here and 1001 below are this function's own results, for no pipe and for a child that did
  // not start; the tests expect other codes, so either one fails them.
  if (!CreatePipe(&reader, &writer, &inherit, 0)) return 1000;
  STARTUPINFOW start = {};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = start.hStdOutput = start.hStdError = writer;
  // The program is named only in the command line, so its path is quoted in case it holds spaces.
  // CreateProcessW may write into that buffer, which is why it gets the data of a local string.
  std::wstring line = L"\"" + wide(child_path()) + L"\" " + arguments;
  PROCESS_INFORMATION child;
  DWORD exit_code = 1001;
  if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start,
                     &child)) {
    if (output != nullptr) {
      // The read below ends only when every handle to the write end is closed. With this process's
      // own copy still open, the loop would wait for ever after the child has gone.
      CloseHandle(writer);
      writer = nullptr;
      // Reading goes on until the pipe breaks, and only then is the child waited for: the pipe
      // holds a limited amount, so a child with more to write could never exit if the wait came
      // first.
      char buffer[1 << 16];
      DWORD n = 0;
      while (ReadFile(reader, buffer, sizeof buffer, &n, nullptr) && n > 0)
        output->append(buffer, n);
    }
    // Without `output`, both ends are still open here, so the child's writes to a full pipe block
    // instead of failing. A child that depends on a reader therefore hangs the test, as the wait
    // has no limit.
    WaitForSingleObject(child.hProcess, INFINITE);
    GetExitCodeProcess(child.hProcess, &exit_code);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
  }
  if (writer != nullptr) CloseHandle(writer);
  CloseHandle(reader);
  return exit_code;
}

// Each row opens one path with one disposition and expects one code. The file `a` is made and
// closed first, as its handle shares nothing and would turn the later opens of it into sharing
// violations.
TEST(Win32Files, DispositionsGiveTheSeamsCodes) {
  win32_folder folder(u"files");
  ASSERT_FALSE(folder.path().empty());
  platform::unique_file file;
  EXPECT_EQ(open(folder / u"a", GENERIC_WRITE, 0, CREATE_NEW, &file), 0u);
  file.reset();
  write_text(folder / u"full", "old text");
  struct row {
    const char* name;
    std::u16string path;
    uint32_t disposition;
    platform::error_code expected;
  } rows[] = {
      {"existing file, exclusive create", folder / u"a", CREATE_NEW, code(ERROR_FILE_EXISTS)},
      {"missing file", folder / u"none", OPEN_EXISTING, code(ERROR_FILE_NOT_FOUND)},
      {"missing folder", folder / u"none\\a", CREATE_NEW, code(ERROR_PATH_NOT_FOUND)},
      {"a folder", folder.path(), OPEN_EXISTING, code(ERROR_ACCESS_DENIED)},
      {"existing file, open always", folder / u"a", OPEN_ALWAYS, 0},
  };
  // The row with OPEN_ALWAYS expects 0 although Windows sets ERROR_ALREADY_EXISTS as the last
  // error when such an open finds the file: the seam must take success from the handle, not from
  // the last error.
  for (const row& r : rows) {
    EXPECT_EQ(open(r.path, GENERIC_READ | GENERIC_WRITE, 0, r.disposition, &file), r.expected)
        << r.name;
    // A refused open must also leave no handle behind; the code alone would not show that.
    EXPECT_EQ(file.get() != platform::INVALID_FILE, r.expected == 0) << r.name;
    file.reset();
  }
  // The same holds for CREATE_ALWAYS on an existing file: a success, with code 0. `full` had eight
  // bytes before this open.
  ASSERT_EQ(open(folder / u"full", GENERIC_WRITE, 0, CREATE_ALWAYS, &file), 0u);
  // Starts at 1 so that the 0 expected below can only come from the call.
  uint64_t size = 1;
  EXPECT_EQ(platform::file_size(file.get(), &size), 0u);
  EXPECT_EQ(size, 0u) << "CREATE_ALWAYS empties an existing file";
}

// Two opens get on only if each one's share mode allows the access of the other. A writer that
// shares reading refuses a second writer by its own mode; a reader that shares only reading is
// refused after a writer because the reader's mode forbids the write access already granted.
TEST(Win32Files, ShareModesKeepAnOpenFileAsTheDesignSays) {
  win32_folder folder(u"share");
  const std::u16string path = folder / u"log";
  write_text(path, "live");
  constexpr uint32_t read = GENERIC_READ, write = GENERIC_WRITE;
  constexpr uint32_t share_read = FILE_SHARE_READ, share_both = FILE_SHARE_READ | FILE_SHARE_WRITE;
  struct row {
    const char* name;
    uint32_t first_access, first_share, second_access, second_share;
    platform::error_code expected;
  } rows[] = {
      {"a second writer", write, share_read, write, share_read, code(ERROR_SHARING_VIOLATION)},
      {"a reader sharing writing", write, share_read, read, share_both, 0},
      {"a reader that does not share writing", write, share_read, read, share_read,
       code(ERROR_SHARING_VIOLATION)},
      {"a writer past a reader that does not share writing", read, share_read, write, share_both,
       code(ERROR_SHARING_VIOLATION)},
      {"two readers sharing both", read, share_both, read, share_both, 0},
      {"anything past a handle that shares nothing", read, 0, read, share_both,
       code(ERROR_SHARING_VIOLATION)},
  };
  // Both handles live inside the loop, so each row starts with the file closed.
  for (const row& r : rows) {
    platform::unique_file first, second;
    ASSERT_EQ(open(path, r.first_access, r.first_share, OPEN_EXISTING, &first), 0u) << r.name;
    EXPECT_EQ(open(path, r.second_access, r.second_share, OPEN_EXISTING, &second), r.expected)
        << r.name;
    // No row shares deletion, so the first handle alone must keep the file from being deleted,
    // whether or not the second open succeeded.
    EXPECT_EQ(platform::delete_file(platform::ANY_FOLDER, path.c_str()),
              code(ERROR_SHARING_VIOLATION))
        << r.name;
  }
  // Neither the opens for writing, which use OPEN_EXISTING, nor the refused deletions may have
  // touched the text.
  EXPECT_EQ(contents(path), "live");
}

// delete_open_file takes a handle and a name, and must delete only when the name leads to the file
// of the handle. `other` exists, yet naming it with the handle of `taken` gives
// ERROR_FILE_NOT_FOUND.
TEST(Win32Files, AHandleThatSharesNothingDeletesItsOwnFileOnly) {
  win32_folder folder(u"delete");
  const std::u16string path = folder / u"taken", other = folder / u"other";
  write_text(path, "taken");
  write_text(other, "other");
  platform::unique_file held;
  ASSERT_EQ(open(path, GENERIC_READ, 0, OPEN_EXISTING, &held), 0u);
  EXPECT_EQ(platform::delete_open_file(held.get(), platform::ANY_FOLDER, other.c_str()),
            code(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(platform::delete_open_file(held.get(), platform::ANY_FOLDER, path.c_str()), 0u);
  // A file marked for deletion can keep its name until its last handle is closed, so the handle
  // goes before the check.
  held.reset();
  // Asks the system directly, so that the result does not rest on the seam under test.
  EXPECT_EQ(GetFileAttributesW(wide(path).c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(contents(other), "other");
  EXPECT_EQ(platform::delete_file(platform::ANY_FOLDER, path.c_str()), code(ERROR_FILE_NOT_FOUND));
}

TEST(Win32Files, ReadsWritesSeeksAndMoves) {
  win32_folder folder(u"io");
  const std::u16string path = folder / u"data", moved = folder / u"moved";
  platform::unique_file file;
  ASSERT_EQ(open(path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW, &file), 0u);
  uint32_t written = 0;
  ASSERT_EQ(platform::write_file(file.get(), "0123456789", 10, &written), 0u);
  EXPECT_EQ(written, 10u);
  EXPECT_EQ(platform::flush_file(file.get()), 0u);
  uint64_t size = 0;
  EXPECT_EQ(platform::file_size(file.get(), &size), 0u);
  EXPECT_EQ(size, 10u);
  // From offset 6 of ten bytes four are left, so a read into the eight-byte buffer succeeds with
  // `got` at 4 and no error for the shortfall.
  ASSERT_EQ(platform::seek_file(file.get(), 6), 0u);
  char buffer[8] = {};
  uint32_t got = 0;
  EXPECT_EQ(platform::read_file(file.get(), buffer, sizeof buffer, &got), 0u);
  EXPECT_EQ(std::string(buffer, got), "6789") << "a read stops at the end";
  platform::system_time time{};
  EXPECT_EQ(platform::file_write_time(file.get(), &time), 0u);
  // Only a plausibility check that the time was filled in and converted; the exact moment is not
  // known here.
  EXPECT_GE(time.year, 2024);
  // The file was opened without sharing deletion, which a rename needs, so it must be closed
  // before the moves.
  file.reset();

  // The plain move must refuse an existing target and leave its text alone; only the replacing one
  // may overwrite it. After that the source is gone, so repeating the plain move reports the
  // missing source, not the target that exists.
  write_text(moved, "in the way");
  EXPECT_EQ(platform::move_file(platform::ANY_FOLDER, path.c_str(), moved.c_str()),
            code(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(contents(moved), "in the way");
  EXPECT_EQ(platform::move_file_replacing(platform::ANY_FOLDER, path.c_str(), moved.c_str()), 0u);
  EXPECT_EQ(contents(moved), "0123456789");
  EXPECT_EQ(platform::move_file(platform::ANY_FOLDER, path.c_str(), moved.c_str()),
            code(ERROR_FILE_NOT_FOUND));
}

TEST(Win32Directories, CreateAndSearchGiveTheSeamsCodes) {
  win32_folder folder(u"dirs");
  EXPECT_EQ(platform::create_directory((folder / u"logs").c_str()), 0u);
  EXPECT_EQ(platform::create_directory((folder / u"logs").c_str()), code(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(platform::create_directory((folder / u"none\\logs").c_str()),
            code(ERROR_PATH_NOT_FOUND));

  platform::find_entry entry;
  platform::unique_search search;
  // The two failures differ: here the folder exists and nothing in it matches, below the folder
  // itself is missing. A caller can tell an empty log folder from an absent one only by these
  // codes.
  EXPECT_EQ(platform::find_first_file(platform::ANY_FOLDER, (folder / u"logs\\*.log").c_str(),
                                      search.out(), &entry),
            code(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(platform::find_first_file(platform::ANY_FOLDER, (folder / u"none\\*.log").c_str(),
                                      search.out(), &entry),
            code(ERROR_PATH_NOT_FOUND));

  write_text(folder / u"logs\\one.log", "1");
  write_text(folder / u"logs\\two.log", "2");
  write_text(folder / u"logs\\other.txt", "3");
  // A folder whose name fits the pattern: the search must return it too, marked by is_directory,
  // while other.txt must not appear at all.
  ASSERT_EQ(platform::create_directory((folder / u"logs\\sub.log").c_str()), 0u);
  // Sets, because the system promises no order for the entries of a search.
  std::set<std::u16string> files, folders;
  ASSERT_EQ(platform::find_first_file(platform::ANY_FOLDER, (folder / u"logs\\*.log").c_str(),
                                      search.out(), &entry),
            0u);
  // The first entry is already in `entry` from find_first_file, so `next` starts at 0 and the body
  // runs before the first call of find_next_file. The code that ends the loop is kept and must be
  // the one for the end of the list.
  platform::error_code next = 0;
  for (; next == 0; next = platform::find_next_file(search.get(), &entry))
    (entry.is_directory ? folders : files).insert(entry.name);
  EXPECT_EQ(next, code(ERROR_NO_MORE_FILES));
  EXPECT_EQ(files, (std::set<std::u16string>{u"one.log", u"two.log"}));
  EXPECT_EQ(folders, (std::set<std::u16string>{u"sub.log"}));
}

TEST(Win32Folders, OpenTheFolderItselfAndRefuseWhatIsNotOne) {
  win32_folder folder(u"open");
  write_text(folder / u"file", "not a folder");
  ASSERT_EQ(platform::create_directory((folder / u"real").c_str()), 0u);
  // A directory link; where the system cannot make one that it reads back
  // as one (wine makes links that lead nowhere), its row is left out.
  const std::wstring link = wide(folder / u"link");
  // Making a link can also fail for lack of the right to do so, which is no fault of the platform
  // under test.
  bool linked = CreateSymbolicLinkW(link.c_str(), wide(folder / u"real").c_str(),
                                    SYMBOLIC_LINK_FLAG_DIRECTORY) != 0;
  // The attributes are those of the link itself, not of its target, so the reparse bit tells
  // whether a real link was made.
  DWORD attributes = GetFileAttributesW(link.c_str());
  linked = linked && attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  struct row {
    const char* name;
    std::u16string path;
    platform::error_code expected;
  } rows[] = {
      {"a folder", folder / u"real", 0},
      {"a file", folder / u"file", code(ERROR_DIRECTORY)},
      {"nothing", folder / u"none", code(ERROR_FILE_NOT_FOUND)},
      {"a link to a folder", folder / u"link", code(ERROR_CANT_RESOLVE_FILENAME)},
  };
  for (const row& r : rows) {
    if (r.path == folder / u"link" && !linked) continue;
    platform::unique_folder open;
    // A link is refused even when it leads to a folder, and a file gets a code of its own,
    // distinct from that of a missing name.
    EXPECT_EQ(platform::open_folder(r.path.c_str(), open.out()), r.expected) << r.name;
    EXPECT_EQ(open.get() != platform::INVALID_FOLDER, r.expected == 0) << r.name;
  }
}

TEST(Win32Folders, FilesAreReachedByNameInTheFolderThatWasOpened) {
  win32_folder folder(u"named");
  ASSERT_EQ(platform::create_directory((folder / u"logs").c_str()), 0u);
  platform::unique_folder logs;
  ASSERT_EQ(platform::open_folder((folder / u"logs").c_str(), logs.out()), 0u);
  // Held open, the folder keeps its path: it cannot be renamed away and
  // another put in its place.
  EXPECT_FALSE(MoveFileExW(wide(folder / u"logs").c_str(), wide(folder / u"moved").c_str(), 0));

  // From here the names have no path: they are resolved in the folder behind the handle, not in
  // the working directory.
  platform::unique_file file;
  ASSERT_EQ(platform::create_file(logs.get(), u"a.tmp", GENERIC_WRITE, 0, CREATE_NEW, file.out()),
            0u);
  // Opened with no sharing, the file must be closed before it can be renamed.
  file.reset();
  EXPECT_EQ(platform::move_file(logs.get(), u"a.tmp", u"a.log"), 0u);
  // Written by its full path, so the moves below also show that the handle and the path reach the
  // same folder.
  write_text(folder / u"logs\\b.log", "b");
  EXPECT_EQ(platform::move_file(logs.get(), u"b.log", u"a.log"), code(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(platform::move_file_replacing(logs.get(), u"b.log", u"a.log"), 0u);
  EXPECT_EQ(contents(folder / u"logs\\a.log"), "b");

  platform::find_entry entry;
  platform::unique_search search;
  // The replacing move took b.log away, so the search must give a.log and then end.
  ASSERT_EQ(platform::find_first_file(logs.get(), u"*.log", search.out(), &entry), 0u);
  EXPECT_EQ(std::u16string(entry.name), u"a.log");
  EXPECT_EQ(platform::find_next_file(search.get(), &entry), code(ERROR_NO_MORE_FILES));

  platform::unique_file held;
  ASSERT_EQ(platform::create_file(logs.get(), u"a.log", GENERIC_READ, 0, OPEN_EXISTING,
                                  held.out()),
            0u);
  // b.log no longer exists; the refusal must leave the held a.log in place, which the next call
  // then deletes by its right name.
  EXPECT_EQ(platform::delete_open_file(held.get(), logs.get(), u"b.log"),
            code(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(platform::delete_open_file(held.get(), logs.get(), u"a.log"), 0u);
  held.reset();
  EXPECT_EQ(platform::delete_file(logs.get(), u"a.log"), code(ERROR_FILE_NOT_FOUND));
  // INVALID_FOLDER is not ANY_FOLDER: a folder that was never opened must give an error, rather
  // than let the name fall back to the working directory.
  EXPECT_EQ(platform::create_file(platform::INVALID_FOLDER, u"a.log", GENERIC_READ, 0,
                                  OPEN_EXISTING, held.out()),
            code(ERROR_INVALID_HANDLE));
}

// With FILE_APPEND_DATA as the only access, the system puts each write at the end of the file,
// wherever the handle's own position is. With ordinary handles the second one would start at 0 and
// write `two` over `one`.
TEST(Win32Files, AppendingHandlesEachWriteAtTheEnd) {
  win32_folder folder(u"append");
  platform::unique_folder open;
  ASSERT_EQ(platform::open_folder(folder.path().c_str(), open.out()), 0u);
  constexpr uint32_t share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  platform::unique_file first, second;
  ASSERT_EQ(platform::create_file(open.get(), u"log", FILE_APPEND_DATA, share,
                                  CREATE_NEW, first.out()),
            0u);
  ASSERT_EQ(platform::create_file(open.get(), u"log", FILE_APPEND_DATA, share,
                                  OPEN_EXISTING, second.out()),
            0u);
  EXPECT_EQ(platform::write_file(first.get(), "one\n", 4, nullptr), 0u);
  EXPECT_EQ(platform::write_file(second.get(), "two\n", 4, nullptr), 0u);
  EXPECT_EQ(platform::write_file(first.get(), "three\n", 6, nullptr), 0u);
  // 4 + 4 + 6 bytes: all three lines are there and none was overwritten.
  uint64_t size = 0;
  EXPECT_EQ(platform::file_size(first.get(), &size), 0u);
  EXPECT_EQ(size, 14u);
  // Open for appending, the file may still be renamed, as a new run log is.
  EXPECT_EQ(platform::move_file(open.get(), u"log", u"named"), 0u);
  // A handle follows the file, not its name, so this write lands in the renamed file.
  EXPECT_EQ(platform::write_file(second.get(), "four\n", 5, nullptr), 0u);
  EXPECT_EQ(contents(folder / u"named"), "one\ntwo\nthree\nfour\n");
}

TEST(Win32Files, MapsAWholeFileReadOnly) {
  win32_folder folder(u"map");
  write_text(folder / u"data", "mapped bytes");
  write_text(folder / u"empty", "");
  // One object is mapped several times in a row, so each later call also has to replace or drop
  // the view from before.
  platform::mapped_file view;
  ASSERT_EQ(view.map((folder / u"data").c_str()), 0u);
  // The view has no terminating null; its size bounds the text.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(view.view().data), view.view().size),
            "mapped bytes");
  // Windows refuses to map a file of no bytes, so the platform has to treat it as a case of its
  // own: success with a size of 0, not the 12 of the view before.
  EXPECT_EQ(view.map((folder / u"empty").c_str()), 0u);
  EXPECT_EQ(view.view().size, 0u);
  EXPECT_EQ(view.map(folder.path().c_str()), code(ERROR_ACCESS_DENIED));
  EXPECT_EQ(view.map((folder / u"none").c_str()), code(ERROR_FILE_NOT_FOUND));
}

TEST(Win32Process, NamesItsImageArgumentsFoldersAndClock) {
  EXPECT_EQ(platform::path_separator, u'\\');
  const std::u16string own = own_path();
  EXPECT_TRUE(own.ends_with(u"\\test_win32_platform.exe")) << wide(own).size();
  // Eight units cannot hold the path, and the platform must report that instead of handing back a
  // shortened one.
  platform::wchar small[8];
  EXPECT_EQ(platform::module_path(small, 8), code(ERROR_INSUFFICIENT_BUFFER));

  int argc = 0;
  platform::wchar** argv = nullptr;
  ASSERT_TRUE(platform::command_line(&argc, &argv));
  ASSERT_GE(argc, 1);
  // Only the end is compared, because the first argument is whatever the program was started as,
  // perhaps without a folder.
  EXPECT_TRUE(std::u16string(argv[0]).ends_with(u"test_win32_platform.exe"));

  win32_folder folder(u"cwd");
  // The working directory belongs to the whole process. It is kept here and put back below, for
  // the tests that follow and because Windows does not remove a folder that is a process's working
  // directory.
  platform::wchar before[platform::WORKING_DIRECTORY_UNITS], now[platform::WORKING_DIRECTORY_UNITS];
  ASSERT_EQ(platform::current_directory(before, platform::WORKING_DIRECTORY_UNITS), 0u);
  ASSERT_EQ(platform::set_current_directory(folder.path().c_str()), 0u);
  ASSERT_EQ(platform::current_directory(now, platform::WORKING_DIRECTORY_UNITS), 0u);
  EXPECT_EQ(std::u16string(now), folder.path());
  // Two units are too few for any absolute path with its null, even for a drive's root.
  EXPECT_EQ(platform::current_directory(small, 2), code(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(platform::set_current_directory(before), 0u);
  EXPECT_EQ(platform::set_current_directory((folder / u"none").c_str()), code(ERROR_FILE_NOT_FOUND));

  platform::wchar app_data[platform::MAX_PATH_UNITS];
  ASSERT_EQ(platform::app_data_folder(app_data), 0);
  EXPECT_TRUE(std::u16string(app_data).ends_with(u"\\AppData\\Roaming"));
  // The folder must exist, not merely have the right ending. The cast is sound because both
  // character types have 16 bits.
  EXPECT_NE(GetFileAttributesW(reinterpret_cast<wchar_t*>(app_data)), INVALID_FILE_ATTRIBUTES);

  EXPECT_EQ(platform::process_id(), GetCurrentProcessId());
  platform::system_time time{};
  platform::get_system_time(&time);
  EXPECT_GE(time.year, 2024);
  EXPECT_LE(time.month, 12);
}

// A type or name is given either as a number with a null string, or as a string with the number 0;
// the rows cover both forms and each kind of miss.
TEST(Win32Resources, FindsTheImagesOwnEntriesNeutralFirst) {
  struct row {
    const char* name;
    platform::resource_id type, id;
    platform::error_code expected;
    std::string data;
  } rows[] = {
      {"neutral before an earlier language", {0, u"DATA"}, {1, nullptr}, 0, "neutral one"},
      {"type and name as strings, any case", {0, u"asset"}, {0, u"LOGO"}, 0, "named"},
      // The system takes the user's language among the others (English in
      // wine's default prefix), not the first in the stream as the POSIX
      // reading does.
      {"only other languages: the user's", {0, u"DATA"}, {2, nullptr}, 0, "english two"},
      {"missing type", {0, u"NOTHING"}, {1, nullptr}, code(ERROR_RESOURCE_TYPE_NOT_FOUND), ""},
      {"missing name", {0, u"DATA"}, {9, nullptr}, code(ERROR_RESOURCE_NAME_NOT_FOUND), ""},
  };
  for (const row& r : rows) {
    const void* data = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(platform::find_resource(r.type, r.id, &data, &size), r.expected) << r.name;
    if (r.expected == 0) {
      // The data is raw bytes without a terminator, so its length comes from `size`.
      EXPECT_EQ(std::string(static_cast<const char*>(data), size), r.data) << r.name;
    }
  }
  // The child looks for a resource in its own image and hands the code back as its exit code. The
  // expected 1812 cannot be mistaken for the 1000 or 1001 of run_child.
  EXPECT_EQ(run_child(L"resources"), code(ERROR_RESOURCE_DATA_NOT_FOUND))
      << "an image without a resource section";
}

// The calls depend on each other: the size comes first, then a block of that size is filled, and
// the queries search that block. A size of 0 stands for failure.
TEST(Win32Resources, ReadsTheVersionBlockOfAFile) {
  const std::u16string own = own_path();
  uint32_t size = platform::file_version_info_size(own.c_str());
  ASSERT_GT(size, 0u);
  std::vector<char> block(size);
  ASSERT_TRUE(platform::file_version_info(own.c_str(), size, block.data()));
  // The queries point `value` into `block`, so the block must outlive each use of it.
  const void* value = nullptr;
  uint32_t length = 0;
  ASSERT_TRUE(platform::version_query_value(block.data(), u"\\StringFileInfo\\040904B0\\__product",
                                            &value, &length));
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(value)), u"R\u00e9zo");
  // The same path in other letter case must still be found, since version keys are compared
  // without regard to case.
  EXPECT_TRUE(platform::version_query_value(block.data(), u"\\stringfileinfo\\040904b0\\FILEVERSION",
                                            &value, &length));
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(value)), u"1.2.0.5");
  EXPECT_FALSE(platform::version_query_value(block.data(), u"\\StringFileInfo\\040904B0\\absent",
                                             &value, &length));
  // A file without a version block and a file that does not exist both give 0; a caller cannot
  // tell them apart by this call.
  EXPECT_EQ(platform::file_version_info_size(child_path().c_str()), 0u) << "no version block";
  EXPECT_EQ(platform::file_version_info_size(u"C:\\absent\\file.exe"), 0u);
}

TEST(Win32System, GivesTheHeadersFactsAndShowsNoBoxWithoutADesktop) {
  platform::os_version version{};
  ASSERT_TRUE(platform::get_os_version(&version));
  EXPECT_GE(version.major, 5u);
  EXPECT_NE(version.product_type, 0);
  platform::system_info own{};
  // This call describes the process's own width: a 32-bit build sees x86 even on a 64-bit machine.
  // The function found below describes the machine, so it gives AMD64 for both builds.
  platform::get_system_info(&own);
  EXPECT_EQ(own.processor_architecture,
            sizeof(void*) == 8 ? platform::ARCH_AMD64 : platform::ARCH_X86);
  platform::native_system_info_fn native = platform::find_native_system_info();
  ASSERT_NE(native, nullptr);
  platform::system_info machine{};
  native(&machine);
  EXPECT_EQ(machine.processor_architecture, platform::ARCH_AMD64) << "both widths on x86_64";
  char name[32];
  ASSERT_TRUE(platform::machine_name(name, sizeof name));
  EXPECT_STREQ(name, "AMD64");
  // AMD64 needs six bytes with its null; with three the call must fail rather than cut the name.
  EXPECT_FALSE(platform::machine_name(name, 3)) << "a name that does not fit";
  // There is no result to check: the test passes if the call comes back, since a box that waited
  // for a click would hang it.
  platform::message_box(u"no desktop: returns at once");
}

TEST(Win32Detached, SealedBlocksReadBackAndRefuseEverythingElse) {
  const std::string settings = "the sender's settings";
  platform::unique_file block;
  ASSERT_EQ(platform::make_sealed_block(settings.data(), static_cast<uint32_t>(settings.size()),
                                        block.out()),
            0u);
  char read[64];
  uint32_t size = 0;
  ASSERT_EQ(platform::read_sealed_block(block.get(), read, sizeof read, &size), 0u);
  EXPECT_EQ(std::string(read, size), settings);
  // The block holds 21 bytes, so a buffer of four must be refused instead of getting the first
  // part.
  EXPECT_EQ(platform::read_sealed_block(block.get(), read, 4, &size),
            code(ERROR_INSUFFICIENT_BUFFER));

  // INVALID_HANDLE_VALUE makes a block of shared memory with no file behind it, like a sealed one
  // except that it can be written. The reader must refuse it, because its bytes could change while
  // they are being used.
  HANDLE writable = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096,
                                       nullptr);
  ASSERT_NE(writable, nullptr);
  EXPECT_EQ(platform::read_sealed_block(reinterpret_cast<platform::file_handle>(writable), read,
                                        sizeof read, &size),
            code(ERROR_INVALID_DATA))
      << "a block that can still be changed";
  CloseHandle(writable);
  win32_folder folder(u"sealed");
  // Holds the very bytes that were accepted above, so it is the kind of handle that is refused and
  // not the contents.
  write_text(folder / u"plain", settings);
  platform::unique_file plain;
  ASSERT_EQ(open(folder / u"plain", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, &plain), 0u);
  EXPECT_EQ(platform::read_sealed_block(plain.get(), read, sizeof read, &size),
            code(ERROR_INVALID_DATA));
}

TEST(Win32Detached, TheStartedProcessFindsItsHandleUnderItsNumber) {
  win32_folder folder(u"detached");
  const std::u16string out = folder / u"out";
  platform::unique_file file;
  // Sharing reading lets the test look at the file while this handle, and the child's, are still
  // open for writing.
  ASSERT_EQ(open(out, GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW, &file), 0u);
  platform::detached_command command;
  // The child learns the number from its last argument, so the 5 here and the number of the handle
  // below must agree.
  command.make(child_path().c_str(), {"win32_child", "inherited", "5"});
  platform::detached_start start;
  command.fill(&start);
  start.handles[0] = {.handle = file.get(), .number = 5};
  start.handle_count = 1;
  ASSERT_EQ(platform::start_detached(start), 0u);
  // Nothing waits for a detached process: the file shows when it is done.
  for (int i = 0; i < 600 && contents(out).empty(); ++i) Sleep(50);
  // The wait above is bounded at 600 times 50 ms, about 30 seconds; if nothing was written by
  // then, this comparison fails.
  EXPECT_EQ(contents(out), "from the child");

  // A missing program must be reported to the caller by start_detached itself, as nobody waits for
  // the process and could learn of it later.
  command.make((folder / u"absent.exe").c_str(), {"absent"});
  command.fill(&start);
  start.handle_count = 0;
  EXPECT_EQ(platform::start_detached(start), code(ERROR_FILE_NOT_FOUND));
}

TEST(Win32StderrCapture, TakesAMebibyteThatNobodyReads) {
  // No `output` is passed, so the pipe is never drained. A mebibyte does not fit in it, and a
  // child whose writes went straight there would block for ever; exit code 0 shows that they were
  // taken elsewhere.
  EXPECT_EQ(run_child(L"stderr"), 0u);
}

// The copy to the original standard error: a reader that reads gets every
// byte in order and the capture gives back the room of all but its head
// and tail; one that never reads is given up, and the capture still keeps
// its head and tail (the child checks the capture; see win32_child.cpp).
TEST(Win32StderrEcho, CopiesToAReaderAndGivesUpOnOneThatDoesNotRead) {
  std::string copied;
  EXPECT_EQ(run_child(L"echo read", &copied), 0u);
  // Rebuilt from the shared pattern, whose at / 251 term shifts the 26-letter cycle: position 251
  // gives q where 7 * 251 alone would give p. A lost or swapped piece therefore changes the text.
  std::string expected;
  for (size_t i = 0; i < win32_child_stderr_bytes; ++i) expected += win32_child_pattern(i);
  // Compared inside EXPECT_TRUE so that a failure prints only the size, not two strings of a
  // mebibyte. The closing mark shows that what came after the pattern was copied too.
  EXPECT_TRUE(copied == expected + "!") << "got " << copied.size() << " bytes";
  // Here the pipe stays open but unread, so the copy gets stuck when it is full; the child can
  // exit with 0 only if it gives up on the copy.
  EXPECT_EQ(run_child(L"echo unread"), 0u);
}

TEST(Win32System, GivesTheMachinesContext) {
  platform::machine_context context;
  platform::get_machine_context(&context);
  // rfind with position 0 tests only the start of the text, so any release of Windows passes.
  EXPECT_EQ(std::string(context.distribution).rfind("Windows ", 0), 0u) << context.distribution;
  EXPECT_STREQ(context.libc, "") << "the system has no one C library";
  EXPECT_STRNE(context.processor, "");
  // The remaining values depend on the machine, so they are only required to be filled in.
  EXPECT_GE(context.processors, 1u);
  EXPECT_GT(context.memory_mib, 0u);
  EXPECT_STRNE(context.locale, "");
}

}  // namespace
