// zpk._zpk: the codec for Python. pack, unpack and declared_size take any
// contiguous buffer and read it in place; the codec runs with the GIL
// released, on a table of its own per call, and writes straight into the
// bytes object that is returned: allocated once at the call's capacity and
// shrunk in place to the size it produced.
//
// Every refusal that the input alone decides (level, size, method byte) is
// raised before anything is allocated. zpk.Error carries the library's status
// text; a damaged stream raises zpk.DamagedError, its subclass.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "codec.h"

namespace {

// The module's exception types; kept in the module, not in globals, so that
// each interpreter that imports the module has its own.
struct module_state {
  PyObject* error;
  PyObject* damaged_error;
};

module_state& state_of(PyObject* module) { return *static_cast<module_state*>(PyModule_GetState(module)); }

PyObject* raise_status(PyObject* module, zpk::status st) {
  const module_state& s = state_of(module);
  PyObject* type = st == zpk::status::damaged ? s.damaged_error
                   : st == zpk::status::no_memory ? PyExc_MemoryError
                                                  : s.error;
  PyErr_SetString(type, zpk::status_text(st));
  return nullptr;
}

// A view of a caller's buffer for the length of one call, released however
// the call ends.
class input_view {
 public:
  input_view() = default;
  input_view(const input_view&) = delete;
  input_view& operator=(const input_view&) = delete;
  ~input_view() {
    if (held_) PyBuffer_Release(&view_);
  }

  // False with TypeError set when obj has no buffer, or one whose bytes are
  // not one C-ordered run: the codec reads them as a single array. The view is
  // asked for strides, so that a non-contiguous memoryview arrives to be
  // refused here with TypeError rather than as a BufferError.
  bool acquire(PyObject* obj) {
    if (PyObject_GetBuffer(obj, &view_, PyBUF_STRIDES) != 0) return false;
    held_ = true;
    if (!PyBuffer_IsContiguous(&view_, 'C')) {
      PyErr_Format(PyExc_TypeError, "zpk needs a contiguous buffer, not a non-contiguous %.200s",
                   Py_TYPE(obj)->tp_name);
      return false;
    }
    return true;
  }

  const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(view_.buf); }
  std::size_t size() const { return static_cast<std::size_t>(view_.len); }

 private:
  Py_buffer view_{};
  bool held_ = false;
};

// The prediction table, one per call so that threads never share one.
class table {
 public:
  table() : entries_(static_cast<std::uint32_t*>(PyMem_RawMalloc(zpk::htable_entries * sizeof(std::uint32_t)))) {}
  table(const table&) = delete;
  table& operator=(const table&) = delete;
  ~table() { PyMem_RawFree(entries_); }
  std::uint32_t* entries() const { return entries_; }

 private:
  std::uint32_t* entries_;
};

// A bytes object of cap bytes, its contents left for the codec to write;
// nullptr with MemoryError set when cap cannot be had.
PyObject* bytes_of_capacity(std::uint64_t cap) {
  constexpr std::uint64_t largest = static_cast<std::uint64_t>(PY_SSIZE_T_MAX) - sizeof(PyBytesObject);
  if (cap > largest) return PyErr_NoMemory();
  return PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(cap));
}

// Shrinks out to the size the codec produced. _PyBytes_Resize reallocates the
// block in place where the allocator can, which it can when shrinking; on
// failure it releases out and sets MemoryError.
PyObject* shrunk(PyObject* out, std::size_t size) {
  if (_PyBytes_Resize(&out, static_cast<Py_ssize_t>(size)) != 0) return nullptr;
  return out;
}

// What one codec call gave: its status, and the bytes it wrote when ok.
struct codec_outcome {
  zpk::status st;
  std::size_t size;
};

// Runs one codec call with the GIL released, on a table of its own, writing
// into a new bytes object of cap bytes that is then shrunk in place to the
// size the call produced. call(otb, htable) returns a codec_outcome.
template <typename Call>
PyObject* run_into_bytes(PyObject* module, std::uint64_t cap, Call call) {
  PyObject* out = bytes_of_capacity(cap);
  if (out == nullptr) return nullptr;
  const table t;
  if (t.entries() == nullptr) {
    Py_DECREF(out);
    return PyErr_NoMemory();
  }
  auto* otb = reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(out));
  codec_outcome r{};
  Py_BEGIN_ALLOW_THREADS
  r = call(otb, t.entries());
  Py_END_ALLOW_THREADS
  if (r.st != zpk::status::ok) {
    Py_DECREF(out);
    return raise_status(module, r.st);
  }
  return shrunk(out, r.size);
}

// level: an int from 0 to max_level. bool is refused, though an int subclass:
// pack(data, True) is far more likely a slip than a wish for level 1.
bool read_level(PyObject* module, PyObject* obj, int& level) {
  if (obj == nullptr) {
    level = 0;
    return true;
  }
  if (!PyLong_Check(obj) || PyBool_Check(obj)) {
    PyErr_Format(PyExc_TypeError, "level must be an int, not %.200s", Py_TYPE(obj)->tp_name);
    return false;
  }
  int overflow = 0;
  const long value = PyLong_AsLongAndOverflow(obj, &overflow);
  if (value == -1 && PyErr_Occurred()) return false;
  if (overflow != 0 || value < 0 || value > zpk::max_level) {
    raise_status(module, zpk::status::bad_level);
    return false;
  }
  level = static_cast<int>(value);
  return true;
}

// The refusals of pack that the size alone decides.
zpk::status check_pack_size(std::size_t raw) {
  if (raw < zpk::min_plain_size) return zpk::status::too_small;
  if (static_cast<std::uint64_t>(raw) > UINT32_MAX) return zpk::status::too_large;
  return zpk::status::ok;
}

PyObject* zpk_pack(PyObject* module, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"", "level", nullptr};
  PyObject* data = nullptr;
  PyObject* level_obj = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O:pack", const_cast<char**>(keywords), &data, &level_obj))
    return nullptr;
  int level = 0;
  if (!read_level(module, level_obj, level)) return nullptr;
  input_view in;
  if (!in.acquire(data)) return nullptr;
  if (const zpk::status st = check_pack_size(in.size()); st != zpk::status::ok) return raise_status(module, st);

  const std::uint64_t cap = zpk::pack_capacity(in.size());
  return run_into_bytes(module, cap, [&](std::uint8_t* otb, std::uint32_t* htable) {
    const zpk::pack_result r =
        zpk::pack_level(in.data(), in.size(), otb, static_cast<std::size_t>(cap), htable, level);
    return codec_outcome{r.st, r.packed_size};
  });
}

// The caller's packed buffer and the size its header declares; false with
// the exception set when it has no contiguous buffer or no header that the
// library accepts (too short, an unknown method byte).
bool read_packed(PyObject* module, PyObject* data, input_view& in, std::uint32_t& declared) {
  if (!in.acquire(data)) return false;
  if (const zpk::status st = zpk::read_header(in.data(), in.size(), declared); st != zpk::status::ok) {
    raise_status(module, st);
    return false;
  }
  return true;
}

PyObject* zpk_unpack(PyObject* module, PyObject* data) {
  input_view in;
  std::uint32_t declared = 0;
  if (!read_packed(module, data, in, declared)) return nullptr;

  // The declared size and the slack the unpacker writes into. Any declared
  // size is the library's to accept; one beyond the memory at hand is a
  // MemoryError, as for any allocation in Python.
  const std::uint64_t cap = zpk::unpack_capacity(declared);
  return run_into_bytes(module, cap, [&](std::uint8_t* otb, std::uint32_t* htable) {
    const zpk::unpack_result r = zpk::unpack(in.data(), in.size(), otb, static_cast<std::size_t>(cap), htable);
    return codec_outcome{r.st, r.bufall};
  });
}

PyObject* zpk_declared_size(PyObject* module, PyObject* data) {
  input_view in;
  std::uint32_t declared = 0;
  if (!read_packed(module, data, in, declared)) return nullptr;
  return PyLong_FromUnsignedLong(declared);
}

// The margin for the loader's unpacking in place. The stream is walked, not
// unpacked: nothing is allocated, and the GIL is kept, as for declared_size.
PyObject* zpk_inplace_margin(PyObject* module, PyObject* data) {
  input_view in;
  if (!in.acquire(data)) return nullptr;
  const zpk::margin_result m = zpk::inplace_margin(in.data(), in.size());
  if (m.st != zpk::status::ok) return raise_status(module, m.st);
  return PyLong_FromSize_t(m.margin);
}

PyDoc_STRVAR(pack_doc,
             "pack(data, /, level=0)\n--\n\n"
             "Packs a buffer of 8 bytes to 4 GiB - 1 and returns the packed bytes.\n\n"
             "Level 0 is the standard packer, the bytes of `zpk e`; levels 1 to 9 search\n"
             "for a smaller stream, the bytes of `zpk e` with ZPK_LEVEL set, taking longer\n"
             "the higher the level. level must be an int (not a bool).");
PyDoc_STRVAR(unpack_doc,
             "unpack(data, /)\n--\n\n"
             "Unpacks a packed buffer and returns its declared size of bytes.\n"
             "A damaged stream raises DamagedError.");
PyDoc_STRVAR(declared_size_doc,
             "declared_size(data, /)\n--\n\n"
             "The size in a packed buffer's header: the length unpack would return.");
PyDoc_STRVAR(inplace_margin_doc,
             "inplace_margin(data, /)\n--\n\n"
             "The bytes past the declared size that the loader's zpk_load_in_place needs\n"
             "to unpack this stream where it lies, in the last bytes of its buffer.\n"
             "A damaged stream raises DamagedError, as unpack does.");

PyMethodDef methods[] = {
    {"pack", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(zpk_pack)), METH_VARARGS | METH_KEYWORDS,
     pack_doc},
    {"unpack", zpk_unpack, METH_O, unpack_doc},
    {"declared_size", zpk_declared_size, METH_O, declared_size_doc},
    {"inplace_margin", zpk_inplace_margin, METH_O, inplace_margin_doc},
    {nullptr, nullptr, 0, nullptr},
};

PyDoc_STRVAR(error_doc, "A refusal of the codec; the message is the library's status text.");
PyDoc_STRVAR(damaged_doc, "Packed data that cannot be unpacked: it is cut short or corrupt.");

int exec_module(PyObject* module) {
  module_state& s = state_of(module);
  s.error = PyErr_NewExceptionWithDoc("zpk.Error", error_doc, PyExc_ValueError, nullptr);
  if (s.error == nullptr) return -1;
  s.damaged_error = PyErr_NewExceptionWithDoc("zpk.DamagedError", damaged_doc, s.error, nullptr);
  if (s.damaged_error == nullptr) return -1;
  // PyModule_AddObjectRef (3.10) would keep the references ours; this form
  // works back to 3.8.
  Py_INCREF(s.error);
  if (PyModule_AddObject(module, "Error", s.error) != 0) {
    Py_DECREF(s.error);
    return -1;
  }
  Py_INCREF(s.damaged_error);
  if (PyModule_AddObject(module, "DamagedError", s.damaged_error) != 0) {
    Py_DECREF(s.damaged_error);
    return -1;
  }
  if (PyModule_AddStringConstant(module, "__version__", zpk::version) != 0) return -1;
  return 0;
}

int traverse_module(PyObject* module, visitproc visit, void* arg) {
  module_state& s = state_of(module);
  Py_VISIT(s.error);
  Py_VISIT(s.damaged_error);
  return 0;
}

int clear_module(PyObject* module) {
  module_state& s = state_of(module);
  Py_CLEAR(s.error);
  Py_CLEAR(s.damaged_error);
  return 0;
}

void free_module(void* module) { clear_module(static_cast<PyObject*>(module)); }

// The module keeps nothing but its exception types, each interpreter its own,
// and no call touches another's memory: it can run in subinterpreters with a
// GIL of their own (3.12) and without a GIL at all (3.13's free-threaded build).
PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
#ifdef Py_MOD_PER_INTERPRETER_GIL_SUPPORTED
    {Py_mod_multiple_interpreters, Py_MOD_PER_INTERPRETER_GIL_SUPPORTED},
#endif
#ifdef Py_MOD_GIL_NOT_USED
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "zpk._zpk",
    "The ZPK codec, compiled in; use it through the package zpk.",
    sizeof(module_state),
    methods,
    slots,
    traverse_module,
    clear_module,
    free_module,
};

}  // namespace

PyMODINIT_FUNC PyInit__zpk(void) { return PyModuleDef_Init(&module_def); }
