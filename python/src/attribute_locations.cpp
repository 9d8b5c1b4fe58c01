#include "attribute_locations.h"

#include <cstddef>
#include <cstdint>

#include "binding/ref.h"

namespace pelorix::py::attribute_places {
namespace {

enum Kind { kLookup = 0, kInline = 1, kSlot = 2 };

#if PELORIX_INLINE_VALUES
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
constexpr uint8_t kUnicodeKeys = 1;  // DICT_KEYS_UNICODE
constexpr uint8_t kSplitKeys = 2;    // DICT_KEYS_SPLIT

struct KeyEntry {  // PyDictUnicodeEntry
  PyObject* me_key;
  PyObject* me_value;
};

const KeyEntry* key_entries(const SharedKeys* keys) {
  return reinterpret_cast<const KeyEntry*>(keys->dk_indices + (std::size_t{1} << keys->dk_log2_index_bytes));
}

// The index of `name` among the shared keys of `type`'s instances; -1 if absent.
// The keys only ever grow at their end, so an index found stays right.
Py_ssize_t shared_key_index_unchecked(PyTypeObject* type, PyObject* name) {
  if (!(type->tp_flags & Py_TPFLAGS_INLINE_VALUES) || !(type->tp_flags & Py_TPFLAGS_HEAPTYPE) ||
      type->tp_basicsize != static_cast<Py_ssize_t>(sizeof(PyObject))) {
    return -1;
  }
  const auto* keys = reinterpret_cast<const SharedKeys*>(reinterpret_cast<PyHeapTypeObject*>(type)->ht_cached_keys);
  if (!keys || keys->dk_kind != kSplitKeys) return -1;
  const KeyEntry* entries = key_entries(keys);
  for (Py_ssize_t i = 0; i < keys->dk_nentries; ++i) {
    PyObject* key = entries[i].me_key;
    if (key == name) return i;
    // Split keys are exact strs; an equal one that is not the interned name.
    if (key && PyUnicode_CheckExact(key) && PyUnicode_Compare(key, name) == 0) return i;
  }
  return -1;
}

bool read_dict_entries_unchecked(PyObject* obj, PyObject* const* keys, Py_ssize_t* places, std::size_t n,
                                 PyObject** out) {
  if (!PyDict_CheckExact(obj)) return false;
  const auto* dict = reinterpret_cast<const PyDictObject*>(obj);
  const auto* table = reinterpret_cast<const SharedKeys*>(dict->ma_keys);
  if (dict->ma_values || table->dk_kind != kUnicodeKeys) return false;  // split, or keys other than strs
  const KeyEntry* entries = key_entries(table);
  const Py_ssize_t used = table->dk_nentries;
  for (std::size_t i = 0; i < n; ++i) {
    Py_ssize_t at = places[i];
    if (at >= used || entries[at].me_key != keys[i]) {
      // Dicts built by one piece of code share their key order: learn it from this one.
      constexpr Py_ssize_t kLongestScan = 16;
      for (at = 0; at < used && at < kLongestScan && entries[at].me_key != keys[i]; ++at) {
      }
      if (at == used || at == kLongestScan) return false;
      places[i] = at;
    }
    if (!(out[i] = entries[at].me_value)) return false;
  }
  return true;
}

// Reads two attributes of a probe instance and two keys of a probe dict directly, and
// checks that the reads find the very values stored.
bool probe_layout() {
  Ref first_name(PyUnicode_InternFromString("first"));
  Ref second_name(PyUnicode_InternFromString("second"));
  Ref first(PyLong_FromLong(1001));
  Ref second(PyLong_FromLong(1002));
  Ref type(PyObject_CallFunction(reinterpret_cast<PyObject*>(&PyType_Type), "s(){}", "LayoutProbe"));
  if (!first_name || !second_name || !first || !second || !type) return false;
  Ref instance(PyObject_CallNoArgs(type.get()));
  if (!instance || PyObject_SetAttr(instance.get(), first_name.get(), first.get()) < 0 ||
      PyObject_SetAttr(instance.get(), second_name.get(), second.get()) < 0) {
    return false;
  }
  auto* probe_type = reinterpret_cast<PyTypeObject*>(type.get());
  const Py_ssize_t first_at = shared_key_index_unchecked(probe_type, first_name.get());
  const Py_ssize_t second_at = shared_key_index_unchecked(probe_type, second_name.get());
  if (first_at < 0 || second_at < 0 || read_inline(instance.get(), first_at) != first.get() ||
      read_inline(instance.get(), second_at) != second.get()) {
    return false;
  }
  Ref dict(PyDict_New());
  if (!dict || PyDict_SetItem(dict.get(), first_name.get(), first.get()) < 0 ||
      PyDict_SetItem(dict.get(), second_name.get(), second.get()) < 0) {
    return false;
  }
  PyObject* const keys[] = {second_name.get(), first_name.get()};
  Py_ssize_t places[] = {0, 0};
  PyObject* values[] = {nullptr, nullptr};
  return read_dict_entries_unchecked(dict.get(), keys, places, 2, values) && values[0] == second.get() &&
         values[1] == first.get();
}

Py_ssize_t shared_key_index(PyTypeObject* type, PyObject* name) {
  return layout_holds() ? shared_key_index_unchecked(type, name) : -1;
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

bool layout_holds() {
#if PELORIX_INLINE_VALUES
  // Learnt under the interpreter lock; a second thread learning it meanwhile learns the same.
  static int holds = -1;
  if (holds < 0) {
    PyObject* pending = PyErr_GetRaisedException();  // the probe's own error never escapes
    holds = probe_layout();
    PyErr_Clear();
    PyErr_SetRaisedException(pending);
  }
  return holds;
#else
  return false;
#endif
}

bool read_dict_entries(PyObject* obj, PyObject* const* keys, Py_ssize_t* places, std::size_t n, PyObject** out) {
#if PELORIX_INLINE_VALUES
  return layout_holds() && read_dict_entries_unchecked(obj, keys, places, n, out);
#else
  (void)obj;
  (void)keys;
  (void)places;
  (void)n;
  (void)out;
  return false;
#endif
}

}  // namespace pelorix::py::attribute_places
