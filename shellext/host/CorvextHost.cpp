// corvext-host: loads the extension library the way a file manager does and
// drives its C interface from the command line, printing every result.
//
//   corvext-host [options] [path...]
//     --library PATH        the library to load (default: the one built beside)
//     --clsid TEXT          the class id to ask for (default: the context menu's)
//     --folder PATH         initialise without a selection, for this folder
//     --flags N             flags of the menu query (1: default action only)
//     --query               ask for the menu items once
//     --query-until MS      ask again (as a user right-clicking again) until
//                           items come or MS have passed
//     --paths-from FILE     add the paths listed in FILE, one a line (for a
//                           selection too large for a command line)
//     --then-until MS PATH  afterwards, right-click PATH alone, again and
//                           again until items come or MS have passed
//     --invoke OFFSET       choose the item at OFFSET
//     --verb TEXT           choose an item by a verb given as text
//     --command-string OFFSET TYPE SIZE
//     --install 0|1 / --cmdline TEXT / --register / --unregister / --is-registered
//
// Output lines: "initialize RC", "query RC MS", "item POSITION ID LABEL",
// "invoke RC", "command-string RC TEXT", "install RC", "register RC",
// "unregister RC", "registered 0|1", "can-unload RC", "memory-peak KB": the
// most memory the process has held so far, and last "unload MS": how long the
// library's teardown held the host's exit.
#include "shellext/Corvext.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern "C" const char *__lsan_default_options()
{
    return "suppressions=" CORVANE_LSAN_SUPPRESSIONS;
}

namespace {
using Clock = std::chrono::steady_clock;

struct Api
{
    decltype(&corvext_get_class_object) getClassObject = nullptr;
    decltype(&corvext_release) release = nullptr;
    decltype(&corvext_initialize) initialize = nullptr;
    decltype(&corvext_query_context_menu) queryContextMenu = nullptr;
    decltype(&corvext_invoke_command) invokeCommand = nullptr;
    decltype(&corvext_get_command_string) getCommandString = nullptr;
    decltype(&corvext_can_unload_now) canUnloadNow = nullptr;
    decltype(&corvext_register_server) registerServer = nullptr;
    decltype(&corvext_unregister_server) unregisterServer = nullptr;
    decltype(&corvext_install) install = nullptr;
    decltype(&corvext_is_registered) isRegistered = nullptr;
};

template <typename F> bool bind(void *library, const char *name, F &target)
{
    target = reinterpret_cast<F>(::dlsym(library, name));
    if (!target)
        std::fprintf(stderr, "corvext-host: %s missing\n", name);
    return target != nullptr;
}

bool load(void *library, Api &api)
{
    return bind(library, "corvext_get_class_object", api.getClassObject) &&
           bind(library, "corvext_release", api.release) &&
           bind(library, "corvext_initialize", api.initialize) &&
           bind(library, "corvext_query_context_menu", api.queryContextMenu) &&
           bind(library, "corvext_invoke_command", api.invokeCommand) &&
           bind(library, "corvext_get_command_string", api.getCommandString) &&
           bind(library, "corvext_can_unload_now", api.canUnloadNow) &&
           bind(library, "corvext_register_server", api.registerServer) &&
           bind(library, "corvext_unregister_server", api.unregisterServer) &&
           bind(library, "corvext_install", api.install) &&
           bind(library, "corvext_is_registered", api.isRegistered);
}

void printItem(void *, unsigned position, unsigned id, const char *label)
{
    std::printf("item %u %u %s\n", position, id, label);
}

struct Options
{
    std::string library = CORVEXT_LIBRARY_PATH;
    std::string clsid = CORVEXT_CLSID_CVMENU;
    const char *folder = nullptr;
    unsigned flags = CORVEXT_CMF_NORMAL;
    bool query = false;
    long queryUntilMs = 0;
    long invoke = -1;
    const char *verb = nullptr;
    long stringOffset = -1;
    unsigned stringType = 0;
    unsigned stringSize = 0;
    int install = -1;
    const char *cmdLine = nullptr;
    bool doRegister = false;
    bool doUnregister = false;
    bool isRegistered = false;
    std::vector<const char *> paths;
    std::vector<std::string> listedPaths;
    long thenUntilMs = -1;
    const char *thenPath = nullptr;
};

bool readPaths(const char *file, Options &o)
{
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty())
            o.listedPaths.push_back(line);
    return !in.bad();
}

bool parse(int argc, char **argv, Options &o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--library" && hasValue)
            o.library = argv[++i];
        else if (arg == "--clsid" && hasValue)
            o.clsid = argv[++i];
        else if (arg == "--folder" && hasValue)
            o.folder = argv[++i];
        else if (arg == "--flags" && hasValue)
            o.flags = unsigned(std::strtoul(argv[++i], nullptr, 0));
        else if (arg == "--query")
            o.query = true;
        else if (arg == "--query-until" && hasValue)
            o.query = true, o.queryUntilMs = std::strtol(argv[++i], nullptr, 10);
        else if (arg == "--paths-from" && hasValue) {
            if (!readPaths(argv[++i], o))
                return false;
        } else if (arg == "--then-until" && i + 2 < argc) {
            o.thenUntilMs = std::strtol(argv[++i], nullptr, 10);
            o.thenPath = argv[++i];
        } else if (arg == "--invoke" && hasValue)
            o.invoke = std::strtol(argv[++i], nullptr, 10);
        else if (arg == "--verb" && hasValue)
            o.verb = argv[++i];
        else if (arg == "--command-string" && i + 3 < argc) {
            o.stringOffset = std::strtol(argv[++i], nullptr, 10);
            o.stringType = unsigned(std::strtoul(argv[++i], nullptr, 0));
            o.stringSize = unsigned(std::strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--install" && hasValue)
            o.install = std::atoi(argv[++i]);
        else if (arg == "--cmdline" && hasValue)
            o.cmdLine = argv[++i];
        else if (arg == "--register")
            o.doRegister = true;
        else if (arg == "--unregister")
            o.doUnregister = true;
        else if (arg == "--is-registered")
            o.isRegistered = true;
        else if (arg.rfind("--", 0) == 0)
            return false;
        else
            o.paths.push_back(argv[i]);
    }
    return true;
}

void runRegistration(const Api &api, const Options &o)
{
    if (o.install >= 0)
        std::printf("install %d\n", api.install(o.install, o.cmdLine));
    if (o.doRegister)
        std::printf("register %d\n", api.registerServer());
    if (o.doUnregister)
        std::printf("unregister %d\n", api.unregisterServer());
    if (o.isRegistered)
        std::printf("registered %d\n", api.isRegistered());
}

void runQuery(const Api &api, CorvextMenu *menu, const Options &o, long untilMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(untilMs);
    for (;;) {
        const auto start = Clock::now();
        const int rc = api.queryContextMenu(menu, nullptr, printItem, 0, 100, 200, o.flags);
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        std::printf("query %d %lld\n", rc, static_cast<long long>(ms));
        std::fflush(stdout);
        if (rc != 0 || Clock::now() >= deadline)
            return;
        // A user who sees no item right-clicks again a moment later.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

int runMenu(const Api &api, const Options &o)
{
    CorvextMenu *menu = nullptr;
    const int created = api.getClassObject(o.clsid.c_str(), &menu);
    if (created != CORVEXT_S_OK) {
        std::printf("class-object %d\n", created);
        return 0;
    }
    const char *const *paths = o.paths.empty() ? nullptr : o.paths.data();
    std::printf("initialize %d\n", api.initialize(menu, o.folder, paths, unsigned(o.paths.size())));
    if (o.query)
        runQuery(api, menu, o, o.queryUntilMs);
    if (o.stringOffset >= 0) {
        std::vector<char> buffer(o.stringSize + 1, '\0');
        const int rc = api.getCommandString(menu, unsigned(o.stringOffset), o.stringType,
                                            buffer.data(), o.stringSize);
        std::printf("command-string %d %s\n", rc, rc == CORVEXT_S_OK ? buffer.data() : "");
    }
    if (o.verb)
        std::printf("invoke %d\n", api.invokeCommand(menu, o.verb, 0));
    if (o.invoke >= 0)
        std::printf("invoke %d\n", api.invokeCommand(menu, nullptr, unsigned(o.invoke)));
    api.release(menu);
    return 0;
}

int runFollowUp(const Api &api, const Options &o)
{
    CorvextMenu *menu = nullptr;
    if (api.getClassObject(o.clsid.c_str(), &menu) != CORVEXT_S_OK)
        return 0;
    const char *const paths[] = {o.thenPath};
    std::printf("initialize %d\n", api.initialize(menu, nullptr, paths, 1));
    runQuery(api, menu, o, o.thenUntilMs);
    api.release(menu);
    return 0;
}

long peakMemoryKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

Clock::time_point exitStart;

// Registered before the library is loaded, so it runs after the library's
// own teardown at exit.
void reportUnload()
{
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - exitStart).count();
    std::printf("unload %lld\n", static_cast<long long>(ms));
}
} // namespace

int main(int argc, char **argv)
{
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr, "corvext-host: unknown option\n");
        return 2;
    }
    for (const std::string &path : options.listedPaths)
        options.paths.push_back(path.c_str());
    std::atexit(reportUnload);
    // RTLD_NODELETE: the library's worker thread lives until the process ends.
    void *library = ::dlopen(options.library.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!library) {
        std::fprintf(stderr, "corvext-host: %s\n", ::dlerror());
        return 2;
    }
    Api api;
    if (!load(library, api))
        return 2;
    std::printf("can-unload %d\n", api.canUnloadNow());
    runRegistration(api, options);
    const bool wantsMenu = options.query || options.invoke >= 0 || options.verb ||
                           options.stringOffset >= 0 || !options.paths.empty() || options.folder;
    const int rc = wantsMenu ? runMenu(api, options) : 0;
    if (options.thenPath)
        runFollowUp(api, options);
    std::printf("memory-peak %ld\n", peakMemoryKb());
    std::fflush(stdout);
    exitStart = Clock::now();
    return rc;
}
