// The search's parts, reached from inside: this program compiles the
// headers of src/codec/search/ itself (their functions have internal
// linkage, so it has its own copy of them) and tests what pack_level alone
// cannot show.

#if defined(__GNUC__)
// The parts hold more functions than a test calls.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#endif
#include "search/segments.h"
#include "search/workspace.h"
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include "helpers.h"

namespace zpk::test {
namespace {

// The workspace of each level, in bytes, for any input of a segment or more:
// 29.0 MiB where trials step through every token (levels 1 to 3), 49.6 to
// 49.7 MiB where they jump through lists of lookups (4 to 8), 51.6 MiB where
// stretches are re-coded as well (9), as codec.h tells the library's users.
// A change of a setting that only the time should feel (the horizon up to
// which trials step, say) must not change the memory unseen.
struct workspace_row {
  int level;
  std::size_t bytes;
};
constexpr workspace_row workspace_table[] = {
    {1, 30451904}, {2, 30452032}, {3, 30453952}, {4, 51955968}, {5, 51980544},
    {6, 51980544}, {7, 52078848}, {8, 52078848}, {9, 54070016},
};

TEST(SearchParts, WorkspaceOfEachLevelIsAsTabled) {
  static_assert(std::size(workspace_table) == max_level);
  for (const workspace_row& r : workspace_table) {
    SCOPED_TRACE("level " + std::to_string(r.level));
    EXPECT_EQ(workspace_bytes(r.level, pos_t{8} << 20), r.bytes);
    // The same for every input past a segment's reach: the search works
    // through the input a segment at a time.
    EXPECT_EQ(workspace_bytes(r.level, UINT32_MAX), r.bytes);
  }
}

}  // namespace
}  // namespace zpk::test
