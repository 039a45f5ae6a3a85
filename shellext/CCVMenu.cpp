/*
 * Serves one context-menu request of the host. Initialize stores the selection; QueryContextMenu
 * fetches the items for it through ExtensionRuntime and inserts them with the host's callback;
 * InvokeCommand and GetCommandString look an item up by its offset among those items. Every entry
 * first makes sure the runtime is started. The calls rely on this order: before QueryContextMenu
 * the item list is empty, and every offset is refused.
 */
#include "shellext/CCVMenu.h"

#include "shellext/ExtensionRuntime.h"

#include <cstring>

namespace {
int copyText(const QByteArray &text, char *name, unsigned size)
{
    // The buffer must hold the text plus its terminating zero: a 5-byte label needs a size of 6 or
    // more.
    if (!name || qsizetype(size) < text.size() + 1)
        return CORVEXT_E_INVALIDARG;
    std::memcpy(name, text.constData(), size_t(text.size()));
    name[text.size()] = '\0';
    return CORVEXT_S_OK;
}
} // namespace

int CCVMenu::Initialize(const char *folder, const char *const *paths, unsigned count)
{
    ExtensionRuntime::ensureExtensionStarted();
    paths_.clear();
    // Without a selection, the folder itself is the one target; a null folder gives one empty
    // path.
    if (!paths) {
        paths_.append(folder ? QString::fromUtf8(folder) : QString());
        return CORVEXT_S_OK;
    }
    if (count == 0)
        return CORVEXT_E_INVALIDARG;
    for (unsigned i = 0; i < count; ++i) {
        // Any null or empty path refuses the whole call.
        if (!paths[i] || !*paths[i])
            return CORVEXT_E_INVALIDARG;
        paths_.append(QString::fromUtf8(paths[i]));
    }
    return CORVEXT_S_OK;
}

int CCVMenu::QueryContextMenu(void *menu, CorvextInsertItem insert, unsigned position,
                              unsigned firstId, unsigned, unsigned flags)
{
    ExtensionRuntime::ensureExtensionStarted();
    // A default-only query adds nothing and leaves the earlier items as they were.
    if (flags & CORVEXT_CMF_DEFAULTONLY)
        return 0;
    items_ = ExtensionRuntime::menuItemsFor(paths_);
    if (items_.isEmpty())
        return 0;
    // Without an insert callback the items are dropped, so every later offset is refused.
    if (!insert) {
        items_.clear();
        return CORVEXT_E_POINTER;
    }
    for (unsigned k = 0; k < unsigned(items_.size()); ++k)
        insert(menu, position + k, firstId + k, items_.at(qsizetype(k)).label.toUtf8().constData());
    return int(items_.size());
}

int CCVMenu::InvokeCommand(const char *verb, unsigned offset)
{
    ExtensionRuntime::ensureExtensionStarted();
    // Only choice by offset is supported; any verb text is refused.
    if (verb)
        return CORVEXT_E_INVALIDARG;
    if (offset >= unsigned(items_.size()))
        return CORVEXT_E_INVALIDARG;
    // Hands the item's id and the selection to the worker through ExtensionRuntime.
    ExtensionRuntime::queueAction(items_.at(qsizetype(offset)).id, paths_);
    return CORVEXT_S_OK;
}

int CCVMenu::GetCommandString(unsigned offset, unsigned type, char *name, unsigned size) const
{
    ExtensionRuntime::ensureExtensionStarted();
    if (offset >= unsigned(items_.size()))
        return CORVEXT_E_INVALIDARG;
    if (!(type & (CORVEXT_GCS_HELPTEXTA | CORVEXT_GCS_UNICODE)))
        return CORVEXT_E_INVALIDARG;
    const QString &label = items_.at(qsizetype(offset)).label;
    // This compares the label's length in UTF-16 units; copyText then checks the size again
    // against the encoded bytes.
    if (qsizetype(size) < label.size() + 1)
        return CORVEXT_E_INVALIDARG;
    // Unicode types get UTF-8, and all other types get the locale's 8-bit encoding.
    if (type & CORVEXT_GCS_UNICODE)
        return copyText(label.toUtf8(), name, size);
    return copyText(label.toLocal8Bit(), name, size);
}
