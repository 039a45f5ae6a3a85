/* Puts the extension's items into Nautilus's right-click menu: a menu
 * provider whose items come from, and go back to, the extension library. */
#include "shellext/Corvext.h"

#include <nautilus-extension.h>

typedef struct
{
    GObject parent;
} CorvaneMenuProvider;

typedef struct
{
    GObjectClass parent_class;
} CorvaneMenuProviderClass;

/* One context-menu object, shared by the items it produced. */
typedef struct
{
    /* Released through shared_menu_clear once the last reference to the box is dropped. */
    CorvextMenu *object;
} SharedMenu;

typedef struct
{
    GList *items;
    SharedMenu *shared;
} Collected;

static GType provider_type = 0;

static void shared_menu_clear(gpointer data)
{
    corvext_release(((SharedMenu *)data)->object);
}

static void shared_menu_release(gpointer data)
{
    /* Releases only the menu object when the count reaches zero; g_rc_box_release_full frees the
       box itself. */
    g_rc_box_release_full(data, shared_menu_clear);
}

static void activate(NautilusMenuItem *item, gpointer offset)
{
    /* The offset passed as user data is the item id registered in insert_item. */
    SharedMenu *shared = g_object_get_data(G_OBJECT(item), "corvane-menu");
    if (shared && shared->object)
        corvext_invoke_command(shared->object, NULL, GPOINTER_TO_UINT(offset));
}

static void insert_item(void *menu, unsigned position, unsigned id, const char *label)
{
    Collected *collected = menu;
    /* The name is built from the id, so items with distinct ids get distinct names. */
    gchar *name = g_strdup_printf("Corvane::Item%u", id);
    NautilusMenuItem *item = nautilus_menu_item_new(name, label, label, NULL);
    g_free(name);
    (void)position;
    /* Each item holds its own reference to the box, dropped when the item is destroyed, so the
       menu object stays alive for activate until the last item is gone. */
    g_object_set_data_full(G_OBJECT(item), "corvane-menu", g_rc_box_acquire(collected->shared),
                           shared_menu_release);
    g_signal_connect(item, "activate", G_CALLBACK(activate), GUINT_TO_POINTER(id));
    collected->items = g_list_append(collected->items, item);
}

/* Local paths of the selection; NULL when an item has none (a remote place). */
static gchar **local_paths(GList *files, guint *count)
{
    guint n = g_list_length(files);
    /* One zeroed slot more than the files, so the array stays NULL-terminated for g_strfreev even
       when it is only partly filled. */
    gchar **paths = g_new0(gchar *, n + 1);
    guint k = 0;
    for (GList *l = files; l; l = l->next) {
        GFile *location = nautilus_file_info_get_location(NAUTILUS_FILE_INFO(l->data));
        gchar *path = location ? g_file_get_path(location) : NULL;
        if (location)
            g_object_unref(location);
        /* A single file without a local path cancels the whole menu. */
        if (!path) {
            g_strfreev(paths);
            return NULL;
        }
        paths[k++] = path;
    }
    *count = n;
    return paths;
}

static GList *get_file_items(NautilusMenuProvider *provider, GList *files)
{
    (void)provider;
    guint count = 0;
    /* No selection or no registration: no items and no menu object. */
    if (!files || !corvext_is_registered())
        return NULL;
    gchar **paths = local_paths(files, &count);
    if (!paths)
        return NULL;
    SharedMenu *shared = g_rc_box_new0(SharedMenu);
    Collected collected = {NULL, shared};
    if (corvext_get_class_object(CORVEXT_CLSID_CVMENU, &shared->object) == CORVEXT_S_OK &&
        corvext_initialize(shared->object, NULL, (const char *const *)paths, count) == CORVEXT_S_OK)
        corvext_query_context_menu(shared->object, &collected, insert_item, 0, 0, G_MAXUINT,
                                   CORVEXT_CMF_NORMAL);
    /* Drops this function's own reference; if no item was inserted, the menu object is released
       here. */
    shared_menu_release(shared);
    g_strfreev(paths);
    return collected.items;
}

static void provider_iface_init(gpointer iface, gpointer data)
{
    (void)data;
    ((NautilusMenuProviderInterface *)iface)->get_file_items = get_file_items;
}

/* The worker answers menus only after its first status poll; starting it with
 * Nautilus makes the first right-click find the program. */
static void start_worker(void)
{
    CorvextMenu *object = NULL;
    if (corvext_get_class_object(CORVEXT_CLSID_CVMENU, &object) == CORVEXT_S_OK) {
        /* An empty folder and no selection; the object is released at once, which is enough to
           start the worker. */
        corvext_initialize(object, "", NULL, 0);
        corvext_release(object);
    }
}

void nautilus_module_initialize(GTypeModule *module)
{
    /* Only the class and instance sizes are set; no class or instance initialisers are needed. */
    static const GTypeInfo info = {sizeof(CorvaneMenuProviderClass), NULL, NULL, NULL, NULL, NULL,
                                   sizeof(CorvaneMenuProvider),      0,    NULL, NULL};
    static const GInterfaceInfo menu_provider = {provider_iface_init, NULL, NULL};
    provider_type =
        g_type_module_register_type(module, G_TYPE_OBJECT, "CorvaneMenuProvider", &info, 0);
    g_type_module_add_interface(module, provider_type, NAUTILUS_TYPE_MENU_PROVIDER, &menu_provider);
    if (corvext_is_registered())
        start_worker();
}

void nautilus_module_shutdown(void) {}

void nautilus_module_list_types(const GType **types, int *num_types)
{
    /* Static, so the pointer handed to the caller stays valid after return. */
    static GType list[1];
    list[0] = provider_type;
    *types = list;
    *num_types = 1;
}
