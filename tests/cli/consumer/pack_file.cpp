// Packs one file through the installed C++ interface: the bytes the C
// interface's consumers are compared with.
//   pack_file IN OUT
#include <codec.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<std::uint8_t> plain((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
  std::vector<std::uint8_t> packed(zpk::pack_capacity(plain.size()));
  std::vector<std::uint32_t> table(zpk::htable_entries);
  const zpk::pack_result p =
      zpk::pack(plain.data(), plain.size(), packed.data(), packed.size(), table.data());
  if (p.st != zpk::status::ok) {
    std::fprintf(stderr, "%s: %s\n", argv[1], zpk::status_text(p.st));
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary);
  out.write(reinterpret_cast<const char*>(packed.data()), static_cast<std::streamsize>(p.packed_size));
  return out.flush() ? 0 : 1;
}
