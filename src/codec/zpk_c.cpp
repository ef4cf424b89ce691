// The C interface: each call forwards to the C++ codec, so the two cannot
// drift apart, and only translates the status and the out-parameters.

#include "zpk.h"

#include "codec.h"

namespace {

// The C values are the C++ enumerators' own, so a status crosses unchanged.
static_assert(static_cast<int>(zpk::status::ok) == ZPK_OK);
static_assert(static_cast<int>(zpk::status::too_small) == ZPK_TOO_SMALL);
static_assert(static_cast<int>(zpk::status::too_large) == ZPK_TOO_LARGE);
static_assert(static_cast<int>(zpk::status::unknown_method) == ZPK_UNKNOWN_METHOD);
static_assert(static_cast<int>(zpk::status::no_room) == ZPK_NO_ROOM);
static_assert(static_cast<int>(zpk::status::damaged) == ZPK_DAMAGED);
static_assert(static_cast<int>(zpk::status::bad_level) == ZPK_BAD_LEVEL);
static_assert(static_cast<int>(zpk::status::no_memory) == ZPK_NO_MEMORY);
// C callers get the limit as a plain number, so a change to the codec's own max_level stops the
// build here until zpk.h follows.
static_assert(ZPK_MAX_LEVEL == zpk::max_level);
// Callers size their table by the macro; were the codec's count larger, it would run past the end
// of the memory they allocated.
static_assert(ZPK_TABLE_ENTRIES == zpk::htable_entries);

// A bare cast, good only for values asserted above: damaged crosses as 5. A new status needs its
// own C value and its own assert, since nothing here would notice it missing.
zpk_status to_c(zpk::status st) { return static_cast<zpk_status>(st); }

// A C callback and its context, called through the C++ form of a report,
// whose function type is noexcept and so not the C one's.
struct c_progress {
  // Called without a null check, so a report may be set up only when the caller gave a function.
  zpk_progress_fn fn;
  void* context;
};

// The context here is the c_progress, and the caller's own pointer is unwrapped from it. An
// exception leaving fn would end the program at this noexcept.
void call_c_progress(void* context, std::uint64_t done, std::uint64_t total) noexcept {
  const c_progress* p = static_cast<const c_progress*>(context);
  p->fn(p->context, done, total);
}

}  // namespace

extern "C" {

const char* zpk_version(void) noexcept { return zpk::version; }

const char* zpk_status_text(zpk_status st) noexcept {
  // Values outside the enum are passed on as they are, so the fallback text has to come from the
  // codec's function.
  return zpk::status_text(static_cast<zpk::status>(st));
}

std::uint64_t zpk_pack_capacity(std::uint64_t raw) noexcept { return zpk::pack_capacity(raw); }

std::uint64_t zpk_unpack_capacity(std::uint32_t declared) noexcept {
  return zpk::unpack_capacity(declared);
}

zpk_status zpk_pack(const std::uint8_t* in, std::size_t raw, std::uint8_t* out, std::size_t cap,
                    std::uint32_t* table, std::size_t* packed_size) noexcept {
  const zpk::pack_result r = zpk::pack(in, raw, out, cap, table);
  *packed_size = r.st == zpk::status::ok ? r.packed_size : 0;
  return to_c(r.st);
}

zpk_status zpk_pack_level(const std::uint8_t* in, std::size_t raw, std::uint8_t* out, std::size_t cap,
                          std::uint32_t* table, int level, std::size_t* packed_size) noexcept {
  const zpk::pack_result r = zpk::pack_level(in, raw, out, cap, table, level);
  *packed_size = r.st == zpk::status::ok ? r.packed_size : 0;
  return to_c(r.st);
}

zpk_status zpk_pack_level_progress(const std::uint8_t* in, std::size_t raw, std::uint8_t* out,
                                   std::size_t cap, std::uint32_t* table, int level,
                                   std::size_t* packed_size, zpk_progress_fn progress,
                                   void* context) noexcept {
  // Lives on this stack frame while report holds its address, so the report must not be used after
  // pack_level returns.
  c_progress c{progress, context};
  // A null progress becomes a null report function, which keeps call_c_progress from ever meeting
  // a null fn.
  const zpk::progress report{progress != nullptr ? call_c_progress : nullptr, &c};
  const zpk::pack_result r = zpk::pack_level(in, raw, out, cap, table, level, report);
  *packed_size = r.st == zpk::status::ok ? r.packed_size : 0;
  return to_c(r.st);
}

zpk_status zpk_read_header(const std::uint8_t* in, std::size_t raw, std::uint32_t* declared) noexcept {
  return to_c(zpk::read_header(in, raw, *declared));
}

zpk_status zpk_unpack(const std::uint8_t* in, std::size_t raw, std::uint8_t* out, std::size_t cap,
                      std::uint32_t* table, std::uint32_t* declared) noexcept {
  // Unlike the packed size above, the declared size is copied whatever the status, so a caller
  // refused for room can still learn it.
  const zpk::unpack_result r = zpk::unpack(in, raw, out, cap, table);
  *declared = r.bufall;
  return to_c(r.st);
}

zpk_status zpk_inplace_margin(const std::uint8_t* in, std::size_t raw, std::uint32_t* /*table*/,
                              std::size_t* margin) noexcept {
  // The table is left unnamed because the margin is worked out without it.
  const zpk::margin_result r = zpk::inplace_margin(in, raw);
  *margin = r.margin;
  return to_c(r.st);
}

}  // extern "C"
