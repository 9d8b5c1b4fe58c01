#include "attribute_locations.h"

#include <cstddef>
#include <cstdint>

#include "binding/ref.h"

namespace pelorix::py::attribute_places {
namespace {

enum Kind { kLookup = 0, kInline = 1, kSlot = 2 };

// Instances that keep their attribute values inline, after the object header, in
// the order of the class's shared keys: the layouts of CPython 3.13 (builds with the
// interpreter lock), which this reads only where it was checked.
#if PY_VERSION_HEX >= 0x030D0000 && PY_VERSION_HEX < 0x030E0000 && !defined(Py_GIL_DISABLED)
#define PELORIX_INLINE_VALUES 1

struct InlineValues {  // PyDictValues
  uint8_t capacity;
  uint8_t size;
  uint8_t embedded;
  uint8_t valid;  // 0 once the values moved out to a dict of their own
  PyObject* values[1];
};

struct SharedKeys {  // PyDictKeysObject
  Py_ssize_t dk_refcnt;
  uint8_t dk_log2_size;
  uint8_t dk_log2_index_bytes;
  uint8_t dk_kind;
  uint32_t dk_version;
  Py_ssize_t dk_usable;
  Py_ssize_t dk_nentries;
  char dk_indices[];
};
constexpr uint8_t kSplitKeys = 2;  // DICT_KEYS_SPLIT

struct KeyEntry {  // PyDictUnicodeEntry
  PyObject* me_key;
  PyObject* me_value;
};

// The index of `name` among the shared keys of `type`'s instances; -1 if absent.
// The keys only ever grow at their end, so an index found stays right.
Py_ssize_t shared_key_index(PyTypeObject* type, PyObject* name) {
  if (!(type->tp_flags & Py_TPFLAGS_INLINE_VALUES) || !(type->tp_flags & Py_TPFLAGS_HEAPTYPE) ||
      type->tp_basicsize != static_cast<Py_ssize_t>(sizeof(PyObject))) {
    return -1;
  }
  const auto* keys = reinterpret_cast<const SharedKeys*>(reinterpret_cast<PyHeapTypeObject*>(type)->ht_cached_keys);
  if (!keys || keys->dk_kind != kSplitKeys) return -1;
  const auto* entries =
      reinterpret_cast<const KeyEntry*>(keys->dk_indices + (std::size_t{1} << keys->dk_log2_index_bytes));
  for (Py_ssize_t i = 0; i < keys->dk_nentries; ++i) {
    PyObject* key = entries[i].me_key;
    if (key == name) return i;
    // Split keys are exact strs; an equal one that is not the interned name.
    if (key && PyUnicode_CheckExact(key) && PyUnicode_Compare(key, name) == 0) return i;
  }
  return -1;
}
#else
Py_ssize_t shared_key_index(PyTypeObject*, PyObject*) { return -1; }
#endif

// A class attribute that an instance value shadows for good: a plain value of a
// type that can never become a descriptor (immutable, no __get__ or __set__).
bool plain_class_value(PyObject* attribute) {
  PyTypeObject* type = Py_TYPE(attribute);
  return (type->tp_flags & Py_TPFLAGS_IMMUTABLETYPE) && !type->tp_descr_get && !type->tp_descr_set;
}

// What the class part of the attribute lookup finds for `name`: the value in the
// dict of the first class of the MRO that holds it (a new reference), or nullptr.
// `failed` when a dict lookup raised (the error is cleared: the generic lookup, which
// the name is then left to, meets it again).
PyObject* class_attribute(PyTypeObject* type, PyObject* name, bool& failed) {
  failed = false;
  PyObject* mro = type->tp_mro;
  if (!mro || !PyTuple_Check(mro)) {
    failed = true;
    return nullptr;
  }
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
    PyObject* dict = PyType_GetDict(reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i)));
    PyObject* value = nullptr;
    const int found = dict ? PyDict_GetItemRef(dict, name, &value) : -1;
    Py_XDECREF(dict);
    if (found < 0) {
      PyErr_Clear();
      failed = true;
      return nullptr;
    }
    if (found > 0) return value;
  }
  return nullptr;
}

}  // namespace

int locate(PyTypeObject* type, PyObject* name, Py_ssize_t& at) {
  bool failed;
  Ref attribute(class_attribute(type, name, failed));
  return failed ? kLookup : locate(type, name, attribute.get(), at);
}

int locate(PyTypeObject* type, PyObject* name, PyObject* attribute, Py_ssize_t& at) {
  if (attribute && Py_IS_TYPE(attribute, &PyMemberDescr_Type)) {
    const PyMemberDef* member = reinterpret_cast<PyMemberDescrObject*>(attribute)->d_member;
    // The member of a class that `type` derives from (a descriptor copied into an
    // unrelated class refuses its objects), holding an object reference.
    if (PyType_IsSubtype(type, PyDescr_TYPE(attribute)) && member->type == Py_T_OBJECT_EX &&
        !(member->flags & (Py_AUDIT_READ | Py_RELATIVE_OFFSET))) {
      at = member->offset;
      return kSlot;
    }
    return kLookup;
  }
  if (attribute && !plain_class_value(attribute)) return kLookup;
  at = shared_key_index(type, name);
  return at >= 0 ? kInline : kLookup;
}

PyObject* read_inline(PyObject* obj, Py_ssize_t index) {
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

}  // namespace pelorix::py::attribute_places
