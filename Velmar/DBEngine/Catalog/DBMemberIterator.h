// Member iterators, filters and unique names.
//
// A member iterator walks one list of a catalog: the key list (KList, key
// order) or an ordering (KNameList, KCustomList), hiding the members the
// user may not access (the catalog's HasAccessToMember) and those its
// filters refuse.  Visible indexes count only what is shown, from 1 (0 is
// before the first); true indexes count every entry.  The iterator owns one
// member object that it re-keys for GetCurrentMember and GetIndexedMember:
// the pointer stays the iterator's and changes meaning with every call.
//
// An iterator over a closed catalog whose list is missing walks nothing;
// when the catalog is opened or closed, the list is positioned again on the
// next call.
//
// DBUniqueName and its subclasses make a name unique by appending a
// separator and a number ("Layout 2", "Layout 3", ...).
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "Velmar/DBEngine/Catalog/DBCatalog.h"
#include "Velmar/DBEngine/Catalog/DBMemberOrdering.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"

namespace Velmar {

class DBMemberFilter;

class DBMemberIterator {
 public:
  // 0: before the first member; anything else: after the last.
  using IteratorPosition = uint32_t;

  // Takes ownership of `member`, whose catalog is walked.
  DBMemberIterator(DBCatalogMember* member, const HBAbstractKey& listKey);
  virtual ~DBMemberIterator();
  DBMemberIterator(const DBMemberIterator&) = delete;
  DBMemberIterator& operator=(const DBMemberIterator&) = delete;

  virtual void SetIteratorAt(const HBAbstractKey& memberKey);
  virtual void SetupIteratedListPos(HBPosition& position) const;
  virtual bool GetNextKey(HBAbstractKey& out);
  virtual bool GetPrevKey(HBAbstractKey& out);
  virtual bool FindKeyByIndex(HBPosition& position, uint32_t index, HBAbstractKey& out) const;
  virtual bool FindIndexByKey(HBPosition& position, const HBAbstractKey& key,
                              uint32_t& index) const;
  virtual uint32_t FindTrueIndexFromIndex(HBPosition& position, uint32_t index) const;
  virtual uint32_t FindNumberAccessible() const;

  void Reset(IteratorPosition position);
  bool Next(uint32_t n = 1);
  bool Prev(uint32_t n = 1);
  bool Get(uint32_t index);
  bool Get(const HBAbstractKey& memberKey);
  bool GetFromCurrent(uint32_t index);
  DBCatalogMember* GetCurrentMember();
  DBCatalogMember* GetIndexedMember(uint32_t index);
  bool GetKeyByIndex(uint32_t index, HBAbstractKey& out);
  bool GetIndexByKey(const HBAbstractKey& key, uint32_t& index);
  uint32_t GetTrueIndexFromIndex(uint32_t index);
  uint32_t GetNumberAccessible() const { return FindNumberAccessible(); }
  void AddFilter(DBMemberFilter* filter) { mFilters.push_back(filter); }
  void RemoveFilters();
  bool MemberSatisfiesFilters(const HBAbstractKey& memberKey) const;
  HBPosition& GetIteratedListPos();

  DBCatalog* GetCatalog() const { return mCatalog; }
  const HBAbstractKey& GetCurrentKey() const { return mCurrentKey; }
  bool IsValid() const { return mValid; }
  int32_t GetIndex() const { return mIndex; }
  bool ChecksAccess() const { return !mAllAccessible; }
  bool HasFilters() const { return !mFilters.empty(); }
  // Switches the access check; returns whether it was on.
  bool SetAccessCheck(bool check);

 protected:
  // One step over the list: the member key of the next (or previous)
  // entry; the key list's entry keys are member keys.
  virtual bool Step(HBPosition& position, HBAbstractKey& memberKey, bool forward) const;
  bool IsVisible(const HBAbstractKey& memberKey) const;

  DBCatalog* mCatalog;
  DBCatalogMember* mMember;
  HBKey<16> mListKey;
  bool mValid = false;
  HBKey<16> mCurrentKey;
  HBPosition mListPos;
  int32_t mIndex = 0;
  bool mAllAccessible;
  std::vector<DBMemberFilter*> mFilters;
  bool mCatalogWasOpen = false;
  bool mListPosSet = false;
};

// Walks an ordering list whose entry values are member keys.
class DBOrderedListIterator : public DBMemberIterator {
 public:
  using DBMemberIterator::DBMemberIterator;
  bool GetNextKey(HBAbstractKey& out) override;
  bool GetPrevKey(HBAbstractKey& out) override;

 protected:
  bool Step(HBPosition& position, HBAbstractKey& memberKey, bool forward) const override;
};

template <class M>
class DBMemberTypedIterator {
 public:
  virtual ~DBMemberTypedIterator() = default;
  virtual void Reset(DBMemberIterator::IteratorPosition position) = 0;
  virtual bool Next(uint32_t n) = 0;
  virtual bool Prev(uint32_t n) = 0;
  virtual M* Current() = 0;
  virtual M* operator[](uint32_t index) = 0;
};

template <class C, class M, class Base>
class DBTypedIteratorOf : public Base, public DBMemberTypedIterator<M> {
 public:
  DBTypedIteratorOf(C* catalog, const HBAbstractKey& listKey,
                    DBMemberIterator::IteratorPosition position)
      : Base(new M(catalog, KUnknown), listKey) {
    Base::Reset(position);
  }
  void Reset(DBMemberIterator::IteratorPosition position) override { Base::Reset(position); }
  bool Next(uint32_t n) override { return Base::Next(n); }
  bool Prev(uint32_t n) override { return Base::Prev(n); }
  M* Current() override { return static_cast<M*>(Base::GetCurrentMember()); }
  M* operator[](uint32_t index) override { return static_cast<M*>(Base::GetIndexedMember(index)); }
};

// Key order (ordering 1), name order (2), custom order (4).
template <class C, class M>
class DBKeyIterator : public DBTypedIteratorOf<C, M, DBMemberIterator> {
 public:
  DBKeyIterator(C* catalog, DBMemberIterator::IteratorPosition position = 0);
};
template <class C, class M>
class DBNameIterator : public DBTypedIteratorOf<C, M, DBOrderedListIterator> {
 public:
  DBNameIterator(C* catalog, DBMemberIterator::IteratorPosition position = 0);
};
template <class C, class M>
class DBCustomOrderIterator : public DBTypedIteratorOf<C, M, DBOrderedListIterator> {
 public:
  DBCustomOrderIterator(C* catalog, DBMemberIterator::IteratorPosition position = 0);
};

// ----- filters -----

class DBMemberFilter {
 public:
  explicit DBMemberFilter(DBCatalog* catalog) : mCatalog(catalog) {}
  virtual ~DBMemberFilter() = default;
  virtual bool MemberSatisfiesFilter(const HBAbstractKey& memberKey) const = 0;

 protected:
  DBCatalog* mCatalog;
};

// Members whose names contain the text, without regard to case; folders
// and folder ends always pass.
class DBNameFilter : public DBMemberFilter {
 public:
  DBNameFilter(DBCatalog* catalog, const unistring& text);
  bool MemberSatisfiesFilter(const HBAbstractKey& memberKey) const override;
  virtual unistring GetMemberName(const HBAbstractKey& memberKey) const;
  void FilterByText(const unistring& text);

 private:
  unistring mText;
};

// By folder state: 0 neither folders nor folder ends, 1 folders, 2 all but
// folder ends; other types accept nothing.
class DBTypeFilter : public DBMemberFilter {
 public:
  using FilterType = uint32_t;
  DBTypeFilter(DBCatalog* catalog, FilterType type) : DBMemberFilter(catalog), mType(type) {}
  bool MemberSatisfiesFilter(const HBAbstractKey& memberKey) const override;

 private:
  FilterType mType;
};

// ----- unique names -----

class DBUniqueName {
 public:
  explicit DBUniqueName(uint16_t maxLength) : mMaxLength(maxLength) {}
  virtual ~DBUniqueName() = default;
  // Resource text 129/105.
  virtual void RequestNewName(unistring& name);
  virtual bool IsUniqueName(const unistring& name) = 0;
  // Changes `name` until IsUniqueName accepts it.
  void MakeName(unistring& name, bool useResourceSeparator, bool truncate);

 protected:
  uint16_t mMaxLength;
};

class DBCatalogUniqueName : public DBUniqueName {
 public:
  DBCatalogUniqueName(uint16_t maxLength, const HBAbstractKey& ignore1,
                      const HBAbstractKey& ignore2, M_DBNameList* list1, M_DBNameList* list2)
      : DBUniqueName(maxLength), mIgnore1(ignore1), mIgnore2(ignore2), mList1(list1),
        mList2(list2) {}
  bool IsUniqueName(const unistring& name) override;
  // For an index above 1: a space and the index, the result cut to 97 units.
  static void AppendNameWithIndex(unistring& name, uint32_t index);

 private:
  HBKey<16> mIgnore1;
  HBKey<16> mIgnore2;
  M_DBNameList* mList1;
  M_DBNameList* mList2;
};

class DBCatalogUniqueDisplayName : public DBUniqueName {
 public:
  using NameMap = std::map<unistring, uint32_t>;
  DBCatalogUniqueDisplayName(uint16_t maxLength, const NameMap* used)
      : DBUniqueName(maxLength), mUsed(used) {}
  bool IsUniqueName(const unistring& name) override;

 private:
  const NameMap* mUsed;
  NameMap::const_iterator mFound;
};

template <class C, class M>
DBKeyIterator<C, M>::DBKeyIterator(C* catalog, DBMemberIterator::IteratorPosition position)
    : DBTypedIteratorOf<C, M, DBMemberIterator>(catalog, KList, position) {}
template <class C, class M>
DBNameIterator<C, M>::DBNameIterator(C* catalog, DBMemberIterator::IteratorPosition position)
    : DBTypedIteratorOf<C, M, DBOrderedListIterator>(catalog, KNameList, position) {}
template <class C, class M>
DBCustomOrderIterator<C, M>::DBCustomOrderIterator(C* catalog,
                                                   DBMemberIterator::IteratorPosition position)
    : DBTypedIteratorOf<C, M, DBOrderedListIterator>(catalog, KCustomList, position) {}

}  // namespace Velmar
