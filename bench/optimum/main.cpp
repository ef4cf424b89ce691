// The smallest packed size that any valid parse reaches on small blocks, to
// show how far the searching levels are from what the format allows.
//
//   zpk_optimum [-s SIZES] [-k BLOCKS | -r FROM:TO] [-m MAX_STATES] [-v | -t] FILE...
//   zpk_optimum -c [-s SIZES] [-r FROM:TO] [-m MAX_STATES] [-T SECONDS] FILE...
//   zpk_optimum -x FILE...
//
// From each FILE, BLOCKS blocks (default 2) of each size in SIZES (default
// 256,512,1024) are cut at evenly spaced offsets, and each block is packed on
// its own as a whole input: the header, positions 0 to 2 verbatim, tokens from
// position 3. With -r, the bytes FROM to TO (TO excluded) are cut instead into
// consecutive blocks of each size, the last one shorter where the stretch
// ends (and left out below 8 bytes): a record array or a table measured
// whole, block by block. The search runs over every parse the unpacker reads: at each
// token a pair (also where a prediction holds), a literal-match or a match
// with any run extra for which the prediction holds, the table changing as
// the unpacker changes it. The end follows the standard packer's rule: the
// last token may cover the position one past the block only as a pair whose
// second byte is the tail byte 0, or as a literal-match of run extra 0 whose
// predicted byte is 0; no run extends past the block otherwise.
//
// Exact by branch and bound with memoisation on equal states (search.h).
// A block whose search needs more than MAX_STATES states (default 20,000,000)
// is reported as not solved. -x checks the key and the bound instead: on many
// tiny blocks of each FILE the search must find the same least cost as one
// that enumerates every parse (pruned only by the best found so far) without
// reusing any state.
//
// Every optimal parse is written out as a stream and decoded with
// zpk::reference_unpack and zpk::unpack; the greedy parse of the same model is
// written out too and must equal zpk::pack's bytes, which checks the model
// against the standard packer. Each block is also packed by zpk::pack (level
// 0) and zpk::pack_level at level 9. Prints a Markdown table per size and one
// per file and size, totals over the solved blocks; -v adds one tab-separated
// line per block:
//   FILE OFFSET SIZE LEVEL0 LEVEL9 OPTIMUM STATES SECONDS
// -t also sets level 9's parse beside the optimum's on each block where the
// optimum is smaller, in lines that begin with '#': the stretches where the
// two differ (positions in the block, the tokens of each: P a pair, Ln a
// literal-match and Mn a match of run extra n), what each costs there
// against level 9 ("local"), what it gains put alone into level 9's parse
// ("alone", the tokens after it kept where they still decode and the
// standard packer's choice elsewhere, up to the next boundary of level 9's
// parse), and every two stretches that gain together more than alone.
//
// -c measures in context: level 9 packs the whole file, its stream is read
// back as tokens, and the file (or FROM:TO) is cut into blocks of each size
// at the first token boundaries of that parse at or past each multiple of the
// size. Each block is solved exactly from the table that level 9's parse
// leaves at its start, its tokens ending where level 9's end (at the file's
// end, by the tail rule above), and set beside level 9's own tokens there, in
// bits. What a block's choices would change for the blocks after it is not
// counted. Every optimal parse is checked by a whole stream: level 9's tokens
// before the block, the optimum's in it and the standard packer's after it,
// read back to the file by both unpackers. -T gives up on a block after
// SECONDS (zero runs make every trial slow long before the states run out).
// -C chains the blocks instead into one parse of the whole file (run_chained).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "blocks.h"
#include "codec.h"
#include "context.h"

namespace {

// The command line, as parse_options reads it.
struct options {
  optimum::block_plan plan;
  bool check_key = false;  // -x
  bool context = false;    // -c, and -C
  bool chained = false;    // -C
  bool keep_rest = false;  // -C -C
  double max_seconds = 0;  // -T
};

// The longest block that the in-context modes solve, the three bytes before
// it counted: the block model's table of agreements grows with its square.
constexpr std::size_t max_context_block = 16384;

std::vector<std::size_t> parse_sizes(std::string_view s) {
  std::vector<std::size_t> out;
  while (!s.empty()) {
    const std::size_t comma = s.find(',');
    const long v = std::atol(std::string(s.substr(0, comma)).c_str());
    if (v < static_cast<long>(zpk::min_plain_size) || v > 65535) return {};
    out.push_back(static_cast<std::size_t>(v));
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  return out;
}

// "FROM:TO" with FROM < TO; false when s is not that.
bool parse_range(std::string_view s, std::size_t& from, std::size_t& to) {
  const std::size_t colon = s.find(':');
  if (colon == std::string_view::npos) return false;
  char* end = nullptr;
  const std::string a(s.substr(0, colon)), b(s.substr(colon + 1));
  from = static_cast<std::size_t>(std::strtoull(a.c_str(), &end, 10));
  if (a.empty() || *end != '\0') return false;
  to = static_cast<std::size_t>(std::strtoull(b.c_str(), &end, 10));
  return !b.empty() && *end == '\0' && from < to;
}

// The index of the first FILE in argv, or 0 after printing the usage when the
// options are not the tool's.
int parse_options(int argc, char** argv, options& o) {
  optimum::block_plan& plan = o.plan;
  plan.sizes = parse_sizes("256,512,1024");
  int arg = 1;
  for (; arg < argc && argv[arg][0] == '-'; ++arg) {
    const std::string_view opt = argv[arg];
    if (opt == "-v") {
      plan.verbose = true;
    } else if (opt == "-t") {
      plan.verbose = plan.diff = true;
    } else if (opt == "-c") {
      o.context = true;
    } else if (opt == "-C") {
      o.keep_rest = o.chained;
      o.context = o.chained = true;
    } else if (opt == "-T" && arg + 1 < argc) {
      o.max_seconds = std::atof(argv[++arg]);
    } else if (opt == "-x") {
      o.check_key = true;
    } else if (opt == "-s" && arg + 1 < argc) {
      plan.sizes = parse_sizes(argv[++arg]);
    } else if (opt == "-k" && arg + 1 < argc) {
      plan.per_file = static_cast<std::size_t>(std::atol(argv[++arg]));
    } else if (opt == "-r" && arg + 1 < argc) {
      plan.range = parse_range(argv[++arg], plan.from, plan.to);
      if (!plan.range) arg = argc;
    } else if (opt == "-m" && arg + 1 < argc) {
      plan.max_states = static_cast<std::size_t>(std::atol(argv[++arg]));
    } else {
      arg = argc + 1;
    }
  }
  if (arg >= argc || plan.sizes.empty() || plan.per_file == 0 || plan.max_states == 0) {
    std::fprintf(stderr, "usage: zpk_optimum [-s SIZES] [-k BLOCKS | -r FROM:TO] [-m MAX_STATES] [-v | -t] FILE...\n"
                         "       zpk_optimum -c [-s SIZES] [-r FROM:TO] [-m MAX_STATES] [-T SECONDS] FILE...\n"
                         "       zpk_optimum -C [-C] [-s SIZES] [-m MAX_STATES] [-T SECONDS] FILE...\n"
                         "       zpk_optimum -x FILE...\n");
    return 0;
  }
  return arg;
}

// Runs the chosen mode on one file; false when a check fails (said on stderr).
bool run_file(const options& o, const std::string& name, const std::vector<std::uint8_t>& data,
              std::vector<optimum::block_result>& results) {
  const optimum::block_plan& plan = o.plan;
  if (o.check_key) {
    std::size_t blocks = 0;
    if (!optimum::key_agrees_with_enumeration(name, data, blocks)) return false;
    std::printf("%s: the state key agrees with enumeration on %zu blocks of 10 to 24 bytes\n", name.c_str(), blocks);
    return true;
  }
  if (plan.range && plan.to > data.size()) {
    std::fprintf(stderr, "zpk_optimum: %s has %zu bytes, fewer than %zu\n", name.c_str(), data.size(), plan.to);
    return false;
  }
  if (o.chained) {
    for (const std::size_t size : plan.sizes)
      if (!optimum::run_chained(name, data, size, plan.max_states, max_context_block, o.max_seconds, o.keep_rest))
        return false;
    return true;
  }
  if (o.context) {
    for (const std::size_t size : plan.sizes)
      if (!optimum::run_context(name, data, size, plan.range ? plan.from : 0, plan.range ? plan.to : data.size(),
                                plan.max_states, max_context_block, o.max_seconds))
        return false;
    return true;
  }
  return optimum::run_blocks(name, data, plan, results);
}

}  // namespace

int main(int argc, char** argv) {
  options o;
  int arg = parse_options(argc, argv, o);
  if (arg == 0) return 2;
  std::vector<optimum::block_result> results;
  for (; arg < argc; ++arg) {
    std::ifstream f(argv[arg], std::ios::binary);
    const std::vector<std::uint8_t> data{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    if (!f.is_open()) {
      std::fprintf(stderr, "zpk_optimum: cannot read %s\n", argv[arg]);
      return 1;
    }
    std::string name = argv[arg];
    name = name.substr(name.find_last_of('/') + 1);
    if (!run_file(o, name, data, results)) return 1;
  }
  if (!o.check_key && !o.context) optimum::print_totals(o.plan, results);
  return 0;
}
