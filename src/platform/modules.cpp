// The system directory and the modules loaded from it (the scanner source
// manager): loaded only by absolute path from that directory, never from a
// library search path, and handed the system calls that the application's
// memory blocks and message queues need.
#include <dlfcn.h>

#include <cstring>
#include <mutex>
#include <string>

#include "platform/modules.h"
#include "velk_platform.h"

#ifndef VELK_SYSTEM_DIR
#define VELK_SYSTEM_DIR "/usr/local/lib/velk"
#endif

namespace velk::platform {
namespace {

struct SystemDirectory {
    std::mutex mutex;
    std::string path;  // empty: the default
};

SystemDirectory &Setting() {
    static SystemDirectory setting;
    return setting;
}

// The installed default: the folder "velk" beside the shared library this
// code runs in, so that an installation under any prefix finds its own
// modules; a program linked with the static library gets the folder under
// the prefix the library was built for.
std::string DefaultDirectory() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&DefaultDirectory), &info) && info.dli_fname) {
        const std::string object = info.dli_fname;
        const size_t slash = object.rfind('/');
        if (slash != std::string::npos && object[0] == '/' &&
            object.compare(slash + 1, 7, "libvelk") == 0)
            return object.substr(0, slash) + "/velk";
    }
    return VELK_SYSTEM_DIR;
}

std::string CurrentDirectory() {
    SystemDirectory &s = Setting();
    std::lock_guard<std::mutex> hold(s.mutex);
    return s.path.empty() ? DefaultDirectory() : s.path;
}

}  // namespace

bool Module::Load(const std::string &fileName) {
    Unload();
    if (fileName.empty() || fileName.find('/') != std::string::npos || fileName == "." ||
        fileName == "..")
        return false;
    const std::string path = CurrentDirectory() + "/" + fileName;
    // A path with a slash is opened as it stands: no search path is used.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) return false;
    using Attach = void (*)(const VELK_SYSTEM_CALLS *);
    if (auto attach = reinterpret_cast<Attach>(dlsym(handle_, "velk_module_attach")))
        attach(velk_system_calls());
    return true;
}

void *Module::Find(const char *name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

void Module::Unload() {
    if (handle_) dlclose(handle_);
    handle_ = nullptr;
}

}  // namespace velk::platform

using namespace velk::platform;

extern "C" {

int velk_set_system_directory(const char *path) {
    if (path && path[0] != '/') return 0;
    std::string value = path ? path : "";
    while (value.size() > 1 && value.back() == '/') value.pop_back();
    SystemDirectory &s = Setting();
    std::lock_guard<std::mutex> hold(s.mutex);
    s.path = value;
    return 1;
}

int velk_get_system_directory(char *path, int size) {
    const std::string current = CurrentDirectory();
    if (path && size > int(current.size())) std::memcpy(path, current.c_str(), current.size() + 1);
    else if (path && size > 0) path[0] = '\0';
    return int(current.size());
}

const VELK_SYSTEM_CALLS *velk_system_calls(void) {
    static const VELK_SYSTEM_CALLS calls = {
        sizeof(VELK_SYSTEM_CALLS), velk_global_alloc,       velk_global_lock,
        velk_global_unlock,        velk_global_free,        velk_global_size,
        velk_current_thread_id,    velk_post_message,       velk_post_thread_message,
    };
    return &calls;
}

}  // extern "C"
