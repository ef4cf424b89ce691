// Packs and unpacks one buffer through the installed library; exit status 0
// when the bytes come back.
#include <codec.h>

#include <cstdio>
#include <cstring>
#include <vector>

int main() {
  const char text[] = "she sells sea shells by the sea shore, she sells sea shells";
  // sizeof counts the terminating NUL, so the 60-byte array gives raw = 59 and the NUL stays out
  // of the stream.
  const std::size_t raw = sizeof text - 1;
  std::vector<std::uint8_t> packed(zpk::pack_capacity(raw));
  std::vector<std::uint32_t> table(zpk::htable_entries);
  const zpk::pack_result p = zpk::pack(reinterpret_cast<const std::uint8_t*>(text), raw,
                                       packed.data(), packed.size(), table.data());
  if (p.st != zpk::status::ok) return 1;
  std::uint32_t bufall = 0;
  // bufall sizes the output buffer below, so the header is read before unpacking.
  if (zpk::read_header(packed.data(), p.packed_size, bufall) != zpk::status::ok) return 2;
  std::vector<std::uint8_t> plain(zpk::unpack_capacity(bufall));
  // The stream ends at p.packed_size, not at packed.size(), which is the capacity. The table goes
  // in as pack left it.
  const zpk::unpack_result u =
      zpk::unpack(packed.data(), p.packed_size, plain.data(), plain.size(), table.data());
  // The size is checked before memcmp reads raw bytes.
  if (u.st != zpk::status::ok || u.bufall != raw || std::memcmp(plain.data(), text, raw) != 0)
    return 3;
  std::printf("zpk %s: %zu => %zu\n", zpk::version, raw, p.packed_size);
  return 0;
}
