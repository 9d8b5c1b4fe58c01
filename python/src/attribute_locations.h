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

  // Asks for the cache lines of the attribute values of `obj`, soon to be read, when
  // its type is a known one (a hint: changes nothing, learns nothing).
  void prefetch_values(PyObject* obj) const {
    PyTypeObject* type = Py_TYPE(obj);
    for (const Entry& e : entries_) {
      if (e.type != type || e.version != type->tp_version_tag || e.version == 0) continue;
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
    std::array<Place, N> places;
  };

  const Entry* entry_for(PyTypeObject* type) {
    for (const Entry& e : entries_) {
      if (e.type == type && e.version == type->tp_version_tag && e.version != 0 &&
          type->tp_getattro == PyObject_GenericGetAttr) {
        return &e;
      }
    }
    return learn(type);
  }
  const Entry* learn(PyTypeObject* type);

  std::array<PyObject*, N> names_;
  std::array<Entry, 4> entries_{};  // a list of cells rarely mixes more types
  std::size_t next_ = 0;
};

// How the places are learnt and read (shared by every N).
namespace attribute_places {
// The place of `name` on objects of `type`: kind as in Place::Kind (0 lookup, 1
// inline, 2 slot) and its index or offset.
int locate(PyTypeObject* type, PyObject* name, Py_ssize_t& at);
// The same, given what the class lookup finds for the name (nullptr: nothing).
int locate(PyTypeObject* type, PyObject* name, PyObject* class_attribute, Py_ssize_t& at);
PyObject* read_inline(PyObject* obj, Py_ssize_t index);
inline PyObject* read_slot(PyObject* obj, Py_ssize_t offset) {
  return *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(obj) + offset);
}
}  // namespace attribute_places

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
  Entry& slot = entries_[next_++ % entries_.size()];
  slot = entry;
  return &slot;
}

}  // namespace pelorix::py
