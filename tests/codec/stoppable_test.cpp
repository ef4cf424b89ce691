// The search that its caller ends early (stoppable.h), as the Python binding
// ends a packing whose progress function raised: it ends at the report that
// asked, reports at most once more (its segment's end, where a search that
// went on would report every few kilobytes), and gives level 0's stream.

#include "helpers.h"
#include "stoppable.h"

namespace zpk::test {
namespace {

// Asks the search to end at report number stop_at, and counts every report.
struct stopping_report {
  std::size_t stop_at;
  std::size_t reports = 0;
  bool stop = false;
};

void count_and_stop(void* context, std::uint64_t, std::uint64_t) noexcept {
  auto& r = *static_cast<stopping_report*>(context);
  if (++r.reports == r.stop_at) r.stop = true;
}

std::size_t reports_of_whole_search(const bytes& in, int level) {
  stopping_report r{0};
  bytes out(worst_packed_size(in.size()));
  std::vector<std::uint32_t> table(htable_entries);
  const pack_result p = pack_level_stoppable(in.data(), in.size(), out.data(), out.size(), table.data(), level,
                                             progress{count_and_stop, &r}, &r.stop);
  EXPECT_EQ(p.st, status::ok);
  out.resize(p.packed_size);
  EXPECT_TRUE(out == pack_at_level(in, level)) << "a search never stopped is pack_level's";
  return r.reports;
}

TEST(Stoppable, AnEndedSearchGivesLevel0sStreamAtOnce) {
  // Several segments at level 1, one at level 9: stopped within a segment's
  // sweeps and between segments.
  const struct {
    std::size_t size;
    int level;
  } cases[] = {{std::size_t{4} << 20, 1}, {std::size_t{128} << 10, max_level}};
  for (const auto& c : cases) {
    const bytes in = several_segments_of_data(c.size);
    const std::size_t whole = reports_of_whole_search(in, c.level);
    ASSERT_GE(whole, 8u) << "too few reports to stop in the middle";
    for (const std::size_t stop_at : {std::size_t{1}, whole / 2}) {
      SCOPED_TRACE("level " + std::to_string(c.level) + ", stopped at report " + std::to_string(stop_at) +
                   " of " + std::to_string(whole));
      stopping_report r{stop_at};
      bytes out(worst_packed_size(in.size()));
      std::vector<std::uint32_t> table(htable_entries);
      const pack_result p = pack_level_stoppable(in.data(), in.size(), out.data(), out.size(), table.data(),
                                                 c.level, progress{count_and_stop, &r}, &r.stop);
      ASSERT_EQ(p.st, status::ok);
      out.resize(p.packed_size);
      EXPECT_TRUE(out == pack_fast(in)) << "not the standard packer's stream";
      EXPECT_LE(r.reports, stop_at + 1) << "the search went on after it was asked to end";
    }
  }
}

}  // namespace
}  // namespace zpk::test
