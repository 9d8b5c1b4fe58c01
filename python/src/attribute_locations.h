// Attribute reads of the sheet import without the generic lookup, where that is
// provably the same read: the import reads five attributes from every cell object,
// nearly always objects of one plain class.
#pragma once

#include <array>
#include <cstdint>

#include "binding/python.h"

namespace pelorix::py {

// Where N attributes live on objects of a few types, learnt once per type and
// trusted while the type keeps its version tag (every change of a class, or of a
// class in its MRO, gives it a new one). An attribute is read directly when the
// type uses the default attribute lookup and
// - the name is a __slots__ member (a member descriptor of an object field), or
// - no class in the MRO defines the name, or defines it as a plain value of an
//   immutable type (which the instance's own value shadows), and the instance keeps
//   its values inline (3.13): the value sits at the place of the name in the class's
//   shared keys, as the interpreter's own attribute cache reads it.
// Anything else (properties and other descriptors, __getattr__, __getattribute__,
// a missing value, a materialised and reshaped __dict__) takes PyObject_GetAttr.
template <std::size_t N>
class AttributeLocations {
 public:
  // `names`: interned strs, alive for as long as this object.
  explicit AttributeLocations(const std::array<PyObject*, N>& names) : names_(names) {}

  // Attribute `i` of `obj`: a new reference, or nullptr with the error set.
  PyObject* get(PyObject* obj, std::size_t i) {
    const Entry* entry = entry_for(Py_TYPE(obj));
    if (entry) {
      if (PyObject* value = entry->places[i].read(obj)) return Py_NewRef(value);
    }
    return PyObject_GetAttr(obj, names_[i]);
  }

  // All N attributes of `obj` at once, borrowed, when every one sits in a direct place
  // and holds a value: what N calls of get() would return, read without running any
  // code. False otherwise, with nothing raised (get() then reads them one by one).
  // Learning a new type may run code (see learn), before anything is read; without
  // `may_learn`, the objects of a type not known yet give false.
  bool read_direct(PyObject* obj, std::array<PyObject*, N>& out, bool may_learn) {
    const Entry* entry = may_learn ? entry_for(Py_TYPE(obj)) : known_entry(Py_TYPE(obj));
    if (!entry || !entry->all_direct) return false;
    for (std::size_t i = 0; i < N; ++i) {
      if (!(out[i] = entry->places[i].read(obj))) return false;
    }
    return true;
  }

  // Asks for the cache lines of the attribute values of `obj`, soon to be read, when
  // its type is a known one (a hint: changes nothing, learns nothing).
  void prefetch_values(PyObject* obj) const {
    PyTypeObject* type = Py_TYPE(obj);
    for (const Entry& e : entries_) {
      if (!e.serves(type)) continue;
      for (const Place& place : e.places) {
        if (PyObject* value = place.read(obj)) __builtin_prefetch(value);
      }
      return;
    }
  }

 private:
  struct Place {
    enum Kind : uint8_t { Lookup, Inline, Slot } kind = Lookup;
    Py_ssize_t at = 0;  // index into the inline values, or byte offset of the slot
    // The value (borrowed), or nullptr to take the generic lookup.
    PyObject* read(PyObject* obj) const;
  };
  struct Entry {
    PyTypeObject* type = nullptr;  // not owned: the version tag tells a new type apart
    unsigned int version = 0;
    bool all_direct = false;  // no place is a Lookup
    std::array<Place, N> places;

    bool serves(PyTypeObject* t) const {
      return type == t && version == t->tp_version_tag && version != 0 && t->tp_getattro == PyObject_GenericGetAttr;
    }
  };

  // The entry of `type`, learnt if need be.
  const Entry* entry_for(PyTypeObject* type) {
    const Entry* entry = known_entry(type);
    return entry ? entry : learn(type);
  }
  // The entry of `type` if it is known: the last one served first, as a list seldom
  // mixes types.
  const Entry* known_entry(PyTypeObject* type) {
    if (entries_[last_].serves(type)) return &entries_[last_];
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].serves(type)) {
        last_ = i;
        return &entries_[i];
      }
    }
    return nullptr;
  }
  const Entry* learn(PyTypeObject* type);

  std::array<PyObject*, N> names_;
  std::array<Entry, 4> entries_{};  // a list of cells rarely mixes more types
  std::size_t next_ = 0;  // the entry a new type replaces
  std::size_t last_ = 0;  // the entry that served last
};

// Where N keys sit in the entry tables of exact dicts whose keys are all strs: the
// places where each key was last found, checked by identity (the keys are interned
// strs, and a dict holds a key once). A dict holding the very key object at that
// place holds its value there, which is what a lookup would find, without hashing,
// probing or running any code. Dicts built by one piece of code share their key
// order, so a list of them is read from one set of places.
template <std::size_t N>
class KeyLocations {
 public:
  // `keys`: interned strs, alive for as long as this object.
  explicit KeyLocations(const std::array<PyObject*, N>& keys) : keys_(keys) {}

  // All N values of `obj`, borrowed, when it is an exact dict of str keys holding
  // every key (found at its place, or learnt among its first entries). False
  // otherwise, with nothing raised: a lookup then finds the values, or words why not.
  bool read_direct(PyObject* obj, std::array<PyObject*, N>& out);

 private:
  std::array<PyObject*, N> keys_;
  std::array<Py_ssize_t, N> places_{};
};

// How the places are learnt and read (shared by every N).
namespace attribute_places {

// Instances that keep their attribute values inline, after the object header, in
// the order of the class's shared keys, and the entry tables of dicts: the layouts of
// CPython 3.13, 3.14 and 3.15 (builds with the interpreter lock), the same in all three
// (checked against each one's internal headers). Another version takes the generic
// lookups until its layout has been checked and added here. Each process also checks
// the layout once, on objects of its own (layout_holds), before trusting it.
#if PY_VERSION_HEX >= 0x030D0000 && PY_VERSION_HEX < 0x03100000 && !defined(Py_GIL_DISABLED)
#define PELORIX_INLINE_VALUES 1
struct InlineValues {  // PyDictValues
  uint8_t capacity;
  uint8_t size;
  uint8_t embedded;
  uint8_t valid;  // 0 once the values moved out to a dict of their own
  PyObject* values[1];
};
#else
#define PELORIX_INLINE_VALUES 0
#endif

// Whether this interpreter's objects and dicts are laid out as the inline and dict
// readers expect: learnt once, by reading a probe instance and a probe dict directly
// and checking that the reads find the values stored. False without the layout, or
// when the probe could not be made (its error cleared). Slots need no such check:
// their offsets come from the public member table.
bool layout_holds();

// The place of `name` on objects of `type`: kind as in Place::Kind (0 lookup, 1
// inline, 2 slot) and its index or offset.
int locate(PyTypeObject* type, PyObject* name, Py_ssize_t& at);
// The same, given what the class lookup finds for the name (nullptr: nothing).
int locate(PyTypeObject* type, PyObject* name, PyObject* class_attribute, Py_ssize_t& at);
inline PyObject* read_inline(PyObject* obj, Py_ssize_t index) {
#if PELORIX_INLINE_VALUES
  const auto* values = reinterpret_cast<const InlineValues*>(reinterpret_cast<const char*>(obj) + sizeof(PyObject));
  if (!values->valid || index >= values->capacity) return nullptr;
  return values->values[index];
#else
  (void)obj;
  (void)index;
  return nullptr;
#endif
}
// The values of `n` keys of an exact dict at or near `places` (see KeyLocations).
bool read_dict_entries(PyObject* obj, PyObject* const* keys, Py_ssize_t* places, std::size_t n, PyObject** out);
inline PyObject* read_slot(PyObject* obj, Py_ssize_t offset) {
  return *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(obj) + offset);
}
}  // namespace attribute_places

template <std::size_t N>
bool KeyLocations<N>::read_direct(PyObject* obj, std::array<PyObject*, N>& out) {
  return attribute_places::read_dict_entries(obj, keys_.data(), places_.data(), N, out.data());
}

template <std::size_t N>
PyObject* AttributeLocations<N>::Place::read(PyObject* obj) const {
  switch (kind) {
    case Inline: return attribute_places::read_inline(obj, at);
    case Slot: return attribute_places::read_slot(obj, at);
    case Lookup: break;
  }
  return nullptr;
}

template <std::size_t N>
auto AttributeLocations<N>::learn(PyTypeObject* type) -> const Entry* {
  if (type->tp_getattro != PyObject_GenericGetAttr || !PyUnstable_Type_AssignVersionTag(type)) return nullptr;
  Entry entry;
  entry.type = type;
  entry.version = type->tp_version_tag;
  for (std::size_t i = 0; i < N; ++i) {
    Py_ssize_t at = 0;
    entry.places[i].kind = static_cast<typename Place::Kind>(attribute_places::locate(type, names_[i], at));
    entry.places[i].at = at;
  }
  // Looking names up in class dicts may run code (a key's __eq__) that changes a
  // class: what was learnt is then already stale.
  if (type->tp_version_tag != entry.version) return nullptr;
  entry.all_direct = true;
  for (const Place& place : entry.places) entry.all_direct &= place.kind != Place::Lookup;
  last_ = next_++ % entries_.size();
  entries_[last_] = entry;
  return &entries_[last_];
}

}  // namespace pelorix::py
