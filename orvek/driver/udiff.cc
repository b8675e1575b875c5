#include "orvek/driver/udiff.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvek {

namespace {

constexpr int kContext = 3;
// Lines of both texts together above which the comparison is first cut at unique lines.
constexpr int kLarge = 4096;

// Lines with their line ends; the last one may have none.
std::vector<std::string_view> SplitLines(const std::string& s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    size_t lf = s.find('\n', i);
    size_t end = lf == std::string::npos ? s.size() : lf + 1;
    out.emplace_back(s.data() + i, end - i);
    i = end;
  }
  return out;
}

// Myers' O(ND) difference in linear space (the "middle snake" division), on lines turned
// into numbers. It marks the lines of a that go and the lines of b that come.
class Differ {
 public:
  Differ(std::vector<int> a, std::vector<int> b)
      : a_(std::move(a)), b_(std::move(b)), del_(a_.size()), ins_(b_.size()) {
    size_t n = a_.size() + b_.size() + 2;
    vf_.assign(2 * n + 1, 0);
    vb_.assign(2 * n + 1, 0);
    Compare(0, static_cast<int>(a_.size()), 0, static_cast<int>(b_.size()));
  }
  const std::vector<bool>& deleted() const { return del_; }
  const std::vector<bool>& inserted() const { return ins_; }

 private:
  void Compare(int a0, int a1, int b0, int b1) {
    while (a0 < a1 && b0 < b1 && a_[a0] == b_[b0]) ++a0, ++b0;
    while (a0 < a1 && b0 < b1 && a_[a1 - 1] == b_[b1 - 1]) --a1, --b1;
    if (a0 == a1) {
      for (int j = b0; j < b1; ++j) ins_[j] = true;
      return;
    }
    if (b0 == b1) {
      for (int i = a0; i < a1; ++i) del_[i] = true;
      return;
    }
    if ((a1 - a0) + (b1 - b0) > kLarge && Anchor(a0, a1, b0, b1)) return;
    int xs, ys, xe, ye;
    MiddleSnake(a0, a1, b0, b1, xs, ys, xe, ye);
    Compare(a0, xs, b0, ys);
    Compare(xe, a1, ye, b1);
  }

  // Large texts with many changes would cost O(ND): they are first cut at lines that occur
  // once in each text, kept in the longest run in the same order (patience), and only the
  // pieces between are compared line by line. Returns false when there is no such line.
  bool Anchor(int a0, int a1, int b0, int b1) {
    struct Count {
      int na = 0, nb = 0, jb = 0;
    };
    std::unordered_map<int, Count> c;
    for (int i = a0; i < a1; ++i) ++c[a_[i]].na;
    for (int j = b0; j < b1; ++j) {
      auto it = c.find(b_[j]);
      if (it != c.end()) ++it->second.nb, it->second.jb = j;
    }
    std::vector<std::pair<int, int>> pairs;
    for (int i = a0; i < a1; ++i) {
      const Count& e = c[a_[i]];
      if (e.na == 1 && e.nb == 1) pairs.emplace_back(i, e.jb);
    }
    if (pairs.empty()) return false;
    // Longest increasing run of the b positions, by patience sorting.
    std::vector<int> tops, prev(pairs.size(), -1);
    for (int k = 0; k < static_cast<int>(pairs.size()); ++k) {
      auto pos = std::lower_bound(tops.begin(), tops.end(), pairs[k].second,
                                  [&](int t, int j) { return pairs[t].second < j; });
      if (pos != tops.begin()) prev[k] = *(pos - 1);
      if (pos == tops.end())
        tops.push_back(k);
      else
        *pos = k;
    }
    std::vector<std::pair<int, int>> run;
    for (int k = tops.back(); k >= 0; k = prev[k]) run.push_back(pairs[k]);
    int pa = a0, pb = b0;
    for (auto it = run.rbegin(); it != run.rend(); ++it) {
      Compare(pa, it->first, pb, it->second);
      pa = it->first + 1;
      pb = it->second + 1;
    }
    Compare(pa, a1, pb, b1);
    return true;
  }

  // The middle snake of a shortest edit script of a_[a0,a1) to b_[b0,b1), both non-empty
  // and differing at both ends: from (xs, ys) to (xe, ye), in absolute line numbers.
  void MiddleSnake(int a0, int a1, int b0, int b1, int& xs, int& ys, int& xe, int& ye) {
    const int n = a1 - a0, m = b1 - b0, delta = n - m;
    const bool odd = (delta & 1) != 0;
    const int off = static_cast<int>(vf_.size() / 2);
    auto F = [&](int k) -> int& { return vf_[static_cast<size_t>(k + off)]; };
    auto B = [&](int k) -> int& { return vb_[static_cast<size_t>(k + off)]; };
    F(1) = 0;
    B(1) = 0;
    for (int d = 0; d <= (n + m + 1) / 2; ++d) {
      for (int k = -d; k <= d; k += 2) {
        int x = k == -d || (k != d && F(k - 1) < F(k + 1)) ? F(k + 1) : F(k - 1) + 1;
        int y = x - k;
        int x0 = x, y0 = y;
        while (x < n && y < m && a_[a0 + x] == b_[b0 + y]) ++x, ++y;
        F(k) = x;
        int kb = delta - k;
        if (odd && kb >= -(d - 1) && kb <= d - 1 && F(k) + B(kb) >= n) {
          xs = a0 + x0, ys = b0 + y0, xe = a0 + x, ye = b0 + y;
          return;
        }
      }
      for (int k = -d; k <= d; k += 2) {
        // Reversed coordinates: x counts lines from the end of a.
        int x = k == -d || (k != d && B(k - 1) < B(k + 1)) ? B(k + 1) : B(k - 1) + 1;
        int y = x - k;
        int x0 = x, y0 = y;
        while (x < n && y < m && a_[a1 - 1 - x] == b_[b1 - 1 - y]) ++x, ++y;
        B(k) = x;
        int kf = delta - k;
        if (!odd && kf >= -d && kf <= d && B(k) + F(kf) >= n) {
          xs = a1 - x, ys = b1 - y, xe = a1 - x0, ye = b1 - y0;
          return;
        }
      }
    }
    // Not reached: a path always meets the other by the middle. Split without a snake.
    xs = xe = a0 + n / 2;
    ys = ye = b0 + m / 2;
  }

  std::vector<int> a_, b_;
  std::vector<bool> del_, ins_;
  std::vector<int> vf_, vb_;
};

std::string Range(int start, int count) {
  // A range of no lines names the line before it; a range of one line has no count.
  int first = count == 0 ? start : start + 1;
  return count == 1 ? std::to_string(first) : std::to_string(first) + "," + std::to_string(count);
}

void PutLine(std::string& out, char mark, std::string_view line) {
  out += mark;
  out.append(line.data(), line.size());
  if (line.empty() || line.back() != '\n') out += "\n\\ No newline at end of file\n";
}

}  // namespace

std::string udiff(const std::string& old_name, const std::string& new_name, const std::string& a,
                  const std::string& b) {
  if (a == b) return std::string();
  std::vector<std::string_view> la = SplitLines(a), lb = SplitLines(b);
  std::unordered_map<std::string_view, int> ids;
  auto number = [&](const std::vector<std::string_view>& lines) {
    std::vector<int> v;
    v.reserve(lines.size());
    for (std::string_view l : lines)
      v.push_back(ids.emplace(l, static_cast<int>(ids.size())).first->second);
    return v;
  };
  std::vector<int> na = number(la);
  std::vector<int> nb = number(lb);
  Differ d(std::move(na), std::move(nb));

  // The edit script: ' ' kept, '-' gone, '+' new, with the line of each.
  struct Op {
    char mark;
    int i, j;  // lines of a and b before this op
  };
  std::vector<Op> ops;
  int i = 0, j = 0;
  const int n = static_cast<int>(la.size()), m = static_cast<int>(lb.size());
  while (i < n || j < m) {
    if (i < n && d.deleted()[i]) {
      ops.push_back({'-', i++, j});
    } else if (j < m && d.inserted()[j]) {
      ops.push_back({'+', i, j++});
    } else {
      ops.push_back({' ', i++, j++});
    }
  }

  std::string out = "--- " + old_name + "\n+++ " + new_name + "\n";
  const int total = static_cast<int>(ops.size());
  int p = 0;
  while (p < total) {
    while (p < total && ops[p].mark == ' ') ++p;
    if (p == total) break;
    // A hunk: context before, then changes joined while the kept lines between them are
    // no more than twice the context, then context after.
    int start = p - kContext < 0 ? 0 : p - kContext;
    while (start < p && ops[start].mark != ' ') ++start;
    int end = p;
    for (;;) {
      while (end < total && ops[end].mark != ' ') ++end;
      int kept = 0;
      while (end + kept < total && ops[end + kept].mark == ' ') ++kept;
      if (end + kept < total && kept <= 2 * kContext) {
        end += kept;
        continue;
      }
      end += kept < kContext ? kept : kContext;
      break;
    }
    int ca = 0, cb = 0;
    for (int q = start; q < end; ++q) {
      if (ops[q].mark != '+') ++ca;
      if (ops[q].mark != '-') ++cb;
    }
    out += "@@ -" + Range(ops[start].i, ca) + " +" + Range(ops[start].j, cb) + " @@\n";
    for (int q = start; q < end; ++q)
      PutLine(out, ops[q].mark, ops[q].mark == '+' ? lb[ops[q].j] : la[ops[q].i]);
    p = end;
  }
  return out;
}

}  // namespace orvek
