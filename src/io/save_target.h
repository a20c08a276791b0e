// Saves that never lose the file they replace: the writer writes a new file
// beside the target, which is renamed over the target only when every byte
// is written and flushed.
#pragma once

#include <optional>
#include <string>

#include "io/hooks.h"
#include "velk.h"

namespace velk::io {

// How an entry point that writes a named file uses it:
//
//     io::SaveTarget target;
//     StatusCode status = target.Begin(name, appending);
//     if (status == STATUS_OK) status = writer(name, ...);  // opens name through the hooks
//     return target.Finish(status);
//
// With the default hooks in force on the calling thread and a target that
// is a regular file or does not exist yet, Begin makes a new file with a
// unique name in the target's directory, with the permissions (and, where
// the system allows, the owner) of the file it will replace, or those of a
// new file, and until Finish the hooks of this thread open the target's
// name for writing as that file (ScopedRename): the writer works with the
// caller's name, as it would otherwise (a format that records the name
// records the right one), and a read of the name still reads the old file.
// When appending the new file starts as a copy of the target, so that a
// page is added to the copy. Finish flushes it and renames it
// over the target when the writer succeeded, and removes it otherwise: the
// old file stays whole on every failure (a refused argument, a full disk, a
// stopped callback).
//
// A save of a name whose save is already under way on this thread (an
// entry point a writer uses to write its file) leaves it to that one.
// Anything else is written in place: the hooks of an application, a memory
// block or a window cannot rename; devices and pipes have nothing to rename
// over. A symbolic link is followed, and the file it names is replaced.
class SaveTarget {
  public:
    SaveTarget() = default;
    ~SaveTarget() { Abandon(); }
    SaveTarget(const SaveTarget &) = delete;
    SaveTarget &operator=(const SaveTarget &) = delete;

    // 1; -14 when no new file can be made beside the target; -5 when the
    // target cannot be copied for an append (-7 when it cannot be read).
    StatusCode Begin(const char *name, bool appending);
    // The new file's path; empty when the target is written in place.
    const std::string &temp_path() const { return temp_; }
    // Completes the save the writer answered `status` for: the status, or
    // -5 when the new file cannot be flushed and -14 when it cannot be
    // renamed over the target (the old file then stays).
    StatusCode Finish(StatusCode status);

  private:
    void Abandon();

    std::optional<ScopedRename> rename_;
    std::string final_;  // the path renamed over (a link's target)
    std::string temp_;   // empty when writing in place
    int fd_ = -1;        // the new file, held open to flush it
};

}  // namespace velk::io
