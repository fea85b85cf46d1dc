// The journals that the stand-ins keep for their test hooks: the latest
// entries only, so that a long-running host does not grow. A journal takes no
// lock of its own; its owner guards it with the lock of what it records.
#pragma once

#include <cstddef>
#include <deque>
#include <utility>
#include <vector>

namespace quibtest {

template <class Entry, std::size_t Capacity>
class Journal {
 public:
  // Adds an entry, dropping the oldest when full; the entry as kept.
  Entry& Add(Entry entry) {
    if (entries_.size() == Capacity) entries_.pop_front();
    entries_.push_back(std::move(entry));
    return entries_.back();
  }

  // The latest entry; the journal must not be empty.
  Entry& Latest() { return entries_.back(); }

  // The entries, oldest first.
  std::vector<Entry> Entries() const { return {entries_.begin(), entries_.end()}; }

  void Clear() { entries_.clear(); }

 private:
  std::deque<Entry> entries_;
};

}  // namespace quibtest
