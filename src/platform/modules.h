// Loadable modules: shared libraries loaded by absolute path from the
// system directory, each given the system calls when it is loaded.
#pragma once

#include <string>

namespace velk::platform {

// A module loaded from <system directory>/<fileName>; empty when the file
// cannot be loaded. The file name must be a plain name (no directory part).
class Module {
  public:
    Module() = default;
    Module(const Module &) = delete;
    Module &operator=(const Module &) = delete;
    ~Module() { Unload(); }

    // Loads the module; false when it is missing or not a loadable library.
    bool Load(const std::string &fileName);
    // The address of an exported symbol, or null.
    void *Find(const char *name) const;
    void Unload();
    // Forgets the module without unloading it: it stays loaded for the
    // rest of the process.
    void Keep() { handle_ = nullptr; }
    bool loaded() const { return handle_ != nullptr; }

  private:
    void *handle_ = nullptr;
};

}  // namespace velk::platform
