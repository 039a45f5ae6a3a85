// The library's exported entry points.
#include "shellext/Corvext.h"

#include "shellext/CCVMenu.h"
#include "shellext/Registrar.h"

#include <QString>

#include <new>

// The opaque handle of the C interface: each object the host creates wraps one CCVMenu and is
// freed by corvext_release.
struct CorvextMenu
{
    CCVMenu menu;
};

namespace {
// Per-user registration for the command line "user" in any letter case, and
// for nothing longer or shorter.
bool perUserCommandLine(const char *cmdLine)
{
    // "USER" and "User" match, while "user " and "users" register for all users.
    return cmdLine && QString::fromUtf8(cmdLine).compare(u"user", Qt::CaseInsensitive) == 0;
}

// No exception may reach the host.
template <typename Call> int guarded(Call call) noexcept
{
    try {
        // An exception of any type becomes CORVEXT_E_FAIL instead of crossing the C boundary.
        return call();
    } catch (...) {
        return CORVEXT_E_FAIL;
    }
}
} // namespace

extern "C" {

int corvext_get_class_object(const char *clsid, CorvextMenu **object)
{
    if (!object)
        return CORVEXT_E_POINTER;
    *object = nullptr;
    // The class id is compared without regard to letter case: braces, hyphens and digits must
    // match exactly, while hex letters may be in either case.
    if (!clsid || QString::fromUtf8(clsid).compare(QStringLiteral(CORVEXT_CLSID_CVMENU),
                                                   Qt::CaseInsensitive) != 0)
        return CORVEXT_E_CLASSNOTAVAILABLE;
    *object = new (std::nothrow) CorvextMenu;
    // The nothrow new gives null instead of throwing when memory runs out, and that null becomes
    // CORVEXT_E_FAIL.
    return *object ? CORVEXT_S_OK : CORVEXT_E_FAIL;
}

void corvext_release(CorvextMenu *object)
{
    // Deleting null does nothing, so releasing a null handle has no effect.
    delete object;
}

int corvext_initialize(CorvextMenu *object, const char *folder, const char *const *paths,
                       unsigned count)
{
    if (!object)
        return CORVEXT_E_POINTER;
    // A null handle is refused before the guarded call, so the menu is never reached through null.
    return guarded([&] { return object->menu.Initialize(folder, paths, count); });
}

int corvext_query_context_menu(CorvextMenu *object, void *menu, CorvextInsertItem insert,
                               unsigned position, unsigned first_id, unsigned last_id,
                               unsigned flags)
{
    if (!object)
        return CORVEXT_E_POINTER;
    return guarded([&] {
        return object->menu.QueryContextMenu(menu, insert, position, first_id, last_id, flags);
    });
}

int corvext_invoke_command(CorvextMenu *object, const char *verb, unsigned offset)
{
    if (!object)
        return CORVEXT_E_POINTER;
    return guarded([&] { return object->menu.InvokeCommand(verb, offset); });
}

int corvext_get_command_string(CorvextMenu *object, unsigned offset, unsigned type, char *name,
                               unsigned size)
{
    if (!object)
        return CORVEXT_E_POINTER;
    return guarded([&] { return object->menu.GetCommandString(offset, type, name, size); });
}

int corvext_can_unload_now(void)
{
    // Always asks the host to keep the library loaded.
    return CORVEXT_S_FALSE;
}

int corvext_register_server(void)
{
    // Both plain entry points work on the all-users records.
    return guarded([] { return Registrar(false).registerServer(); });
}

int corvext_unregister_server(void)
{
    return guarded([] { return Registrar(false).unregisterServer(); });
}

int corvext_install(int install, const char *cmd_line)
{
    return guarded([&] {
        const Registrar registrar(perUserCommandLine(cmd_line));
        // An install value of zero removes the records for the chosen scope.
        if (!install)
            return registrar.unregisterServer();
        const int rc = registrar.registerServer();
        // A failed registration removes whatever it wrote, and the error code is still returned.
        if (rc < 0)
            registrar.unregisterServer();
        return rc;
    });
}

int corvext_is_registered(void)
{
    // Returns 1 when registered and 0 otherwise.
    return guarded([] { return Registrar::isRegistered() ? 1 : 0; });
}
}
