#pragma once

#include <QHash>
#include <QList>
#include <QSharedPointer>
#include <QString>

// An index of one list of model items by name key (see nameKey), so that
// finding a child by name does not normalise every sibling. The list stays
// the owner and the order; the index names, for each key, the first item of
// the list with that key and how many items share it. Items sharing a key
// (names that differ only in case or normalisation) are all kept: the index
// never merges them.
//
// T provides nameKey() (the cached key of its name) and indexedName() (the
// name itself). The owner of the list tells the index of every change:
// added after an append, removed after taking out an item, renamed after an
// item's key changed.
template <typename T> class NameIndex
{
public:
    using List = QList<QSharedPointer<T>>;

    // The item was appended: an earlier item of the same key stays first.
    void added(T *item)
    {
        auto it = entries_.find(item->nameKey());
        if (it == entries_.end())
            entries_.insert(item->nameKey(), Entry{item, 1});
        else
            ++it->count;
    }

    void removed(T *item, const QString &key, const List &list)
    {
        auto it = entries_.find(key);
        if (it == entries_.end())
            return;
        if (--it->count <= 0)
            entries_.erase(it);
        else if (it->first == item)
            it->first = firstWithKey(key, list);
    }

    // The item (still in the list) now has a new key; oldKey was its key.
    void renamed(T *item, const QString &oldKey, const List &list)
    {
        if (oldKey == item->nameKey())
            return;
        removed(item, oldKey, list);
        auto it = entries_.find(item->nameKey());
        if (it == entries_.end()) {
            entries_.insert(item->nameKey(), Entry{item, 1});
        } else {
            ++it->count;
            it->first = firstWithKey(it.key(), list);
        }
    }

    // The first item of that key; when several share the key, the one whose
    // name is exactly name wins, else the first in list order.
    T *find(const QString &key, const QString &name, const List &list) const
    {
        const auto it = entries_.constFind(key);
        if (it == entries_.cend())
            return nullptr;
        if (it->count > 1) {
            for (const auto &item : list) {
                if (item->nameKey() == key && item->indexedName() == name)
                    return item.data();
            }
        }
        return it->first;
    }

    // How many items of the list have that key.
    int count(const QString &key) const
    {
        const auto it = entries_.constFind(key);
        return it == entries_.cend() ? 0 : it->count;
    }

    void rebuild(const List &list)
    {
        entries_.clear();
        for (const auto &item : list)
            added(item.data());
    }

    void clear() { entries_.clear(); }

private:
    struct Entry
    {
        T *first = nullptr;
        int count = 0;
    };

    static T *firstWithKey(const QString &key, const List &list)
    {
        for (const auto &item : list) {
            if (item->nameKey() == key)
                return item.data();
        }
        return nullptr;
    }

    QHash<QString, Entry> entries_;
};
