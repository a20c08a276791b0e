// Plain files and safely created temporary files for the library's own use.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velk::platform {

// What the calls below answer for a failure, as the system calls do.
inline constexpr int kFileFailed = -1;

// Creates a new, empty file named <dir>/<prefix>XXXXXX where <dir> is the
// directory TMPDIR names, else /tmp. The name is unique, the file is created
// exclusively with owner-only permissions (0600) and opened for reading and
// writing. Answers the descriptor and a malloc'ed copy of the path in *path,
// or kFileFailed (and *path null) on failure.
int CreateTempFile(const char *prefix, char **path);
// Deletes a file CreateTempFile made. Files never deleted are removed when
// the library is unloaded or the process exits.
void DeleteTempFile(const char *path);

// Creates a new, empty file in the temporary directory (TMPDIR, else /tmp)
// that has no name: made with O_TMPFILE where the file system offers it,
// else created exclusively under a unique name that is removed at once. It
// goes away when its descriptor is closed, however the process ends.
// Owner-only (0600), open for reading and writing; kFileFailed on failure.
int CreateAnonymousTempFile();

// Moves the file position; answers the new position or kFileFailed.
int64_t FileSeek(int fd, int64_t offset, int origin);
// Reads or writes until count bytes are moved or the file ends; answers the
// bytes moved, or kFileFailed when the system call fails before any byte
// moved.
int64_t FileRead(int fd, void *buffer, size_t count);
int64_t FileWrite(int fd, const void *buffer, size_t count);
// Positioned transfers that leave the file position alone; same answers.
int64_t FileReadAt(int fd, void *buffer, size_t count, int64_t offset);
int64_t FileWriteAt(int fd, const void *buffer, size_t count, int64_t offset);
// Sets the file's length, zero-extending or truncating; answers success.
bool FileResize(int fd, int64_t length);
// Makes the file at least `length` bytes long with all of its blocks
// allocated, so that writes inside it cannot fail for lack of space later.
// 0, or the error number (ENOSPC when the disk is full).
int FileReserve(int fd, int64_t length);
void FileClose(int fd);

}  // namespace velk::platform
