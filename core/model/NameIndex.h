#pragma once

#include "core/model/NameKey.h"

#include <QList>
#include <QSharedPointer>
#include <QString>

#include <vector>

// An index of one list of model items by name key (see nameKey), so that
// finding a child by name does not normalise every sibling. The list stays
// the owner and the order. Items sharing a key (names that differ only in
// case or normalisation) are all kept: the index never merges them.
//
// The index is an open-addressing table of item pointers, one per item:
// no key is stored, neither here nor in the items, as a model may hold a
// hundred thousand names. The hash and the comparison work on the names
// themselves, without making their keys for the ASCII names that most are.
//
// T provides indexedName() (the name itself). The owner of the list tells
// the index of every change: added after an append, removed after taking out
// an item, renamed after an item's name changed.
template <typename T> class NameIndex
{
public:
    using List = QList<QSharedPointer<T>>;

    void added(T *item)
    {
        if ((size_ + 1) * 5 > slots_.size() * 4)
            grow();
        insert(item, nameHash(item->indexedName()));
        ++size_;
    }

    // The item is out of the list; key was its key while it was indexed.
    void removed(T *item, const QString &key, const List &list)
    {
        Q_UNUSED(list);
        if (erase(item, keyHash(key)))
            --size_;
    }

    // The item (still in the list) now has a new name; oldKey was its key.
    void renamed(T *item, const QString &oldKey, const List &list)
    {
        Q_UNUSED(list);
        const size_t oldHash = keyHash(oldKey);
        const size_t newHash = nameHash(item->indexedName());
        if (oldHash == newHash && matches(item, oldKey))
            return;
        if (erase(item, oldHash))
            insert(item, newHash);
    }

    // The first item of that key in list order; when several share the key,
    // the first whose name is exactly name wins.
    T *find(const QString &key, const QString &name, const List &list) const
    {
        T *only = nullptr;
        bool several = false;
        forEachWithKey(key, [&](T *item) {
            several = only != nullptr;
            only = item;
            return !several;
        });
        if (!several)
            return only;
        T *first = nullptr;
        for (const auto &item : list) {
            if (!matches(item.data(), key))
                continue;
            if (item->indexedName() == name)
                return item.data();
            if (!first)
                first = item.data();
        }
        return first;
    }

    // How many items of the list have that key.
    int count(const QString &key) const
    {
        int found = 0;
        forEachWithKey(key, [&](T *) {
            ++found;
            return true;
        });
        return found;
    }

    void rebuild(const List &list)
    {
        clear();
        for (const auto &item : list)
            added(item.data());
    }

    void clear()
    {
        slots_ = {};
        size_ = 0;
    }

private:
    static size_t mix(size_t hash, char16_t unit) { return (hash ^ unit) * 0x100000001b3ULL; }

    static size_t keyHash(QStringView key)
    {
        size_t hash = 0xcbf29ce484222325ULL;
        for (const QChar c : key)
            hash = mix(hash, c.unicode());
        return hash;
    }

    static char16_t lowerAscii(char16_t unit)
    {
        return unit >= u'A' && unit <= u'Z' ? char16_t(unit + 32) : unit;
    }

    static bool isAscii(QStringView name)
    {
        for (const QChar c : name) {
            if (c.unicode() >= 0x80)
                return false;
        }
        return true;
    }

    // The hash of nameKey(name), made without the key for an ASCII name.
    static size_t nameHash(QStringView name)
    {
        if (!isAscii(name))
            return keyHash(nameKey(name.toString()));
        size_t hash = 0xcbf29ce484222325ULL;
        for (const QChar c : name)
            hash = mix(hash, lowerAscii(c.unicode()));
        return hash;
    }

    static bool matches(const T *item, QStringView key)
    {
        const QString &name = item->indexedName();
        if (!isAscii(name))
            return nameKey(name) == key;
        if (name.size() != key.size())
            return false;
        for (qsizetype i = 0; i < name.size(); ++i) {
            if (lowerAscii(name[i].unicode()) != key[i].unicode())
                return false;
        }
        return true;
    }

    // Calls visit for each item of that key until it returns false.
    template <typename Visit> void forEachWithKey(const QString &key, Visit visit) const
    {
        if (slots_.empty())
            return;
        const size_t mask = slots_.size() - 1;
        for (size_t at = keyHash(key) & mask; slots_[at]; at = (at + 1) & mask) {
            if (matches(slots_[at], key) && !visit(slots_[at]))
                return;
        }
    }

    void insert(T *item, size_t hash)
    {
        const size_t mask = slots_.size() - 1;
        size_t at = hash & mask;
        while (slots_[at])
            at = (at + 1) & mask;
        slots_[at] = item;
    }

    // Takes the item out, looking from where its hash puts it, and closes
    // the gap by moving back the items after it that may go there.
    bool erase(T *item, size_t hash)
    {
        if (slots_.empty())
            return false;
        const size_t mask = slots_.size() - 1;
        size_t at = hash & mask;
        while (slots_[at] && slots_[at] != item)
            at = (at + 1) & mask;
        if (!slots_[at])
            return false;
        size_t gap = at;
        for (size_t next = (gap + 1) & mask; slots_[next]; next = (next + 1) & mask) {
            const size_t home = nameHash(slots_[next]->indexedName()) & mask;
            // Movable unless its home lies after the gap, up to next.
            const bool homeInRange =
                gap <= next ? (home > gap && home <= next) : (home > gap || home <= next);
            if (!homeInRange) {
                slots_[gap] = slots_[next];
                gap = next;
            }
        }
        slots_[gap] = nullptr;
        return true;
    }

    void grow()
    {
        std::vector<T *> old(slots_.empty() ? 8 : slots_.size() * 2, nullptr);
        old.swap(slots_);
        for (T *item : old) {
            if (item)
                insert(item, nameHash(item->indexedName()));
        }
    }

    std::vector<T *> slots_;
    size_t size_ = 0;
};
