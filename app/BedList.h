// The application's list of beds (and opened files), sorted by shown name,
// with the bed the main window shows. The list owns its beds: a bed taken out
// is deleted by the remover after the lock is released.
#pragma once
#include <algorithm>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

template <class Bed>
class BedList {
public:
    using NameFn = std::function<std::string(const Bed*)>;
    using DeleteFn = std::function<void(Bed*)>;

    BedList(NameFn shownName, DeleteFn deleter) : shownName_(std::move(shownName)), delete_(std::move(deleter)) {}
    ~BedList() { DeleteAll(TakeAll()); }
    BedList(const BedList&) = delete;
    BedList& operator=(const BedList&) = delete;

    // The order of the list: a null is never less; a null b makes a less;
    // otherwise the shown names byte-wise.
    bool DisplayNameLess(const Bed* a, const Bed* b) const
    {
        if (!a)
            return false;
        if (!b)
            return true;
        return shownName_(a) < shownName_(b);
    }

    // Replaces the whole list; the first bed becomes current (an empty list
    // leaves the current bed as it was). The old beds are deleted.
    void SetDisplays(std::vector<Bed*> list)
    {
        Sort(list);
        {
            std::unique_lock lock(lock_);
            beds_.swap(list);
            if (!beds_.empty())
                current_ = beds_.front();
            else if (std::find(list.begin(), list.end(), current_) != list.end())
                current_ = nullptr;  // the current bed goes with the old list
        }
        DeleteAll(std::move(list));
    }

    void AddDisplay(Bed* bed)
    {
        if (!bed)
            return;
        std::unique_lock lock(lock_);
        beds_.push_back(bed);
        Sort(beds_);
    }

    // Takes the bed out and deletes it; a bed not in the list is left alone.
    void RemoveDisplay(Bed* bed)
    {
        if (!bed)
            return;
        {
            std::unique_lock lock(lock_);
            auto it = std::find(beds_.begin(), beds_.end(), bed);
            if (it == beds_.end())
                return;
            size_t pos = static_cast<size_t>(it - beds_.begin());
            beds_.erase(it);
            if (beds_.empty())
                current_ = nullptr;
            else if (current_ == bed)
                current_ = beds_[std::min(pos, beds_.size() - 1)];
        }
        delete_(bed);
    }

    // Shows another bed of the list (ignored for a bed not in it).
    void SetCurrent(Bed* bed)
    {
        std::unique_lock lock(lock_);
        if (std::find(beds_.begin(), beds_.end(), bed) != beds_.end())
            current_ = bed;
    }

    Bed* Current() const
    {
        std::shared_lock lock(lock_);
        return current_;
    }

    // Holds the list in shared mode while the caller walks it.
    class Holder {
    public:
        explicit Holder(const BedList& list) : lock_(list.lock_), list_(list) {}
        const std::vector<Bed*>& Beds() const { return list_.beds_; }
        Bed* Current() const { return list_.current_; }

    private:
        std::shared_lock<std::shared_mutex> lock_;
        const BedList& list_;
    };
    Holder LockDisplaysShared() const { return Holder(*this); }

    // A copy of the list (the beds live while the caller keeps them from
    // being removed, e.g. on the user-interface thread).
    std::vector<Bed*> Snapshot() const
    {
        std::shared_lock lock(lock_);
        return beds_;
    }

    // Takes every bed out (shut-down); the caller deletes them.
    std::vector<Bed*> TakeAll()
    {
        std::unique_lock lock(lock_);
        std::vector<Bed*> out;
        out.swap(beds_);
        current_ = nullptr;
        return out;
    }

    void DeleteAll(std::vector<Bed*> beds)
    {
        for (Bed* b : beds)
            if (b)
                delete_(b);
    }

private:
    void Sort(std::vector<Bed*>& list) const
    {
        std::stable_sort(list.begin(), list.end(),
                         [this](const Bed* a, const Bed* b) { return DisplayNameLess(a, b); });
    }

    NameFn shownName_;
    DeleteFn delete_;
    mutable std::shared_mutex lock_;
    std::vector<Bed*> beds_;
    Bed* current_ = nullptr;
};
