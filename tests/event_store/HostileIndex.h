// Production indexes shaped to hurt a reader: blocks reached along many paths, trees
// deeper than any real one. Written byte by byte onto an index with empty trees, so
// that the shapes do not depend on the code that builds indexes. Where the index's
// blocks carry checks (the mark "BCK1" in header bytes 56..59), each block written gets
// a check that matches it, as from someone who knows how they are made: the reader must
// refuse the shape itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nc::test {

enum class THostileShape {
  OneChildManyTimes,   // every branch points with all its pointers at one child
  SharedLeaves,        // two branches under the root share their leaves
  DeepChain,           // a branch above a branch ... forty levels down to a leaf
};

inline std::uint32_t HostileU32(const std::vector<char>& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

inline void HostilePut(std::vector<char>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

// A node block's check: FNV-1a (32 bits) over its page number (four bytes, low byte
// first) and its bytes up to the closing pointer.
inline std::uint32_t HostileBlockCheck(const std::vector<char>& b, std::uint32_t page, std::size_t item) {
  std::uint32_t h = 2166136261u;
  auto mix = [&h](unsigned char c) { h = (h ^ c) * 16777619u; };
  for (int i = 0; i < 4; ++i) mix(static_cast<unsigned char>(page >> (8 * i)));
  const std::size_t at = std::size_t(page) * 512;
  const std::size_t end = at + 8 + HostileU32(b, at) * item + 4;
  for (std::size_t i = at; i < end; ++i) mix(static_cast<unsigned char>(b[i]));
  return h;
}

// Rewrites the tree of the tag whose tag-table entry is `tag` (0 or 1) of `index` (an
// index of 1024-byte blocks) into the shape. `levels` counts the branch levels of
// OneChildManyTimes.
inline void MakeHostile(std::vector<char>& index, int tag, THostileShape shape, int levels = 3) {
  const std::size_t th = std::size_t(HostileU32(index, 544 + 32 * tag)) * 512;
  const std::uint16_t keyLength = static_cast<std::uint16_t>(static_cast<unsigned char>(index[th + 12]));
  const std::size_t item = static_cast<unsigned char>(index[th + 18]);
  const std::size_t maxKeys = static_cast<unsigned char>(index[th + 14]);
  const std::string key(keyLength, '1');
  auto block = [&]() {
    const std::uint32_t page = static_cast<std::uint32_t>(index.size() / 512);
    index.resize(index.size() + 1024, '\0');
    return page;
  };
  // A block of n entries with the given pointers (n + 1 of them for a branch).
  auto fill = [&](std::uint32_t page, const std::vector<std::uint32_t>& ptrs, bool leaf) {
    const std::size_t at = std::size_t(page) * 512;
    const std::size_t n = leaf ? ptrs.size() : ptrs.size() - 1;
    HostilePut(index, at, static_cast<std::uint32_t>(n));
    for (std::size_t k = 0; k < n; ++k) {
      HostilePut(index, at + 8 + k * item, ptrs[k]);
      std::copy(key.begin(), key.end(), index.begin() + static_cast<long>(at + 8 + k * item + 4));
    }
    HostilePut(index, at + 8 + n * item, leaf ? 0 : ptrs.back());
    if (std::string(&index[56], 4) == "BCK1") HostilePut(index, at + 1020, HostileBlockCheck(index, page, item));
  };
  std::uint32_t root = 0;
  switch (shape) {
    case THostileShape::OneChildManyTimes: {
      std::uint32_t below = block();
      fill(below, {1}, true);
      for (int l = 0; l < levels; ++l) {
        const std::uint32_t up = block();
        fill(up, std::vector<std::uint32_t>(maxKeys + 1, below), false);
        below = up;
      }
      root = below;
      break;
    }
    case THostileShape::SharedLeaves: {
      std::vector<std::uint32_t> leaves;
      for (int i = 0; i < 4; ++i) {
        leaves.push_back(block());
        fill(leaves.back(), {std::uint32_t(i + 1)}, true);
      }
      const std::uint32_t left = block(), right = block();
      fill(left, leaves, false);
      fill(right, leaves, false);
      root = block();
      fill(root, {left, right}, false);
      break;
    }
    case THostileShape::DeepChain: {
      std::uint32_t below = block();
      fill(below, {1}, true);
      for (int l = 0; l < 40; ++l) {
        const std::uint32_t up = block();
        fill(up, {below, below}, false);
        below = up;
      }
      root = below;
      break;
    }
  }
  HostilePut(index, th, root);
  const std::uint32_t pages = static_cast<std::uint32_t>(index.size() / 512);
  HostilePut(index, 32, pages);
  HostilePut(index, th + 4, pages);
}

}  // namespace nc::test
