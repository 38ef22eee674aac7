#include "talmora/app/qr_encoder.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace talmora {
namespace {

// Level M's error correction blocks per version: EC codewords per block,
// then the two groups of blocks (count, data codewords each).
struct Blocks {
  int ec, n1, d1, n2, d2;
};
constexpr std::array<Blocks, kQRMaxVersion + 1> kLevelM = {{
    {0, 0, 0, 0, 0},
    {10, 1, 16, 0, 0},   {16, 1, 28, 0, 0},   {26, 1, 44, 0, 0},   {18, 2, 32, 0, 0},   {24, 2, 43, 0, 0},
    {16, 4, 27, 0, 0},   {18, 4, 31, 0, 0},   {22, 2, 38, 2, 39},  {22, 3, 36, 2, 37},  {26, 4, 43, 1, 44},
    {30, 1, 50, 4, 51},  {22, 6, 36, 2, 37},  {22, 8, 37, 1, 38},  {24, 4, 40, 5, 41},  {24, 5, 41, 5, 42},
    {28, 7, 45, 3, 46},  {28, 10, 46, 1, 47}, {26, 9, 43, 4, 44},  {26, 3, 44, 11, 45}, {26, 3, 41, 13, 42},
    {26, 17, 42, 0, 0},  {28, 17, 46, 0, 0},  {28, 4, 47, 14, 48}, {28, 6, 45, 14, 46}, {28, 8, 47, 13, 48},
    {28, 19, 46, 4, 47}, {28, 22, 45, 3, 46}, {28, 3, 45, 23, 46}, {28, 21, 45, 7, 46}, {28, 19, 47, 10, 48},
    {28, 2, 46, 29, 47}, {28, 10, 46, 23, 47}, {28, 14, 46, 21, 47}, {28, 14, 46, 23, 47}, {28, 12, 47, 26, 48},
    {28, 6, 47, 34, 48}, {28, 29, 46, 14, 47}, {28, 13, 46, 32, 47}, {28, 40, 47, 7, 48}, {28, 18, 47, 31, 48},
}};

constexpr int sizeOf(int version) { return 4 * version + 17; }

constexpr int alignmentCount(int version) { return version == 1 ? 0 : version / 7 + 2; }

// Modules left for data and error correction once the function patterns,
// the format and the version information have theirs.
constexpr int rawModules(int version) {
  const int size = sizeOf(version);
  int n = size * size;
  n -= 3 * 64;                // finders with their separators
  n -= 2 * (size - 16);       // timing rows between the separators
  n -= 31;                    // both copies of the format information and the dark module
  if (const int a = alignmentCount(version)) {
    // a*a patterns less the three under finders; those on the timing rows
    // share their 5 timing modules with them.
    n -= 25 * (a * a - 3) - 10 * (a - 2);
  }
  if (version >= 7) n -= 36;  // both copies of the version information
  return n;
}

constexpr int dataCodewords(int version) {
  const Blocks& b = kLevelM[static_cast<size_t>(version)];
  return b.n1 * b.d1 + b.n2 * b.d2;
}

// Every row of the table must fill its symbol exactly: a mistyped number
// stops the build instead of drawing a symbol no reader takes.
constexpr bool tableFillsEverySymbol() {
  for (int v = 1; v <= kQRMaxVersion; ++v) {
    const Blocks& b = kLevelM[static_cast<size_t>(v)];
    if (dataCodewords(v) + (b.n1 + b.n2) * b.ec != rawModules(v) / 8) return false;
    if (b.n2 != 0 && b.d2 != b.d1 + 1) return false;
  }
  return true;
}
static_assert(tableFillsEverySymbol());

constexpr int countBits(int version) { return version <= 9 ? 8 : 16; }

// The centres of the alignment patterns along one axis: from 6 to size-7
// in even steps, the first step taking what does not divide evenly.
std::vector<int> alignmentCentres(int version) {
  const int a = alignmentCount(version);
  if (a == 0) return {};
  const int last = sizeOf(version) - 7;
  int step = version == 32 ? 26 : ((last - 6) + (a - 1) - 1) / (a - 1);
  step += step & 1;
  std::vector<int> out(static_cast<size_t>(a));
  out[0] = 6;
  for (int i = a - 1, pos = last; i >= 1; --i, pos -= step) out[static_cast<size_t>(i)] = pos;
  return out;
}

// GF(256) with the reducing polynomial x^8 + x^4 + x^3 + x^2 + 1.
struct Field {
  std::array<uint8_t, 512> exp{};
  std::array<int, 256> log{};
  Field() {
    int x = 1;
    for (int i = 0; i < 255; ++i) {
      exp[static_cast<size_t>(i)] = static_cast<uint8_t>(x);
      log[static_cast<size_t>(x)] = i;
      x <<= 1;
      if (x & 0x100) x ^= 0x11D;
    }
    for (int i = 255; i < 512; ++i) exp[static_cast<size_t>(i)] = exp[static_cast<size_t>(i - 255)];
  }
  uint8_t mul(uint8_t a, uint8_t b) const {
    if (a == 0 || b == 0) return 0;
    return exp[static_cast<size_t>(log[a] + log[b])];
  }
};

const Field& field() {
  static const Field f;
  return f;
}

// The generator polynomial (x - a^0)(x - a^1)...(x - a^(n-1)), highest
// coefficient (always 1) left out.
std::vector<uint8_t> generator(int n) {
  const Field& f = field();
  // Coefficients, highest first.
  std::vector<uint8_t> poly = {1};
  for (int i = 0; i < n; ++i) {
    std::vector<uint8_t> next(poly.size() + 1, 0);
    const uint8_t root = f.exp[static_cast<size_t>(i)];
    for (size_t k = 0; k < poly.size(); ++k) {
      next[k] ^= poly[k];
      next[k + 1] ^= f.mul(poly[k], root);
    }
    poly = std::move(next);
  }
  return std::vector<uint8_t>(poly.begin() + 1, poly.end());
}

// The remainder of data * x^n divided by the generator: the block's EC codewords.
std::vector<uint8_t> errorCorrection(const std::vector<uint8_t>& data, const std::vector<uint8_t>& gen) {
  const Field& f = field();
  std::vector<uint8_t> rem(gen.size(), 0);
  for (uint8_t byte : data) {
    const uint8_t factor = byte ^ rem.front();
    rem.erase(rem.begin());
    rem.push_back(0);
    for (size_t i = 0; i < gen.size(); ++i) rem[i] ^= f.mul(gen[i], factor);
  }
  return rem;
}

class Bits {
 public:
  void put(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) bits_.push_back(((value >> i) & 1) != 0);
  }
  size_t size() const { return bits_.size(); }
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> out((bits_.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits_.size(); ++i)
      if (bits_[i]) out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    return out;
  }

 private:
  std::vector<bool> bits_;
};

// The data codewords of the symbol: mode, count, the bytes, terminator and padding.
std::vector<uint8_t> dataStream(std::string_view data, int version) {
  const size_t capacity = static_cast<size_t>(dataCodewords(version)) * 8;
  Bits b;
  b.put(0b0100, 4);
  b.put(static_cast<uint32_t>(data.size()), countBits(version));
  for (char c : data) b.put(static_cast<unsigned char>(c), 8);
  b.put(0, static_cast<int>(std::min<size_t>(4, capacity - b.size())));
  if (b.size() % 8) b.put(0, static_cast<int>(8 - b.size() % 8));
  std::vector<uint8_t> out = b.bytes();
  for (uint8_t pad = 0xEC; out.size() < capacity / 8; pad ^= 0xEC ^ 0x11) out.push_back(pad);
  return out;
}

// The final sequence: the blocks' data codewords interleaved, then their EC codewords.
std::vector<uint8_t> codewords(const std::vector<uint8_t>& data, int version) {
  const Blocks& b = kLevelM[static_cast<size_t>(version)];
  const std::vector<uint8_t> gen = generator(b.ec);
  std::vector<std::vector<uint8_t>> dataBlocks, ecBlocks;
  size_t at = 0;
  for (int i = 0; i < b.n1 + b.n2; ++i) {
    const size_t len = static_cast<size_t>(i < b.n1 ? b.d1 : b.d2);
    dataBlocks.emplace_back(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + len));
    at += len;
    ecBlocks.push_back(errorCorrection(dataBlocks.back(), gen));
  }
  std::vector<uint8_t> out;
  const size_t longest = static_cast<size_t>(std::max(b.d1, b.d2));
  for (size_t k = 0; k < longest; ++k)
    for (const auto& blk : dataBlocks)
      if (k < blk.size()) out.push_back(blk[k]);
  for (size_t k = 0; k < static_cast<size_t>(b.ec); ++k)
    for (const auto& blk : ecBlocks) out.push_back(blk[k]);
  return out;
}

// BCH remainder of value * x^(degree of poly) by poly, appended to value.
uint32_t withBCH(uint32_t value, uint32_t poly, int polyDegree) {
  uint32_t rem = value << polyDegree;
  for (int bit = 31; bit >= polyDegree; --bit)
    if (rem & (1u << bit)) rem ^= poly << (bit - polyDegree);
  return (value << polyDegree) | rem;
}

bool maskHits(int mask, int x, int y) {
  switch (mask) {
    case 0: return (x + y) % 2 == 0;
    case 1: return y % 2 == 0;
    case 2: return x % 3 == 0;
    case 3: return (x + y) % 3 == 0;
    case 4: return (y / 2 + x / 3) % 2 == 0;
    case 5: return (x * y) % 2 + (x * y) % 3 == 0;
    case 6: return ((x * y) % 2 + (x * y) % 3) % 2 == 0;
    default: return ((x + y) % 2 + (x * y) % 3) % 2 == 0;
  }
}

class Symbol {
 public:
  explicit Symbol(int version)
      : version_(version), size_(sizeOf(version)), dark_(cells(), false), fixed_(cells(), false) {
    drawFunctionPatterns();
  }

  void placeData(const std::vector<uint8_t>& words) {
    size_t bit = 0;
    const size_t total = words.size() * 8;
    bool upward = true;
    for (int right = size_ - 1; right >= 1; right -= 2) {
      if (right == 6) right = 5;  // the vertical timing column is skipped whole
      for (int step = 0; step < size_; ++step) {
        const int y = upward ? size_ - 1 - step : step;
        for (int x : {right, right - 1}) {
          if (fixed_[at(x, y)]) continue;
          // Remainder bits past the last codeword stay light.
          dark_[at(x, y)] = bit < total && ((words[bit / 8] >> (7 - bit % 8)) & 1) != 0;
          ++bit;
        }
      }
      upward = !upward;
    }
  }

  void applyMask(int mask) {
    for (int y = 0; y < size_; ++y)
      for (int x = 0; x < size_; ++x)
        if (!fixed_[at(x, y)] && maskHits(mask, x, y)) dark_[at(x, y)] = !dark_[at(x, y)];
    drawFormat(mask);
  }

  int penalty() const {
    int score = 0;
    // Runs of five or more in a line, and the finder-like 1:1:3:1:1 pattern
    // with four light modules on one side (outside the symbol is light).
    for (int horizontal = 0; horizontal < 2; ++horizontal) {
      for (int line = 0; line < size_; ++line) {
        auto get = [&](int i) {
          if (i < 0 || i >= size_) return false;
          return horizontal ? dark(i, line) : dark(line, i);
        };
        int run = 0;
        bool colour = false;
        for (int i = 0; i < size_; ++i) {
          if (i > 0 && get(i) == colour) {
            ++run;
          } else {
            if (run >= 5) score += 3 + run - 5;
            colour = get(i);
            run = 1;
          }
        }
        if (run >= 5) score += 3 + run - 5;
        static const bool kCore[7] = {true, false, true, true, true, false, true};
        for (int i = -4; i < size_; ++i) {
          bool core = true;
          for (int k = 0; k < 7 && core; ++k) core = get(i + k) == kCore[k];
          if (!core) continue;
          bool before = true, after = true;
          for (int k = 1; k <= 4; ++k) {
            before = before && !get(i - k);
            after = after && !get(i + 6 + k);
          }
          if (before) score += 40;
          if (after) score += 40;
        }
      }
    }
    // 2x2 blocks of one colour.
    for (int y = 0; y + 1 < size_; ++y)
      for (int x = 0; x + 1 < size_; ++x) {
        const bool c = dark(x, y);
        if (dark(x + 1, y) == c && dark(x, y + 1) == c && dark(x + 1, y + 1) == c) score += 3;
      }
    // Ten points for each full 5% that the dark share is away from half.
    const long total = static_cast<long>(size_) * size_;
    const long darkCount = static_cast<long>(std::count(dark_.begin(), dark_.end(), true));
    score += 10 * static_cast<int>(std::labs(darkCount * 20 - total * 10) / total);
    return score;
  }

  QRMatrix matrix() const {
    QRMatrix m;
    m.width = size_;
    m.modules = dark_;
    return m;
  }

 private:
  size_t cells() const { return static_cast<size_t>(size_) * static_cast<size_t>(size_); }
  size_t at(int x, int y) const { return static_cast<size_t>(y) * static_cast<size_t>(size_) + static_cast<size_t>(x); }
  bool dark(int x, int y) const { return dark_[at(x, y)]; }
  void set(int x, int y, bool isDark) {
    dark_[at(x, y)] = isDark;
    fixed_[at(x, y)] = true;
  }

  void drawFunctionPatterns() {
    for (int i = 0; i < size_; ++i) {
      set(6, i, i % 2 == 0);
      set(i, 6, i % 2 == 0);
    }
    // Finders, each with its light separator.
    for (auto [cx, cy] : {std::pair{3, 3}, std::pair{size_ - 4, 3}, std::pair{3, size_ - 4}}) {
      for (int dy = -4; dy <= 4; ++dy)
        for (int dx = -4; dx <= 4; ++dx) {
          const int x = cx + dx, y = cy + dy;
          if (x < 0 || y < 0 || x >= size_ || y >= size_) continue;
          const int d = std::max(std::abs(dx), std::abs(dy));
          set(x, y, d != 2 && d != 4);
        }
    }
    const std::vector<int> centres = alignmentCentres(version_);
    const size_t n = centres.size();
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j < n; ++j) {
        // Not where a finder is.
        if ((i == 0 && j == 0) || (i == 0 && j == n - 1) || (i == n - 1 && j == 0)) continue;
        for (int dy = -2; dy <= 2; ++dy)
          for (int dx = -2; dx <= 2; ++dx)
            set(centres[i] + dx, centres[j] + dy, std::max(std::abs(dx), std::abs(dy)) != 1);
      }
    drawFormat(0);  // reserves its modules; the real mask's bits come later
    if (version_ >= 7) {
      const uint32_t bits = withBCH(static_cast<uint32_t>(version_), 0x1F25, 12);
      for (int i = 0; i < 18; ++i) {
        const bool b = ((bits >> i) & 1) != 0;
        const int a = size_ - 11 + i % 3, c = i / 3;
        set(a, c, b);
        set(c, a, b);
      }
    }
  }

  // Both copies of the format information: level M (00) and the mask, with
  // their BCH bits, under the standard's fixed pattern; and the dark module.
  void drawFormat(int mask) {
    const uint32_t bits = withBCH(static_cast<uint32_t>(mask), 0x537, 10) ^ 0x5412;
    auto bit = [&](int i) { return ((bits >> i) & 1) != 0; };
    for (int i = 0; i <= 5; ++i) set(8, i, bit(i));
    set(8, 7, bit(6));
    set(8, 8, bit(7));
    set(7, 8, bit(8));
    for (int i = 9; i < 15; ++i) set(14 - i, 8, bit(i));
    for (int i = 0; i < 8; ++i) set(size_ - 1 - i, 8, bit(i));
    for (int i = 8; i < 15; ++i) set(8, size_ - 15 + i, bit(i));
    set(8, size_ - 8, true);
  }

  int version_;
  int size_;
  std::vector<bool> dark_;
  std::vector<bool> fixed_;  // function patterns, format and version information
};

}  // namespace

int qrByteCapacity(int version) {
  if (version < 1 || version > kQRMaxVersion) return 0;
  return (dataCodewords(version) * 8 - 4 - countBits(version)) / 8;
}

Result<QRMatrix> encodeQRBytes(std::string_view data, int mask) {
  if (mask < -1 || mask > 7) return Error{"couldn't make a QR code: mask " + std::to_string(mask) + " does not exist"};
  int version = 1;
  while (version <= kQRMaxVersion && static_cast<size_t>(qrByteCapacity(version)) < data.size()) ++version;
  if (version > kQRMaxVersion)
    return Error{"couldn't make a QR code: " + std::to_string(data.size()) + " bytes are more than one holds (" +
                 std::to_string(qrByteCapacity(kQRMaxVersion)) + ")"};
  Symbol base(version);
  base.placeData(codewords(dataStream(data, version), version));
  if (mask >= 0) {
    base.applyMask(mask);
    return base.matrix();
  }
  // The mask whose symbol scores least; the lowest number on a tie.
  int best = -1, bestScore = 0;
  Symbol chosen = base;
  for (int m = 0; m < 8; ++m) {
    Symbol s = base;
    s.applyMask(m);
    const int score = s.penalty();
    if (best < 0 || score < bestScore) {
      best = m;
      bestScore = score;
      chosen = std::move(s);
    }
  }
  return chosen.matrix();
}

}  // namespace talmora
