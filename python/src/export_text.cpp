#include "export_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "pelorix/base/utf8.h"
#include "pelorix/json_writer.h"

namespace pelorix::py {
namespace {

std::nullptr_t raise_export_error(std::string_view reason) {
  const std::string message = "Failed to convert in JSON: " + std::string(reason);
  PyErr_SetString(PyExc_ValueError, message.c_str());
  return nullptr;
}

// ---- UTF-8 to the code points of a str

// Decodes UTF-8 into characters of type Char, up to `widest` each, stopping at the
// first character that does not fit or sequence that is not well-formed. With
// one-byte characters `out` may be the input itself: each character takes no more
// room than its bytes, so the output never overtakes the input.
template <class Char>
struct Decoded {
  const unsigned char* stopped;  // the end of the input, unless stopped early
  Char* out;                     // past the last character written
  Py_UCS4 widest;                // the widest character written
};

template <class Char>
Decoded<Char> decode(const unsigned char* p, const unsigned char* end, Char* out, Py_UCS4 widest_allowed) {
  Py_UCS4 widest = 0;
  while (p != end) {
    const unsigned char* run_end = ascii_run_end(p, end);
    if constexpr (sizeof(Char) == 1) {
      if (reinterpret_cast<const unsigned char*>(out) != p) std::memmove(out, p, static_cast<std::size_t>(run_end - p));
      out += run_end - p;
    } else {
      for (; p != run_end; ++p) *out++ = *p;
    }
    p = run_end;
    if (p == end) break;
    char32_t c;
    const int length = decode_utf8(p, end, c);
    if (length == 0 || c > widest_allowed) break;
    p += length;
    *out++ = static_cast<Char>(c);
    widest = std::max<Py_UCS4>(widest, c);
  }
  return {p, out, widest};
}

// The characters of well-formed UTF-8, and the widest; -1 when it is not well-formed.
Py_ssize_t count_chars(const unsigned char* p, const unsigned char* end, Py_UCS4& widest) {
  Py_ssize_t chars = 0;
  while (p != end) {
    const unsigned char* run_end = ascii_run_end(p, end);
    chars += run_end - p;
    p = run_end;
    if (p == end) break;
    char32_t c;
    const int length = decode_utf8(p, end, c);
    if (length == 0) return -1;
    p += length, ++chars, widest = std::max<Py_UCS4>(widest, c);
  }
  return chars;
}

template <class Char>
void widen_and_decode(const Py_UCS1* head, std::size_t head_chars, const unsigned char* rest,
                      const unsigned char* end, Char* out) {
  out = std::copy(head, head + head_chars, out);
  decode(rest, end, out, 0x10FFFF);
}

// ---- The str being written

// The document's bytes are written into a fresh str: an ASCII one, which is the
// result itself when the document is ASCII, as it mostly is. At the first byte
// above 0x7F the bytes move to a str of one-byte characters (most documents that are
// not ASCII are Latin-1), and from then on the UTF-8 of each commit is decoded in
// place while it is still in the cache, so that this str is the result at the end.
// A character wider than one byte ends the decoding: from there on the bytes stay
// UTF-8, and the end decodes them, after the head of one-byte characters, into a new
// str of their kind.
class StrStorage final : public ByteStorage {
 public:
  StrStorage() = default;
  StrStorage(const StrStorage&) = delete;
  StrStorage& operator=(const StrStorage&) = delete;
  ~StrStorage() { Py_XDECREF(str_); }

  char* resize(char*, std::size_t, std::size_t capacity) override {
    if (!str_) {
      str_ = PyUnicode_New(static_cast<Py_ssize_t>(capacity), max_char_);
    } else if (PyUnicode_Resize(&str_, static_cast<Py_ssize_t>(capacity)) != 0) {
      str_ = nullptr;  // released by the failed resize
    }
    if (!str_) throw std::bad_alloc();
    return static_cast<char*>(PyUnicode_DATA(str_));
  }

  Committed on_non_ascii(char* bytes, std::size_t from, std::size_t size, std::size_t capacity) override {
    if (max_char_ == 127) {
      PyObject* wider = PyUnicode_New(static_cast<Py_ssize_t>(capacity), 255);
      if (!wider) throw std::bad_alloc();
      char* data = static_cast<char*>(PyUnicode_DATA(wider));
      std::memcpy(data, bytes, size);
      Py_SETREF(str_, wider);
      max_char_ = 255;
      bytes = data;
      ascii_end_ = from;
    }
    if (from >= one_byte_end_) return {bytes, size};  // UTF-8 from there on
    auto* const begin = reinterpret_cast<unsigned char*>(bytes) + from;
    auto* const end = reinterpret_cast<unsigned char*>(bytes) + size;
    const Decoded<Py_UCS1> decoded = decode(begin, end, begin, 0xFF);
    const auto decoded_end = static_cast<std::size_t>(decoded.out - reinterpret_cast<unsigned char*>(bytes));
    if (decoded.stopped == end) return {bytes, decoded_end};
    // A wider character (or bytes that are not UTF-8): the rest stays as it is.
    const auto rest = static_cast<std::size_t>(end - decoded.stopped);
    std::memmove(decoded.out, decoded.stopped, rest);
    one_byte_end_ = decoded_end;
    return {bytes, decoded_end + rest};
  }

  void on_truncate(std::size_t size) override {
    ascii_end_ = std::min(ascii_end_, size);
    one_byte_end_ = std::min(one_byte_end_, size);
  }

  // The str of the document `bytes` (the bytes written into this storage), as a new
  // reference; nullptr with the error set.
  PyObject* finish(std::string_view bytes, bool ascii) {
    if (ascii) return resized(bytes.size());
    // One-byte characters up to `head`, the bytes of the first commit above 0x7F on.
    const auto* const data = reinterpret_cast<const Py_UCS1*>(bytes.data());
    const std::size_t head = std::min(one_byte_end_, bytes.size());
    // Whether a character above 0x7F is left in the head (dropped bytes may have
    // taken them all): the str must be of the narrowest kind that holds its text.
    const std::size_t from = std::min(ascii_end_, head);
    const bool head_above_ascii = ascii_run_end(data + from, data + head) != data + head;
    if (head == bytes.size() && head_above_ascii) return resized(head);
    // The rest (if any) is UTF-8: a new str of its kind, the head widened into it.
    Py_UCS4 widest = head_above_ascii ? 0xFF : 0x7F;
    const Py_ssize_t rest_chars = count_chars(data + head, data + bytes.size(), widest);
    if (rest_chars < 0) return raise_export_error("the document is not valid UTF-8");
    PyObject* text = PyUnicode_New(static_cast<Py_ssize_t>(head) + rest_chars, widest);
    if (!text) return nullptr;
    const auto* const rest = data + head;
    const auto* const end = data + bytes.size();
    switch (PyUnicode_KIND(text)) {
      case PyUnicode_1BYTE_KIND:  // e.g. ASCII after all: the bytes above 0x7F were truncated away
        widen_and_decode(data, head, rest, end, PyUnicode_1BYTE_DATA(text));
        break;
      case PyUnicode_2BYTE_KIND:
        widen_and_decode(data, head, rest, end, PyUnicode_2BYTE_DATA(text));
        break;
      default:
        widen_and_decode(data, head, rest, end, PyUnicode_4BYTE_DATA(text));
        break;
    }
    return text;
  }

 private:
  PyObject* resized(std::size_t length) {
    if (PyUnicode_Resize(&str_, static_cast<Py_ssize_t>(length)) != 0) {
      str_ = nullptr;
      return nullptr;
    }
    return std::exchange(str_, nullptr);
  }

  PyObject* str_ = nullptr;  // owned, fresh and unshared: it may be resized
  Py_UCS4 max_char_ = 127;
  // Every byte before ascii_end_ is ASCII; the bytes before one_byte_end_ are
  // one-byte characters, those from it on UTF-8.
  std::size_t ascii_end_ = SIZE_MAX;
  std::size_t one_byte_end_ = SIZE_MAX;
};

}  // namespace

PyObject* export_document(const BookHandle& book) {
  StrStorage storage;
  ByteBuffer doc(storage);
  try {
    // Every change of a cell or comment record happens in a call that holds the
    // interpreter lock, and the export keeps it throughout (Shared<T>::unlocked):
    // no writer can run, so the records are read without their locks.
    write_book_json(*book.read(), doc, RecordReads::WritersExcluded);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    return raise_export_error(e.what());
  }
  return storage.finish(doc.view(), doc.ascii());
}

}  // namespace pelorix::py
