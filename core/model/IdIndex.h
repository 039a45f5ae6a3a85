#pragma once

#include <QMap>
#include <QSharedPointer>
#include <QString>
#include <QWeakPointer>

#include <utility>
#include <vector>

// An index of model items by id that holds, per entry, a weak reference and
// the 64-bit hash of the id the item was entered under, not the id itself:
// the id stays in the item. An entry answers for the id it was entered
// under, as in a map, even once the item has another id or is gone; the
// owner decides whether such an entry is stale. Open addressing with linear
// probing, at most four fifths full.
//
// KeyOf is the item's id accessor, for the entries that listing names.
template <typename T, const QString &(T::*KeyOf)() const> class IdIndex
{
public:
    // Enters item under id, in the place of any entry for that id.
    void insert(const QString &id, const QSharedPointer<T> &item)
    {
        insertHashed(hashOf(id), item);
    }

    // Takes over the entries of an index filled after this one: of two
    // entries for one id, the later one stays.
    void merge(IdIndex &&later)
    {
        if (size_ == 0) {
            slots_.swap(later.slots_);
            std::swap(size_, later.size_);
            return;
        }
        for (Slot &slot : later.slots_) {
            if (slot.hash)
                insertHashed(slot.hash, std::move(slot.item));
        }
    }

    // The entry for id; false when there is none.
    bool contains(const QString &id) const { return findConst(hashOf(id)) != nullptr; }

    // The item of the entry for id, null when there is none or it is gone.
    QSharedPointer<T> value(const QString &id) const
    {
        const Slot *slot = findConst(hashOf(id));
        return slot ? slot->item.toStrongRef() : QSharedPointer<T>();
    }

    // Whether an entry for id exists and refers to no live item or to item.
    bool refersToNothingOr(const QString &id, const QSharedPointer<T> &item) const
    {
        const Slot *slot = findConst(hashOf(id));
        if (!slot)
            return false;
        const QSharedPointer<T> held = slot->item.toStrongRef();
        return !held || held == item;
    }

    void remove(const QString &id)
    {
        if (Slot *slot = find(hashOf(id))) {
            erase(size_t(slot - slots_.data()));
            --size_;
        }
    }

    // The entries whose items live and still have the id they were entered
    // under, by id; the others can no longer be named.
    QMap<QString, QWeakPointer<T>> toMap() const
    {
        QMap<QString, QWeakPointer<T>> map;
        for (const Slot &slot : slots_) {
            const QSharedPointer<T> item = slot.hash ? slot.item.toStrongRef() : nullptr;
            if (item && hashOf((item.data()->*KeyOf)()) == slot.hash)
                map.insert((item.data()->*KeyOf)(), slot.item);
        }
        return map;
    }

private:
    struct Slot
    {
        quint64 hash = 0; // 0: empty
        QWeakPointer<T> item;
    };

    static quint64 hashOf(QStringView id)
    {
        quint64 hash = 0xcbf29ce484222325ULL;
        for (const QChar c : id)
            hash = (hash ^ c.unicode()) * 0x100000001b3ULL;
        hash ^= hash >> 29;
        return hash ? hash : 1;
    }

    const Slot *findConst(quint64 hash) const
    {
        if (slots_.empty())
            return nullptr;
        const size_t mask = slots_.size() - 1;
        for (size_t at = hash & mask; slots_[at].hash; at = (at + 1) & mask) {
            if (slots_[at].hash == hash)
                return &slots_[at];
        }
        return nullptr;
    }

    Slot *find(quint64 hash) { return const_cast<Slot *>(findConst(hash)); }

    void insertHashed(quint64 hash, QWeakPointer<T> item)
    {
        if (Slot *slot = find(hash)) {
            slot->item = std::move(item);
            return;
        }
        if ((size_ + 1) * 5 > slots_.size() * 4)
            grow();
        place(Slot{hash, std::move(item)});
        ++size_;
    }

    void place(Slot slot)
    {
        const size_t mask = slots_.size() - 1;
        size_t at = slot.hash & mask;
        while (slots_[at].hash)
            at = (at + 1) & mask;
        slots_[at] = std::move(slot);
    }

    // Empties slot at and moves back the entries after it that may go there.
    void erase(size_t at)
    {
        const size_t mask = slots_.size() - 1;
        size_t gap = at;
        for (size_t next = (gap + 1) & mask; slots_[next].hash; next = (next + 1) & mask) {
            const size_t home = slots_[next].hash & mask;
            const bool homeInRange =
                gap <= next ? (home > gap && home <= next) : (home > gap || home <= next);
            if (!homeInRange) {
                slots_[gap] = std::move(slots_[next]);
                slots_[next] = Slot{};
                gap = next;
            }
        }
        slots_[gap] = Slot{};
    }

    // Doubles the table; entries of items that are gone are left behind.
    void grow()
    {
        std::vector<Slot> old(slots_.empty() ? 16 : slots_.size() * 2);
        old.swap(slots_);
        size_ = 0;
        for (Slot &slot : old) {
            if (slot.hash && !slot.item.isNull()) {
                place(std::move(slot));
                ++size_;
            }
        }
    }

    std::vector<Slot> slots_;
    size_t size_ = 0;
};
