// The TWAIN source manager: a shared library of its own (DSM_Entry) that
// keeps each application's session and each source's state (TWAIN states 1
// to 7), refuses operations out of sequence with TWCC_SEQERROR, loads the
// data sources (shared libraries with DS_Entry, "*.ds") from the folder
// "twain_32" beside it and passes triplets between the two sides.
//
// States, as the TWAIN standard numbers them (chapter 2): 1 nothing
// loaded, 2 manager loaded, 3 manager open, 4 source open, 5 source enabled,
// 6 transfer ready, 7 transferring. States 1 and 2 belong to the loader;
// the manager keeps 3 for each session and 4 to 7 for each source.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "twain/twain_names.h"
#include "velk_platform.h"
#include "velk_twain.h"

#define DSM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The message the manager posts to an application's queue for a source's
// notice; wParam holds the TWAIN message, lParam the source's Id.
constexpr uint32_t kNoticeMessage = VELK_WM_APP + 0x0701;

const VELK_SYSTEM_CALLS *g_calls = nullptr;

struct SourceModule {
    std::string path;
    void *handle = nullptr;
    DSENTRYPROC entry = nullptr;
    ~SourceModule() {
        if (handle) dlclose(handle);
    }
};

struct Source {
    TW_IDENTITY identity{};
    std::shared_ptr<SourceModule> module;
    int state = 3;  // 3: closed; 4 to 7 as numbered above
    bool enabling = false;  // MSG_ENABLEDS under way: its notices are in sequence
    // A condition the manager itself answered for this source, reported by
    // the next status query in place of the source's own.
    bool has_condition = false;
    TW_UINT16 condition = TWCC_SUCCESS;
};

struct Session {
    TW_IDENTITY app{};
    VELK_HWND parent = nullptr;
    uint64_t thread = 0;
    TW_UINT16 condition = TWCC_SUCCESS;
    std::vector<Source> sources;
    size_t cursor = 0;  // the next source MSG_GETNEXT answers
};

struct Manager {
    std::recursive_mutex mutex;
    std::map<TW_UINT32, Session> sessions;
    TW_UINT32 next_id = 1;
    TW_UINT16 orphan_condition = TWCC_SUCCESS;  // for callers with no session
};

Manager &M() {
    static Manager manager;
    return manager;
}

// ---- The log: one line per triplet when VELK_TWAIN_LOG names a file. ----

void Log(const char *side, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, const TW_MEMREF data,
         TW_UINT16 rc) {
    const char *path = std::getenv("VELK_TWAIN_LOG");
    if (!path || !*path) return;
    std::string line = std::string(side) + " " + velk::twain::GroupName(dg) + " " +
                       velk::twain::DatName(dat) + " " + velk::twain::MsgName(msg);
    if (dat == DAT_CAPABILITY && data)
        line += std::string(" ") + velk::twain::CapName(static_cast<TW_CAPABILITY *>(data)->Cap);
    line += std::string(" ") + velk::twain::ReturnName(rc);
    if (dat == DAT_STATUS && data && rc == TWRC_SUCCESS)
        line += std::string(" ") +
                velk::twain::ConditionName(static_cast<TW_STATUS *>(data)->ConditionCode);
    if (dat == DAT_EVENT && data && rc == TWRC_DSEVENT)
        line += std::string(" ") + velk::twain::MsgName(static_cast<TW_EVENT *>(data)->TWMessage);
    line += "\n";
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const ssize_t written = write(fd, line.data(), line.size());
    (void)written;
    close(fd);
}

// ---- Memory the sources hand to the application: its own blocks. ----

TW_HANDLE MemAllocate(TW_UINT32 bytes) {
    return g_calls ? static_cast<TW_HANDLE>(g_calls->global_alloc(0, bytes)) : nullptr;
}
void MemFree(TW_HANDLE handle) {
    if (g_calls) g_calls->global_free(static_cast<VELK_HGLOBAL>(handle));
}
TW_MEMREF MemLock(TW_HANDLE handle) {
    return g_calls ? g_calls->global_lock(static_cast<VELK_HGLOBAL>(handle)) : nullptr;
}
void MemUnlock(TW_HANDLE handle) {
    if (g_calls) g_calls->global_unlock(static_cast<VELK_HGLOBAL>(handle));
}

// ---- Finding the data sources. ----

std::string OwnDirectory() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void *>(&MemAllocate), &info) || !info.dli_fname) return "";
    const std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    if (path.empty() || path[0] != '/' || slash == std::string::npos) return "";
    return path.substr(0, slash);
}

bool EndsWith(const std::string &s, const char *tail) {
    const size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// The "*.ds" files of the folder and of its folders one level down (one
// folder per maker), in name order so that the default source is stable.
void FindSourceFiles(const std::string &folder, int depth, std::vector<std::string> *files) {
    DIR *dir = opendir(folder.c_str());
    if (!dir) return;
    std::vector<std::string> names;
    while (dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        names.push_back(entry->d_name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        const std::string path = folder + "/" + name;
        struct stat st{};
        if (stat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            if (depth > 0) FindSourceFiles(path, depth - 1, files);
        } else if (S_ISREG(st.st_mode) && EndsWith(name, ".ds")) {
            files->push_back(path);
        }
    }
}

std::shared_ptr<SourceModule> LoadSourceModule(const std::string &path) {
    auto module = std::make_shared<SourceModule>();
    module->path = path;
    // An absolute path: dlopen uses it as it stands, no search path.
    module->handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module->handle) return nullptr;
    module->entry = reinterpret_cast<DSENTRYPROC>(dlsym(module->handle, "DS_Entry"));
    if (!module->entry) return nullptr;
    return module;
}

// Every source of every module: a module may offer several (one per
// device), listed with MSG_GETFIRST and MSG_GETNEXT; one that does not
// answers MSG_GET with its single identity.
void EnumerateSources(Session *session, Manager &m) {
    const std::string dir = OwnDirectory();
    if (dir.empty()) return;
    std::vector<std::string> files;
    FindSourceFiles(dir + "/twain_32", 1, &files);
    for (const std::string &file : files) {
        std::shared_ptr<SourceModule> module = LoadSourceModule(file);
        if (!module) continue;
        TW_IDENTITY id{};
        std::vector<TW_IDENTITY> found;
        if (module->entry(&session->app, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &id) == TWRC_SUCCESS) {
            do {
                found.push_back(id);
                id = {};
            } while (found.size() < 256 &&
                     module->entry(&session->app, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &id) ==
                         TWRC_SUCCESS);
        } else if (module->entry(&session->app, DG_CONTROL, DAT_IDENTITY, MSG_GET, &id) ==
                   TWRC_SUCCESS) {
            found.push_back(id);
        }
        for (TW_IDENTITY &identity : found) {
            Source source;
            source.identity = identity;
            source.identity.Id = m.next_id++;
            source.identity.ProductName[sizeof(TW_STR32) - 1] = '\0';
            source.module = module;
            session->sources.push_back(source);
        }
    }
}

// ---- Answers. ----

TW_UINT16 Fail(TW_UINT16 *condition, TW_UINT16 code) {
    *condition = code;
    return TWRC_FAILURE;
}

TW_UINT16 FailSource(Source *source, TW_UINT16 code) {
    source->has_condition = true;
    source->condition = code;
    return TWRC_FAILURE;
}

Session *SessionOf(Manager &m, const TW_IDENTITY *origin) {
    if (!origin) return nullptr;
    auto found = m.sessions.find(origin->Id);
    return found == m.sessions.end() ? nullptr : &found->second;
}

Source *SourceById(Session *session, TW_UINT32 id) {
    for (Source &source : session->sources)
        if (source.identity.Id == id) return &source;
    return nullptr;
}

bool AnySourceOpen(const Session &session) {
    for (const Source &source : session.sources)
        if (source.state >= 4) return true;
    return false;
}

// The source an identity names: by Id when it carries one, else by product
// name ignoring case, else (all empty) the default source, the first.
Source *SourceByIdentity(Session *session, const TW_IDENTITY *identity) {
    if (session->sources.empty()) return nullptr;
    if (!identity) return &session->sources.front();
    if (identity->Id) {
        if (Source *source = SourceById(session, identity->Id)) return source;
    }
    char name[sizeof(TW_STR32)] = {};
    std::memcpy(name, identity->ProductName, sizeof name - 1);
    if (!name[0]) return identity->Id ? nullptr : &session->sources.front();
    for (Source &source : session->sources)
        if (strcasecmp(source.identity.ProductName, name) == 0) return &source;
    return nullptr;
}

// A source operation passed on, the manager's lock not held while the
// source works (the source may call back with its notices).
TW_UINT16 CallSource(Manager &m, std::unique_lock<std::recursive_mutex> &hold, Source *source,
                     TW_IDENTITY app, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
    std::shared_ptr<SourceModule> module = source->module;
    hold.unlock();
    const TW_UINT16 rc = module->entry(&app, dg, dat, msg, data);
    hold.lock();
    return rc;
}

// The states in which each operation on a source is in sequence, as bits
// 1 << state; what is not listed is allowed from state 4 on.
struct SequenceRule {
    TW_UINT32 dg;
    TW_UINT16 dat;
    TW_UINT16 msg;
    unsigned states;
};
constexpr unsigned S(int a) { return 1u << a; }
constexpr SequenceRule kSequence[] = {
    {DG_CONTROL, DAT_CAPABILITY, MSG_SET, S(4)},
    {DG_CONTROL, DAT_CAPABILITY, MSG_RESET, S(4)},
    {DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, S(4)},
    {DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDSUIONLY, S(4)},
    {DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, S(5)},
    {DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, S(5) | S(6) | S(7)},
    {DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, S(6) | S(7)},
    {DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, S(6)},
    {DG_CONTROL, DAT_PENDINGXFERS, MSG_STOPFEEDER, S(6)},
    {DG_IMAGE, DAT_IMAGEINFO, MSG_GET, S(6) | S(7)},
    {DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, S(6)},
    {DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, S(6) | S(7)},
    {DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, S(6)},
    {DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, S(4) | S(5) | S(6)},
};

bool InSequence(const Source &source, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg) {
    if (source.state < 4) return false;
    for (const SequenceRule &rule : kSequence)
        if (rule.dg == dg && rule.dat == dat && rule.msg == msg) return (rule.states & S(source.state)) != 0;
    return true;
}

// The state a source reaches when an operation answered rc.
void Advance(Source *source, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_UINT16 rc,
             TW_MEMREF data) {
    const bool ok = rc == TWRC_SUCCESS;
    if (dg == DG_CONTROL && dat == DAT_USERINTERFACE) {
        if ((msg == MSG_ENABLEDS || msg == MSG_ENABLEDSUIONLY) && (ok || rc == TWRC_CHECKSTATUS)) source->state = 5;
        if (msg == MSG_DISABLEDS && ok) source->state = 4;
    } else if (dg == DG_IMAGE && dat == DAT_IMAGENATIVEXFER && msg == MSG_GET) {
        // A finished or cancelled transfer waits for MSG_ENDXFER.
        if (rc == TWRC_XFERDONE || rc == TWRC_CANCEL) source->state = 7;
    } else if (dg == DG_CONTROL && dat == DAT_PENDINGXFERS && ok) {
        const auto *pending = static_cast<const TW_PENDINGXFERS *>(data);
        if (msg == MSG_ENDXFER) source->state = pending && pending->Count != 0 ? 6 : 5;
        if (msg == MSG_RESET) source->state = 5;
    }
}

// ---- The manager's own operations. ----

TW_UINT16 OpenManager(Manager &m, TW_IDENTITY *origin, TW_MEMREF data) {
    if (!origin) return Fail(&m.orphan_condition, TWCC_BADPROTOCOL);
    if (SessionOf(m, origin)) return Fail(&m.sessions[origin->Id].condition, TWCC_SEQERROR);
    if (!g_calls) return Fail(&m.orphan_condition, TWCC_BUMMER);
    Session session;
    origin->Id = m.next_id++;
    session.app = *origin;
    session.parent = data ? *static_cast<VELK_HWND *>(data) : nullptr;
    session.thread = g_calls->current_thread_id();
    EnumerateSources(&session, m);
    m.sessions.emplace(origin->Id, std::move(session));
    return TWRC_SUCCESS;
}

TW_UINT16 CloseManager(Manager &m, Session *session) {
    if (AnySourceOpen(*session)) return Fail(&session->condition, TWCC_SEQERROR);
    m.sessions.erase(session->app.Id);
    return TWRC_SUCCESS;
}

TW_UINT16 Identity(Manager &m, std::unique_lock<std::recursive_mutex> &hold, Session *session,
                   TW_UINT16 msg, TW_IDENTITY *identity) {
    if (!identity) return Fail(&session->condition, TWCC_BADVALUE);
    switch (msg) {
        case MSG_GETFIRST:
            session->cursor = 0;
            [[fallthrough]];
        case MSG_GETNEXT:
            if (session->cursor >= session->sources.size()) return TWRC_ENDOFLIST;
            *identity = session->sources[session->cursor++].identity;
            return TWRC_SUCCESS;
        case MSG_GETDEFAULT:
            if (session->sources.empty()) return Fail(&session->condition, TWCC_NODS);
            *identity = session->sources.front().identity;
            return TWRC_SUCCESS;
        case MSG_USERSELECT: {
            // There is no selection dialog to show: the choice is the
            // source preselected in *identity, or the default one.
            Source *source = SourceByIdentity(session, identity);
            if (!source) source = session->sources.empty() ? nullptr : &session->sources.front();
            if (!source) return Fail(&session->condition, TWCC_NODS);
            *identity = source->identity;
            return TWRC_SUCCESS;
        }
        case MSG_OPENDS: {
            Source *source = SourceByIdentity(session, identity);
            if (!source) return Fail(&session->condition, TWCC_NODS);
            if (source->state >= 4) return Fail(&session->condition, TWCC_MAXCONNECTIONS);
            TW_ENTRYPOINT entry{sizeof(TW_ENTRYPOINT), DSM_Entry, MemAllocate, MemFree, MemLock, MemUnlock};
            TW_IDENTITY own = source->identity;
            CallSource(m, hold, source, session->app, DG_CONTROL, DAT_ENTRYPOINT, MSG_SET, &entry);
            const TW_UINT16 rc =
                CallSource(m, hold, source, session->app, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &own);
            if (rc != TWRC_SUCCESS) {
                TW_STATUS status{};
                session->condition =
                    CallSource(m, hold, source, session->app, DG_CONTROL, DAT_STATUS, MSG_GET, &status) ==
                            TWRC_SUCCESS
                        ? status.ConditionCode
                        : TWCC_BUMMER;
                if (session->condition == TWCC_SUCCESS) session->condition = TWCC_BUMMER;
                return TWRC_FAILURE;
            }
            source->state = 4;
            source->has_condition = false;
            *identity = source->identity;
            return TWRC_SUCCESS;
        }
        case MSG_CLOSEDS: {
            Source *source = SourceById(session, identity->Id);
            if (!source) return Fail(&session->condition, TWCC_NODS);
            if (source->state != 4) return Fail(&session->condition, TWCC_SEQERROR);
            const TW_UINT16 rc =
                CallSource(m, hold, source, session->app, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, identity);
            // The manager forgets the connection whatever the source says.
            source->state = 3;
            source->has_condition = false;
            return rc == TWRC_SUCCESS ? TWRC_SUCCESS : Fail(&session->condition, TWCC_BUMMER);
        }
        default: return Fail(&session->condition, TWCC_BADPROTOCOL);
    }
}

// A source's notice: posted to the application's window, or to the thread
// that opened the session, and taken back through MSG_PROCESSEVENT.
TW_UINT16 Notice(Manager &m, TW_IDENTITY *origin, TW_IDENTITY *dest, TW_UINT16 msg) {
    if (!origin || !dest) return TWRC_FAILURE;
    Session *session = SessionOf(m, dest);
    if (!session) return TWRC_FAILURE;
    Source *source = SourceById(session, origin->Id);
    if (!source || (source->state < 5 && !source->enabling)) return TWRC_FAILURE;
    if (msg != MSG_XFERREADY && msg != MSG_CLOSEDSREQ && msg != MSG_CLOSEDSOK && msg != MSG_DEVICEEVENT)
        return TWRC_FAILURE;
    const int posted = session->parent
                           ? g_calls->post_message(session->parent, kNoticeMessage, msg, source->identity.Id)
                           : g_calls->post_thread_message(session->thread, kNoticeMessage, msg,
                                                          source->identity.Id);
    return posted ? TWRC_SUCCESS : TWRC_FAILURE;
}

TW_UINT16 SourceOperation(Manager &m, std::unique_lock<std::recursive_mutex> &hold, Session *session,
                          TW_IDENTITY *dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
    Source *source = SourceById(session, dest->Id);
    if (dg == DG_CONTROL && dat == DAT_STATUS && msg == MSG_GET) {
        if (!data) return TWRC_FAILURE;
        auto *status = static_cast<TW_STATUS *>(data);
        if (!source || source->state < 4) {
            *status = {session->condition, 0};
            session->condition = TWCC_SUCCESS;
            return TWRC_SUCCESS;
        }
        if (source->has_condition) {
            *status = {source->condition, 0};
            source->has_condition = false;
            return TWRC_SUCCESS;
        }
        return CallSource(m, hold, source, session->app, dg, dat, msg, data);
    }
    if (!source || source->state < 4) return Fail(&session->condition, TWCC_BADDEST);
    if (!InSequence(*source, dg, dat, msg)) return FailSource(source, TWCC_SEQERROR);
    if (dg == DG_CONTROL && dat == DAT_EVENT && msg == MSG_PROCESSEVENT) {
        auto *event = static_cast<TW_EVENT *>(data);
        if (!event) return FailSource(source, TWCC_BADVALUE);
        const auto *queued = static_cast<const VELK_MSG *>(event->pEvent);
        if (queued && queued->message == kNoticeMessage) {
            if (TW_UINT32(queued->lParam) != source->identity.Id) {
                event->TWMessage = MSG_NULL;
                return TWRC_NOTDSEVENT;
            }
            event->TWMessage = TW_UINT16(queued->wParam);
            if (event->TWMessage == MSG_XFERREADY && source->state == 5) source->state = 6;
            return TWRC_DSEVENT;
        }
    }
    if (dg == DG_CONTROL && dat == DAT_USERINTERFACE && msg == MSG_ENABLEDS) {
        // Notices go to the window given here, else to the calling thread.
        if (auto *ui = static_cast<TW_USERINTERFACE *>(data); ui && ui->hParent)
            session->parent = static_cast<VELK_HWND>(ui->hParent);
        session->thread = g_calls->current_thread_id();
        source->enabling = true;
    }
    const TW_IDENTITY app = session->app;
    const TW_UINT16 rc = CallSource(m, hold, source, app, dg, dat, msg, data);
    // Sessions may have come and gone meanwhile on other threads; look again.
    session = SessionOf(m, &app);
    source = session ? SourceById(session, dest->Id) : nullptr;
    if (source) {
        source->enabling = false;
        Advance(source, dg, dat, msg, rc, data);
    }
    return rc;
}

TW_UINT16 Entry(TW_IDENTITY *origin, TW_IDENTITY *dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                TW_MEMREF data) {
    Manager &m = M();
    std::unique_lock<std::recursive_mutex> hold(m.mutex);
    dg &= DG_CONTROL | DG_IMAGE;
    // A source's notice to its application.
    if (dg == DG_CONTROL && dat == DAT_NULL) return Notice(m, origin, dest, msg);
    if (dg == DG_CONTROL && dat == DAT_PARENT && msg == MSG_OPENDSM) return OpenManager(m, origin, data);
    Session *session = SessionOf(m, origin);
    if (!session) {
        if (dg == DG_CONTROL && dat == DAT_STATUS && msg == MSG_GET && data) {
            *static_cast<TW_STATUS *>(data) = {m.orphan_condition, 0};
            m.orphan_condition = TWCC_SUCCESS;
            return TWRC_SUCCESS;
        }
        return Fail(&m.orphan_condition, TWCC_SEQERROR);
    }
    if (dest) return SourceOperation(m, hold, session, dest, dg, dat, msg, data);
    if (dg == DG_CONTROL && dat == DAT_PARENT && msg == MSG_CLOSEDSM) return CloseManager(m, session);
    if (dg == DG_CONTROL && dat == DAT_STATUS && msg == MSG_GET) {
        if (!data) return TWRC_FAILURE;
        *static_cast<TW_STATUS *>(data) = {session->condition, 0};
        session->condition = TWCC_SUCCESS;
        return TWRC_SUCCESS;
    }
    if (dg == DG_CONTROL && dat == DAT_IDENTITY)
        return Identity(m, hold, session, msg, static_cast<TW_IDENTITY *>(data));
    return Fail(&session->condition, TWCC_BADPROTOCOL);
}

}  // namespace

DSM_EXPORT void velk_module_attach(const VELK_SYSTEM_CALLS *calls) {
    std::lock_guard<std::recursive_mutex> hold(M().mutex);
    if (calls && calls->size >= sizeof(VELK_SYSTEM_CALLS)) g_calls = calls;
}

DSM_EXPORT TW_UINT16 DSM_Entry(TW_IDENTITY *pOrigin, TW_IDENTITY *pDest, TW_UINT32 DG, TW_UINT16 DAT,
                               TW_UINT16 MSG, TW_MEMREF pData) {
    try {
        const bool from_source = (DG & DG_CONTROL) && DAT == DAT_NULL;
        const TW_UINT16 rc = Entry(pOrigin, pDest, DG, DAT, MSG, pData);
        Log(from_source ? "DS" : "APP", DG, DAT, MSG, pData, rc);
        return rc;
    } catch (...) {
        return TWRC_FAILURE;
    }
}
