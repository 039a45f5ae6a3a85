/*
 * The file-manager extension's interface: a context-menu object that a file
 * manager creates for a right-click, initialises with the selected paths,
 * asks for its items (waiting at most 500 ms), and tells which item was
 * chosen (never waiting for the program). Plain C, so that any file manager's
 * plug-in can call it.
 *
 * Results: CORVEXT_S_OK and CORVEXT_S_FALSE are successes, negative values
 * are failures. corvext_query_context_menu returns the number of items it
 * inserted on success.
 */
#ifndef CORVEXT_H
#define CORVEXT_H

#ifdef __cplusplus
extern "C" {
#endif

#define CORVEXT_API __attribute__((visibility("default")))

#define CORVEXT_S_OK 0
#define CORVEXT_S_FALSE 1
#define CORVEXT_E_FAIL (-1)
#define CORVEXT_E_INVALIDARG (-2)
#define CORVEXT_E_ACCESSDENIED (-3)
#define CORVEXT_E_CLASSNOTAVAILABLE (-4)
#define CORVEXT_E_POINTER (-5)

/* Flags of corvext_query_context_menu. */
#define CORVEXT_CMF_NORMAL 0x0u
/* The host only wants the default action (a double-click): nothing is added. */
#define CORVEXT_CMF_DEFAULTONLY 0x1u

/* Types of corvext_get_command_string. The forms without CORVEXT_GCS_UNICODE
 * give text in the locale's encoding; with it, UTF-8. */
#define CORVEXT_GCS_VERBA 0x0u
#define CORVEXT_GCS_HELPTEXTA 0x1u
#define CORVEXT_GCS_VALIDATEA 0x2u
#define CORVEXT_GCS_UNICODE 0x4u
#define CORVEXT_GCS_VERBW (CORVEXT_GCS_VERBA | CORVEXT_GCS_UNICODE)
#define CORVEXT_GCS_HELPTEXTW (CORVEXT_GCS_HELPTEXTA | CORVEXT_GCS_UNICODE)
#define CORVEXT_GCS_VALIDATEW (CORVEXT_GCS_VALIDATEA | CORVEXT_GCS_UNICODE)

/* The class id of the context-menu class. */
#define CORVEXT_CLSID_CVMENU "{3B7D1C52-9E04-4F6A-8C21-D5E0A7B94F13}"

typedef struct CorvextMenu CorvextMenu;

/* Inserts one item into the host's menu: label is UTF-8, id is the host's
 * command id (first_id + the item's offset). */
typedef void (*CorvextInsertItem)(void *menu, unsigned position, unsigned id, const char *label);

/* Creates a context-menu object of the class clsid into *object. */
CORVEXT_API int corvext_get_class_object(const char *clsid, CorvextMenu **object);
CORVEXT_API void corvext_release(CorvextMenu *object);

/* paths (count entries, absolute, UTF-8) is the selection; with paths null,
 * folder itself is the target (the host clicked a folder's background). */
CORVEXT_API int corvext_initialize(CorvextMenu *object, const char *folder,
                                   const char *const *paths, unsigned count);
CORVEXT_API int corvext_query_context_menu(CorvextMenu *object, void *menu,
                                           CorvextInsertItem insert, unsigned position,
                                           unsigned first_id, unsigned last_id, unsigned flags);
/* verb: a verb given as text (refused), or null to choose the item at offset. */
CORVEXT_API int corvext_invoke_command(CorvextMenu *object, const char *verb, unsigned offset);
CORVEXT_API int corvext_get_command_string(CorvextMenu *object, unsigned offset, unsigned type,
                                           char *name, unsigned size);

/* Always CORVEXT_S_FALSE: the library stays loaded for the host's life. */
CORVEXT_API int corvext_can_unload_now(void);

/* Registration records: the approval (all users) and the class records, for
 * all users or, through corvext_install with the command line "user", for
 * this user only. */
CORVEXT_API int corvext_register_server(void);
CORVEXT_API int corvext_unregister_server(void);
CORVEXT_API int corvext_install(int install, const char *cmd_line);

/* True when the class is registered (this user's records or all users') and
 * approved: a host offers the extension's items only then. */
CORVEXT_API int corvext_is_registered(void);

#ifdef __cplusplus
}
#endif

#endif
