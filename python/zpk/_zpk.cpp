// zpk._zpk: the codec for Python. pack, unpack and declared_size take any
// contiguous buffer and read it in place; the codec runs with the GIL
// released, on a table of its own per call.
//
// The module keeps to CPython's limited API, so that one build (the stable
// ABI of 3.11, abi3) serves that CPython and every later one; built for an
// older Python it is the same code, compiled against the full API. The
// limited API cannot shrink a bytes object, so a result whose size the codec
// decides is first written where it can be copied from, or kept where it is:
// see placement.
//
// Every refusal that the input alone decides (level, progress, size, method
// byte) is raised before anything is allocated. zpk.Error carries the
// library's status text; a damaged stream raises zpk.DamagedError, its
// subclass.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <atomic>
#include <cstdlib>
#include <new>

#include "codec.h"
#include "stoppable.h"

namespace {

// The module's exception types, and the block that copied results are first
// written to (result_block); kept in the module, not in globals, so that each
// interpreter that imports the module has its own.
struct module_state {
  PyObject* error;
  PyObject* damaged_error;
  std::atomic<std::uint8_t*> kept_block;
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

// TypeError with format, whose one %U is the name of obj's type. The limited
// API reads a type's name through PyType_GetName (3.11); older Pythons, built
// against the full API, have tp_name.
void raise_type_error(const char* format, PyObject* obj) {
#if PY_VERSION_HEX >= 0x030B0000
  PyObject* name = PyType_GetName(Py_TYPE(obj));
#else
  PyObject* name = PyUnicode_FromString(Py_TYPE(obj)->tp_name);
#endif
  if (name == nullptr) return;
  PyErr_Format(PyExc_TypeError, format, name);
  Py_DECREF(name);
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
      raise_type_error("zpk needs a contiguous buffer, not a non-contiguous %U", obj);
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

// Memory of the C heap for the length of one call: the codec's table.
// std::malloc rather than PyMem_RawMalloc, which the limited API has only
// from 3.13; the codec fills it with the GIL released.
class heap_block {
 public:
  explicit heap_block(std::size_t bytes) : bytes_(static_cast<std::uint8_t*>(std::malloc(bytes))) {}
  heap_block(const heap_block&) = delete;
  heap_block& operator=(const heap_block&) = delete;
  ~heap_block() { std::free(bytes_); }
  std::uint8_t* bytes() const { return bytes_; }

 private:
  std::uint8_t* bytes_;
};

// The largest capacity asked of a bytes object or of the heap: below
// PY_SSIZE_T_MAX by more than any build's object header, so that a size that
// cannot be had is a MemoryError rather than an OverflowError (only a 32-bit
// Python comes near it).
constexpr std::uint64_t largest_capacity = static_cast<std::uint64_t>(PY_SSIZE_T_MAX) - 256;

// What one codec call gave: its status, and the bytes it wrote when ok.
struct codec_outcome {
  zpk::status st;
  std::size_t size;
};

// Where a call writes its result before it is returned. The limited API
// cannot shrink a bytes object in place, so:
//   copied     into a block of the heap (result_block), from which a bytes
//              object of the size produced is made: one copy of the result
//   in_place   into a bytes object of the whole capacity, whose size is then
//              set to the size produced; the capacity beyond it stays with the
//              object, so this is for results far larger than that rest (an
//              unpacking's 64 KiB of slack), and whose size the header fixed
enum class placement { copied, in_place };

// An unpacking writes in place from this declared size up, where the slack
// it keeps is at most 1/16 of the result and most of its pages are never
// touched; a smaller one is copied.
constexpr std::uint32_t in_place_least = 1u << 20;

// The first home of a copied result of up to kept_block_bytes: the module
// keeps one block of that size for the next call. A fresh block of the heap
// that large comes from the system on every call (glibc maps blocks of
// 128 KiB and more), and the first touch of its pages costs more than the
// copy out of it. Unpacking the sample files (all under 1 MiB) with a fresh
// block per call ran at 0.86 of the rate of the former unpack, which wrote
// into the result and shrank it; with the kept block, at 1.2 of it
// (bench/inprocess/python_rates.py, level 0). A call that finds the block taken (by
// another thread, or by the call whose progress function it runs in) makes
// one of the same size and keeps it if the place is free again when it ends;
// a larger result gets a block of its own.
constexpr std::size_t kept_block_bytes = in_place_least + zpk::unpack_slack;

class result_block {
 public:
  result_block(std::atomic<std::uint8_t*>& kept, std::uint64_t cap) : kept_(kept) {
    if (cap <= kept_block_bytes) {
      bytes_ = kept_.exchange(nullptr);
      if (bytes_ == nullptr) bytes_ = static_cast<std::uint8_t*>(std::malloc(kept_block_bytes));
      keeps_ = true;
    } else {
      bytes_ = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(cap)));
    }
  }
  result_block(const result_block&) = delete;
  result_block& operator=(const result_block&) = delete;
  ~result_block() {
    std::uint8_t* empty = nullptr;
    if (!keeps_ || bytes_ == nullptr || !kept_.compare_exchange_strong(empty, bytes_)) std::free(bytes_);
  }
  std::uint8_t* bytes() const { return bytes_; }

 private:
  std::atomic<std::uint8_t*>& kept_;
  std::uint8_t* bytes_;
  bool keeps_ = false;
};

// A bytes object of size bytes whose contents are the first size of cap bytes
// written in place: its size is set to the size produced, and the NUL byte
// that every bytes object ends with is written behind it.
PyObject* trimmed(PyObject* out, std::size_t size) {
  PyBytes_AsString(out)[size] = '\0';
  Py_SET_SIZE(reinterpret_cast<PyVarObject*>(out), static_cast<Py_ssize_t>(size));
  return out;
}

// Runs one codec call with the GIL released, on a table of its own, writing
// into cap bytes placed as `where` says; returns the bytes it produced.
// call(otb, htable) returns a codec_outcome.
template <typename Call>
PyObject* run_into_bytes(PyObject* module, std::uint64_t cap, placement where, Call call) {
  if (cap > largest_capacity) return PyErr_NoMemory();
  const heap_block table(zpk::htable_entries * sizeof(std::uint32_t));
  if (table.bytes() == nullptr) return PyErr_NoMemory();
  const auto htable = reinterpret_cast<std::uint32_t*>(table.bytes());
  codec_outcome r{};
  if (where == placement::in_place) {
    PyObject* out = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(cap));
    if (out == nullptr) return nullptr;
    auto* otb = reinterpret_cast<std::uint8_t*>(PyBytes_AsString(out));
    Py_BEGIN_ALLOW_THREADS
    r = call(otb, htable);
    Py_END_ALLOW_THREADS
    if (r.st != zpk::status::ok) {
      Py_DECREF(out);
      return raise_status(module, r.st);
    }
    return trimmed(out, r.size);
  }
  const result_block first_home(state_of(module).kept_block, cap);
  if (first_home.bytes() == nullptr) return PyErr_NoMemory();
  Py_BEGIN_ALLOW_THREADS
  r = call(first_home.bytes(), htable);
  Py_END_ALLOW_THREADS
  if (r.st != zpk::status::ok) return raise_status(module, r.st);
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(first_home.bytes()),
                                   static_cast<Py_ssize_t>(r.size));
}

// A Python progress function for one packing (pack's progress argument),
// called from the search with the GIL taken for the call and released again
// after it. What it raises is kept and ends the search (raised is its stop
// flag), and it is not called again: the packing's result is dropped and the
// exception raised from pack in its place. It runs on the packing's own
// thread, whose state `thread` is.
struct python_progress {
  PyObject* fn;
  PyThreadState* thread;
  bool raised;
  PyObject* type;
  PyObject* value;
  PyObject* traceback;
};

void call_python_progress(void* context, std::uint64_t done, std::uint64_t total) noexcept {
  auto& p = *static_cast<python_progress*>(context);
  if (p.raised) return;
  PyEval_RestoreThread(p.thread);
  PyObject* returned = PyObject_CallFunction(p.fn, "KK", static_cast<unsigned long long>(done),
                                             static_cast<unsigned long long>(total));
  if (returned == nullptr) {
    p.raised = true;
    PyErr_Fetch(&p.type, &p.value, &p.traceback);
  }
  Py_XDECREF(returned);
  PyEval_SaveThread();
}

// progress: None or any callable; anything else raises TypeError before any
// work. fn is left null for None.
bool read_progress(PyObject* obj, PyObject*& fn) {
  fn = nullptr;
  if (obj == nullptr || obj == Py_None) return true;
  if (!PyCallable_Check(obj)) {
    raise_type_error("progress must be callable or None, not %U", obj);
    return false;
  }
  fn = obj;
  return true;
}

// level: an int from 0 to max_level. bool is refused, though an int subclass:
// pack(data, True) is far more likely a slip than a wish for level 1.
bool read_level(PyObject* module, PyObject* obj, int& level) {
  if (obj == nullptr) {
    level = 0;
    return true;
  }
  if (!PyLong_Check(obj) || PyBool_Check(obj)) {
    raise_type_error("level must be an int, not %U", obj);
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
  static const char* keywords[] = {"", "level", "progress", nullptr};
  PyObject* data = nullptr;
  PyObject* level_obj = nullptr;
  PyObject* progress_obj = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|OO:pack", const_cast<char**>(keywords), &data, &level_obj,
                                   &progress_obj))
    return nullptr;
  int level = 0;
  if (!read_level(module, level_obj, level)) return nullptr;
  python_progress progress{};
  if (!read_progress(progress_obj, progress.fn)) return nullptr;
  input_view in;
  if (!in.acquire(data)) return nullptr;
  if (const zpk::status st = check_pack_size(in.size()); st != zpk::status::ok) return raise_status(module, st);

  progress.thread = PyThreadState_Get();
  const zpk::progress report{progress.fn != nullptr ? call_python_progress : nullptr, &progress};
  const std::uint64_t cap = zpk::pack_capacity(in.size());
  PyObject* packed = run_into_bytes(module, cap, placement::copied, [&](std::uint8_t* otb, std::uint32_t* htable) {
    const zpk::pack_result r = zpk::pack_level_stoppable(in.data(), in.size(), otb, static_cast<std::size_t>(cap),
                                                         htable, level, report, &progress.raised);
    return codec_outcome{r.st, r.packed_size};
  });
  if (progress.raised) {
    // The progress function's exception, whatever the packing gave.
    Py_XDECREF(packed);
    PyErr_Restore(progress.type, progress.value, progress.traceback);
    return nullptr;
  }
  return packed;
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
  const placement where = declared >= in_place_least ? placement::in_place : placement::copied;
  return run_into_bytes(module, cap, where, [&](std::uint8_t* otb, std::uint32_t* htable) {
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
             "pack(data, /, level=0, progress=None)\n--\n\n"
             "Packs a buffer of 8 bytes to 4 GiB - 1 and returns the packed bytes.\n\n"
             "Level 0 is the standard packer, the bytes of `zpk e`; levels 1 to 9 search\n"
             "for a smaller stream, the bytes of `zpk e` with ZPK_LEVEL set, taking longer\n"
             "the higher the level. level must be an int (not a bool).\n\n"
             "progress, if not None, is called as progress(done, total) while a level\n"
             "above 0 searches: done bytes of the input's total so far, rising, and\n"
             "total at the last call. What it raises is raised from pack.");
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
  new (&s.kept_block) std::atomic<std::uint8_t*>(nullptr);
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

void free_module(void* module) {
  clear_module(static_cast<PyObject*>(module));
  module_state& s = state_of(static_cast<PyObject*>(module));
  std::free(s.kept_block.exchange(nullptr));
}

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
